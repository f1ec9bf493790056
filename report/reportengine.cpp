#include "reportengine.h"

#include "cupsprint.h"
#include "dataset.h"
#include "messagebox.h"
#include "pdfname.h"
#include "previewwindow.h"
#include "printersetup.h"
#include "publishfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QEventLoop>
#include <QFontMetrics>
#include <QPainter>
#include <QPageSize>
#include <QPrinter>
#include <QProgressDialog>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace report {

namespace {

// Pen widths are whole multiples of one screen pixel at the device's resolution, so a
// pen-2 line stays exactly twice as heavy as a pen-1 line on every device.
int penWidth(int pen, double dpi)
{
    return std::max(1, pen) * std::max(1, qRound(dpi / 96.0));
}

QRect deviceRect(const Element& e, double dpiX, double dpiY)
{
    const int left = toDevice(e.left, dpiX);
    const int top = toDevice(e.top, dpiY);
    return QRect(left, top, toDevice(e.left + e.width, dpiX) - left, toDevice(e.top + e.height, dpiY) - top);
}

void paintShape(QPainter& painter, const Element& e, double dpiX, double dpiY)
{
    const QRectF r = deviceRect(e, dpiX, dpiY);
    const double w = penWidth(e.pen, dpiX);
    painter.setPen(QPen(Qt::black, w, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    // Outlines stay inside the element's box, as the design measures them.
    switch (e.shape) {
    case ShapeKind::Rectangle:
        painter.fillRect(r, Qt::white);
        painter.drawRect(r.adjusted(w / 2, w / 2, -w / 2, -w / 2));
        break;
    case ShapeKind::TopAndBottomLines:
        painter.drawLine(QLineF(r.left(), r.top() + w / 2, r.right(), r.top() + w / 2));
        painter.drawLine(QLineF(r.left(), r.bottom() - w / 2, r.right(), r.bottom() - w / 2));
        break;
    case ShapeKind::VerticalLine:
        painter.drawLine(QLineF(r.center().x(), r.top(), r.center().x(), r.bottom()));
        break;
    case ShapeKind::HorizontalLine:
        painter.drawLine(QLineF(r.left(), r.center().y(), r.right(), r.center().y()));
        break;
    case ShapeKind::None:
        break;
    }
}

} // namespace

QStringList facesFor(const QString& designedFace)
{
    // The designed faces are Windows faces; these free faces have their metrics and glyphs.
    if (designedFace == QLatin1String("Arial"))
        return {QStringLiteral("Liberation Sans"), QStringLiteral("AR PL UMing TW")};
    if (designedFace == QStringLiteral("標楷體"))
        return {QStringLiteral("AR PL UKai TW")};
    return {designedFace, QStringLiteral("AR PL UMing TW")};
}

Report::Report(const QString& name)
    : m_name(name)
{
    setObjectName(name);
}

Report::~Report()
{
    // A preview cannot outlive the report it prints with.
    for (const auto& preview : m_previews)
        delete preview.data();
}

QSizeF Report::paperSizeMm() const
{
    return QSizeF(geometry.paperWidth / 10.0, geometry.paperLength / 10.0);
}

QPointF Report::bandOriginMm() const
{
    return QPointF(geometry.leftMargin / 10.0, geometry.topMargin / 10.0);
}

const Element* Report::element(const QString& name) const
{
    for (const Element& e : band.elements)
        if (e.name == name)
            return &e;
    return nullptr;
}

QString Report::dataText(const data::DataSet* dataSet, const QString& fieldName)
{
    if (!dataSet || !dataSet->isActive())
        return {};
    try {
        const data::Field* field = dataSet->findField(fieldName);
        return field ? field->asString() : QString();
    } catch (...) {
        // A value that cannot be shown prints blank; the rest of the page still prints.
        return {};
    }
}

Page Report::renderPage(const data::DataSet* dataSet) const
{
    // An empty result has no current row: every data text prints blank.
    const bool hasRow = dataSet && dataSet->isActive() && !dataSet->isEmpty();
    Page page;
    page.texts.reserve(band.elements.size());
    for (const Element& e : band.elements) {
        switch (e.kind) {
        case ElementKind::Label: page.texts.push_back(e.text); break;
        case ElementKind::DataText: page.texts.push_back(hasRow ? dataText(dataSet, e.text) : QString()); break;
        case ElementKind::Shape: page.texts.emplace_back(); break;
        }
    }
    if (hasRow) {
        QStringList parts;
        for (const CaptionPart& part : caption) {
            const QString text = dataText(dataSet, part.field);
            if (!text.isEmpty())
                parts << part.prefix + text;
        }
        page.caption = parts.join(QStringLiteral("　"));
        if (const data::Field* key = keyField.isEmpty() ? nullptr : dataSet->findField(keyField))
            page.key = key->value();
    }
    return page;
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

PlacedText Report::placeText(const Element& e, const QString& text, double dpiX, double dpiY) const
{
    const TextFont& tf = e.font.face.isEmpty() ? font : e.font;
    QFont f;
    f.setFamilies(facesFor(tf.face));
    // Character height in whole device pixels, as the design's 13 px for 10 pt at 96 dpi.
    f.setPixelSize(std::max(1, qRound(tf.points * dpiY / 72.0)));
    f.setBold(tf.bold);
    // Unhinted advances scale with the resolution, so preview and paper agree.
    f.setHintingPreference(QFont::PreferNoHinting);
    const QFontMetrics metrics(f);

    const int width = metrics.horizontalAdvance(text);
    const QRect design = deviceRect(e, dpiX, dpiY);
    int left = design.left();
    if (e.anchor == Anchor::Right)
        left = design.left() + design.width() - width;
    else if (e.anchor == Anchor::Centre)
        left = toDevice(e.left + e.width / 2, dpiX) - width / 2;

    PlacedText placed;
    placed.box = QRect(left, design.top(), width, std::max(design.height(), metrics.height()));
    placed.baseline = design.top() + metrics.ascent();
    placed.font = f;
    return placed;
}

void Report::paintPage(QPainter& painter, const Page& page, double dpiX, double dpiY) const
{
    painter.save();
    const QPointF origin = bandOriginMm();
    painter.translate(toDevice(origin.x(), dpiX), toDevice(origin.y(), dpiY));
    painter.fillRect(QRect(0, 0, toDevice(band.width, dpiX), toDevice(band.height, dpiY)), Qt::white);

    // Table order: a later element covers what it overlaps, fills and text backgrounds included.
    for (std::size_t i = 0; i < band.elements.size(); ++i) {
        const Element& e = band.elements[i];
        if (e.kind == ElementKind::Shape) {
            paintShape(painter, e, dpiX, dpiY);
            continue;
        }
        const QString& text = i < page.texts.size() ? page.texts[i] : QString();
        if (text.isEmpty())
            continue;
        const PlacedText placed = placeText(e, text, dpiX, dpiY);
        painter.fillRect(placed.box, Qt::white);
        painter.setFont(placed.font);
        painter.setPen(Qt::black);
        painter.drawText(QPoint(placed.box.left(), placed.baseline), text);
    }
    painter.restore();
}

namespace {

[[noreturn]] void cannotWrite(const QString& file, const QString& reason)
{
    throw std::runtime_error(
        QStringLiteral("無法寫入「%1」：%2").arg(QDir::toNativeSeparators(file), reason).toStdString());
}

// The publisher's failures, said as every other failure to write a PDF.
[[noreturn]] void cannotPublish(const data::PublishError& e)
{
    QString reason;
    switch (e.reason()) {
    case data::PublishError::NoFolder:
        reason = (e.errorNumber() == ENOTDIR ? QStringLiteral("「%1」不是資料夾") : QStringLiteral("資料夾「%1」不存在"))
                     .arg(QDir::toNativeSeparators(e.folder()));
        break;
    case data::PublishError::TargetIsFolder:
        reason = QStringLiteral("同名的資料夾已經存在");
        break;
    case data::PublishError::CannotCreate:
        if (e.errorNumber() == EACCES || e.errorNumber() == EPERM) {
            reason = QStringLiteral("沒有寫入這個資料夾的權限");
            break;
        }
        [[fallthrough]];
    default:
        reason = data::fileErrorText(e.errorNumber());
        break;
    }
    cannotWrite(e.target(), reason);
}

// A PDF written beside its place and moved there only when complete, so a failure leaves
// neither half a file nor a damaged earlier one. write renders into the file and says
// whether to keep it (false: cancelled).
bool publishPdf(const QString& fileName, const std::function<bool(data::PublishFile&)>& write)
{
    try {
        data::PublishFile file(fileName, data::Replace::Allow);
        if (!write(file))
            return false;
        file.commit();
        return true;
    } catch (const data::PublishError& e) {
        cannotPublish(e);
    }
}

} // namespace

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

bool Report::renderPdf(const std::vector<const Page*>& sheets, const QString& fileName, const QString& target,
                       QPageLayout::Orientation orientation, QProgressDialog* progress)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(fileName);
    printer.setDocName(payslipTitle());
    // Full-page mode puts the origin on the paper's corner: positions are measured from the
    // paper's edges, and a printer's unprintable border clips the page without moving it.
    printer.setFullPage(true);
    printer.setPageSize(QPageSize(paperSizeMm(), QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch));
    printer.setPageOrientation(orientation);
    printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    QPainter painter;
    if (!painter.begin(&printer))
        cannotWrite(target, QStringLiteral("無法開始寫入 PDF"));
    int done = 0;
    for (const Page* page : sheets) {
        if (progress) {
            if (onPrinting)
                onPrinting(*progress);
            QCoreApplication::processEvents();
            if (progress->wasCanceled()) {
                painter.end();
                return false;
            }
        }
        if (done > 0)
            printer.newPage();
        // The page is laid out anew at the device's own resolution.
        paintPage(painter, *page, printer.logicalDpiX(), printer.logicalDpiY());
        ++done;
        if (progress)
            progress->setValue(done);
    }
    if (!painter.end())
        cannotWrite(target, QStringLiteral("PDF 沒有寫完"));
    return true;
}

void Report::writePdf(const std::vector<Page>& pages, const QString& fileName)
{
    publishPdf(fileName, [&](data::PublishFile& file) {
        writePdf(pages, file);
        return true;
    });
}

void Report::writePdf(const std::vector<Page>& pages, data::PublishFile& into)
{
    std::vector<const Page*> sheets;
    for (const Page& p : pages)
        sheets.push_back(&p);
    renderPdf(sheets, into.tempPath(), into.target(), QPageLayout::Portrait, nullptr);
    // The painter may end without a word and leave nothing written.
    if (QFileInfo(into.tempPath()).size() == 0)
        cannotWrite(into.target(), QStringLiteral("PDF 沒有寫完"));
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

bool Report::savePdf(const std::vector<Page>& pages, const QString& fileName, QWidget* parent)
{
    std::vector<const Page*> sheets;
    for (const Page& p : pages)
        sheets.push_back(&p);
    const auto progress =
        progressWindow(QStringLiteral("正在存成 PDF…"), QStringLiteral("另存 PDF"), int(sheets.size()), parent, showProgress);
    // Cancelled, the half-written copy goes with its owner and the target stays as it was.
    return publishPdf(fileName, [&](data::PublishFile& file) {
        return renderPdf(sheets, file.tempPath(), fileName, QPageLayout::Portrait, progress.get());
    });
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

    PrintOutcome outcome;
    if (!toPrinter) {
        if (!publishPdf(pdfFile, [&](data::PublishFile& file) {
                return renderPdf(sheets, file.tempPath(), pdfFile, s.orientation, &progress);
            }))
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
    if (!renderPdf(sheets, job.fileName(), job.fileName(), s.orientation, &progress))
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
