#include "report/report.h"

#include "controls/messagebox.h"
#include "report/cupsprint.h"
#include "report/pdfname.h"
#include "report/previewwindow.h"
#include "report/printersetup.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProgressDialog>
#include <QTemporaryFile>

#include <algorithm>
#include <stdexcept>

namespace report {

Report::Report(const QString& name)
    : PageDesign(name)
{
    setObjectName(name);
}

Report::~Report()
{
    // A preview cannot outlive the report it prints with.
    for (const auto& preview : m_previews)
        delete preview.data();
}

void Report::generate(PageStore& store)
{
    m_generating = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{m_generating};

    // No master data set: the band prints exactly once, whatever the data set holds.
    store.pages.push_back(renderPage(m_dataSet));
}

QString Report::pdfPath(const QString& name) const
{
    const QDir folder(pdfFolder.isEmpty() ? QDir::homePath() : pdfFolder);
    return folder.filePath(name.isEmpty() ? payslipPdfName({}) : name);
}

QString Report::choosePdfFile(QWidget* parent, const QString& suggested, const QString& caption)
{
    for (QString start = suggested;;) {
        const QString file = askPdfFile ? askPdfFile(parent, start) : askPdfFileName(parent, start, caption);
        if (file.isEmpty() || !QFileInfo::exists(file) || controls::confirmReplaceFile(caption, file))
            return file;
        start = file;
    }
}

namespace {

// The progress window of a print or a save: on top, modal, with a cancel button.
std::unique_ptr<QProgressDialog> progressWindow(const QString& label, const QString& title, int sheets,
                                                QWidget* parent, bool shown)
{
    auto progress = std::make_unique<QProgressDialog>(label, QStringLiteral("取消"), 0, sheets, parent);
    progress->setWindowTitle(title);
    progress->setWindowModality(Qt::ApplicationModal);
    progress->setWindowFlag(Qt::WindowStaysOnTopHint);
    progress->setMinimumDuration(0);
    progress->setAutoReset(false);
    progress->setAutoClose(false);
    if (shown)
        progress->show();
    return progress;
}

} // namespace

PageDesign::SheetProgress Report::progressOf(QProgressDialog& progress) const
{
    return {[this, &progress] {
                if (onPrinting)
                    onPrinting(progress);
                QCoreApplication::processEvents();
                return !progress.wasCanceled();
            },
            [&progress](int done) { progress.setValue(done); }};
}

bool Report::savePdf(const std::vector<Page>& pages, const QString& fileName, QWidget* parent)
{
    std::vector<const Page*> sheets;
    for (const Page& p : pages)
        sheets.push_back(&p);
    const auto progress =
        progressWindow(QStringLiteral("正在存成 PDF…"), QStringLiteral("另存 PDF"), int(sheets.size()), parent, showProgress);
    const SheetProgress told = progressOf(*progress);
    return publishPdf(sheets, fileName, QPageLayout::Portrait, &told);
}

PrintOutcome Report::print(const PageStore& store, QWidget* parent)
{
    const PrintSettings s = printSettings;
    const int count = int(store.pages.size());
    if (count == 0)
        return {};
    // The range is kept from one request to the next; on fewer pages (a payslip after pages 2
    // to 3 of a month) it keeps to the pages there are, as printer setup would show it, rather
    // than print nothing without a word.
    const int from = std::clamp(s.firstPage > 0 ? s.firstPage : 1, 1, count);
    const int to = std::clamp(s.lastPage > 0 ? s.lastPage : count, from, count);

    QString pdfFile = s.outputFile;
    QString printer = s.printerName;
    const QString caption = QStringLiteral("列印到 PDF 檔案");
    if (pdfFile.isEmpty() && printer.isEmpty() && cups::serverAnswers() && cups::queues().empty()) {
        // No printer installed: print to a PDF file instead.
        pdfFile = choosePdfFile(parent, pdfPath(store.pdfName), caption);
        if (pdfFile.isEmpty())
            return {};
    } else if (!pdfFile.isEmpty() && QFileInfo::exists(pdfFile) && !controls::confirmReplaceFile(caption, pdfFile)) {
        return {};
    }
    const bool toPrinter = pdfFile.isEmpty();
    if (toPrinter) {
        // Asked before a page is rendered: a print that can go nowhere says so at once, and one
        // without a chosen queue goes to the queue printer setup shows.
        const cups::Check check = cups::checkPrinter(printer);
        if (!check.refusal.isEmpty())
            throw std::runtime_error(check.refusal.toStdString());
        printer = check.printer;
    }

    // The print system makes the copies; in a file each copy is sheets of its own.
    const int copies = std::max(1, s.copies);
    std::vector<const Page*> sheets;
    for (int round = 0; round < (toPrinter ? 1 : copies); ++round)
        for (int p = from; p <= to; ++p)
            sheets.push_back(&store.pages[std::size_t(p - 1)]);

    const auto progressOwner =
        progressWindow(QStringLiteral("正在列印…"), QStringLiteral("列印"), int(sheets.size()), parent, showProgress);
    QProgressDialog& progress = *progressOwner;
    const SheetProgress told = progressOf(progress);

    PrintOutcome outcome;
    if (!toPrinter) {
        if (!publishPdf(sheets, pdfFile, s.orientation, &told))
            return {};
        pdfFolder = QFileInfo(pdfFile).absolutePath();
        outcome.printed = true;
        outcome.message = QStringLiteral("已列印到 PDF 檔案「%1」").arg(QDir::toNativeSeparators(pdfFile));
        return outcome;
    }

    // The job is the same PDF as a saved one, handed to the print system whole.
    QTemporaryFile job(QDir::tempPath() + QStringLiteral("/quorvel-print-XXXXXX.pdf"));
    if (!job.open())
        cannotWrite(job.fileTemplate(), job.errorString());
    job.close();
    if (!renderPdf(sheets, job.fileName(), job.fileName(), s.orientation, &told))
        return {};
    progress.hide();
    const QString title = store.pdfName.isEmpty() ? payslipTitle() : QFileInfo(store.pdfName).completeBaseName();
    const cups::Result result = cups::printPdf(printer, job.fileName(), {title, copies, s.duplex});
    if (result.outcome == cups::Outcome::Refused)
        throw std::runtime_error(result.message.toStdString());
    outcome.printed = true;
    outcome.waiting = result.outcome == cups::Outcome::Waiting;
    outcome.message = result.message;
    return outcome;
}

bool Report::printerSetup(QWidget* parent, int pageCount, const QString& name)
{
    PrinterSetupDialog dialog(printSettings, pageCount, pdfPath(name.isEmpty() ? pdfName : name), parent);
    const bool accepted = runSetupDialog ? runSetupDialog(dialog) : dialog.exec() == QDialog::Accepted;
    if (accepted) {
        printSettings = dialog.settings();
        if (!printSettings.outputFile.isEmpty())
            pdfFolder = QFileInfo(printSettings.outputFile).absolutePath();
    }
    return accepted;
}

std::vector<PreviewWindow*> Report::previews() const
{
    std::vector<PreviewWindow*> open;
    for (const auto& p : m_previews)
        if (p && p->isVisible())
            open.push_back(p.data());
    return open;
}

void Report::track(PreviewWindow* window)
{
    std::erase_if(m_previews, [](const QPointer<PreviewWindow>& p) { return p.isNull(); });
    m_previews.emplace_back(window);
}

void Report::PreviewAndWait()
{
    QCoreApplication::processEvents();
    if (m_generating)
        return;

    auto store = std::make_shared<PageStore>();
    store->pdfName = pdfName.isEmpty() ? payslipPdfName({}) : pdfName;
    const QString said = notice;
    // The PDF destination keeps its folder; its name says what this request prints.
    if (!printSettings.outputFile.isEmpty())
        printSettings.outputFile = QFileInfo(printSettings.outputFile).absoluteDir().filePath(store->pdfName);
    auto* window = new PreviewWindow(*this, store);
    window->setActions(previewActions);
    track(window);
    window->show();
    generate(*store);
    window->pagesReady();
    window->setNotice(said);

    QPointer<PreviewWindow> watched(window);
    if (onPreviewReady)
        onPreviewReady(*window);
    if (!watched || !watched->isVisible() || QCoreApplication::closingDown())
        return;

    // Only this preview's close ends this wait; a nested request's preview has its own.
    QEventLoop wait;
    connect(window, &PreviewWindow::closed, &wait, &QEventLoop::quit);
    connect(window, &QObject::destroyed, &wait, &QEventLoop::quit);
    connect(qApp, &QCoreApplication::aboutToQuit, &wait, &QEventLoop::quit);
    wait.exec();
}

PreviewWindow* Report::previewPages(std::unique_ptr<PageSource> source, const QString& title,
                                    const QString& pdfName)
{
    auto store = std::make_shared<PageStore>();
    store->pdfName = pdfName;
    bool more = true;
    while (more && store->pages.empty())
        more = source->more(store->pages);
    if (store->pages.empty())
        return nullptr;
    // As for a single payslip: the PDF destination keeps its folder and takes these pages' name.
    if (!printSettings.outputFile.isEmpty())
        printSettings.outputFile = QFileInfo(printSettings.outputFile).absoluteDir().filePath(store->pdfName);
    auto* window = new PreviewWindow(*this, store);
    window->setWindowTitle(title);
    track(window);
    window->show();
    // Page 1 shows now; the rest are made from the event loop while the window stays usable.
    window->continueWith(more ? std::move(source) : nullptr);
    return window;
}

} // namespace report
