#include "report/tablepreview.h"

#include "controls/messagebox.h"
#include "data/files/publishfile.h"
#include "data/values/errors.h"
#include "report/cupsprint.h"
#include "report/pagekeys.h"
#include "report/payreports.h"
#include "report/tableexport.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace reports {

namespace {

constexpr double kScreenDpi = 96;

// The folder files are saved to, kept until the application ends.
QString& lastFolder()
{
    static QString folder = QDir::currentPath();
    return folder;
}

class PageWidget : public QWidget {
public:
    PageWidget(const TablePreview& preview, const ReportTable& table, const Layout& layout, QWidget* parent)
        : QWidget(parent), m_preview(preview), m_table(table), m_layout(layout)
    {
        setFixedSize(qRound(kPaperWidthMm / 25.4 * kScreenDpi), qRound(kPaperHeightMm / 25.4 * kScreenDpi));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        p.setRenderHint(QPainter::Antialiasing);
        if (m_preview.pageCount() > 0)
            paintPage(p, m_table, m_layout, m_preview.currentPage() - 1, kScreenDpi);
    }

private:
    const TablePreview& m_preview;
    const ReportTable& m_table;
    const Layout& m_layout;
};

} // namespace

TablePreview::TablePreview(ReportTable table, QWidget* parent)
    : QWidget(parent, Qt::Window), m_table(std::move(table)), m_layout(layOut(m_table))
{
    build();
}

TablePreview::TablePreview(const ReportTable& firstRows, std::function<ReportTable()> rest, QWidget* parent)
    : QWidget(parent, Qt::Window), m_table(firstRows), m_rest(std::move(rest))
{
    // Page 1 of the first rows is page 1 of the whole: rows fill a page in order, each by its
    // own height. The totals are the whole table's, after its last row.
    for (TablePart& part : m_table.parts)
        part.totals.clear();
    m_layout = layOut(m_table);
    m_pageOneComplete = m_layout.pages.size() > 1;
    m_layout.pages.resize(std::min<std::size_t>(m_layout.pages.size(), 1));
    m_layout.counted = false;
    build();
    QTimer::singleShot(0, this, [this] {
        if (isVisible())
            finish();
    });
}

bool TablePreview::finish()
{
    if (!m_rest)
        return true;
    const auto rest = std::move(m_rest);
    m_rest = nullptr;
    QString error;
    try {
        m_table = rest();
    } catch (const data::DataError& e) {
        error = e.message();
    }
    if (!error.isEmpty()) {
        // No page stays that the file no longer holds.
        hide();
        controls::showErrorBox(error);
        close();
        return false;
    }
    m_layout = layOut(m_table);
    showNotes();
    m_from->setRange(1, std::max(1, pageCount()));
    m_to->setRange(1, std::max(1, pageCount()));
    m_to->setValue(pageCount());
    updateControls();
    m_view->update();
    return true;
}

void TablePreview::build()
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("預覽列印 - %1 %2").arg(m_table.title, m_table.period));
    auto* layout = new QVBoxLayout(this);
    auto* tools = new QHBoxLayout;
    // The payslip preview's words and keys: one set for every preview.
    auto button = [&](const QString& caption, auto slot) { return report::toolButton(this, tools, caption, slot); };
    m_firstButton = button(QStringLiteral("第一頁"), [this] { firstPage(); });
    m_priorButton = button(QStringLiteral("上一頁"), [this] { priorPage(); });
    m_nextButton = button(QStringLiteral("下一頁"), [this] { nextPage(); });
    m_lastButton = button(QStringLiteral("最後一頁"), [this] { lastPage(); });
    tools->addWidget(new QLabel(QStringLiteral("列印範圍：第"), this));
    m_from = new QSpinBox(this);
    m_to = new QSpinBox(this);
    for (QSpinBox* box : {m_from, m_to})
        box->setRange(1, std::max(1, pageCount()));
    m_to->setValue(pageCount());
    connect(m_from, &QSpinBox::valueChanged, this, [this](int v) { m_to->setMinimum(v); });
    tools->addWidget(m_from);
    tools->addWidget(new QLabel(QStringLiteral("到"), this));
    tools->addWidget(m_to);
    tools->addWidget(new QLabel(QStringLiteral("頁"), this));
    m_printers = new QComboBox(this);
    tools->addWidget(m_printers);
    m_printButton = button(QStringLiteral("列印"), [this] { printPages(); });
    button(QStringLiteral("另存 PDF…"), [this] { saveFile(Format::Pdf); });
    button(QStringLiteral("另存 Excel…"), [this] { saveFile(Format::Xlsx); });
    button(QStringLiteral("另存 CSV…"), [this] { saveFile(Format::Csv); });
    tools->addSpacing(12);
    button(QStringLiteral("關閉"), [this] { close(); });
    tools->addStretch();
    layout->addLayout(tools);

    m_scroll = new QScrollArea(this);
    m_scroll->setBackgroundRole(QPalette::Dark);
    m_view = new PageWidget(*this, m_table, m_layout, m_scroll);
    m_scroll->setWidget(m_view);
    layout->addWidget(m_scroll, 1);
    // Under the pages, as the month's payslips say theirs: records without an employee, shared numbers.
    m_notice = new QLabel(this);
    m_notice->setWordWrap(true);
    m_notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_notice->setStyleSheet(QStringLiteral("color: #b00000;"));
    layout->addWidget(m_notice);
    showNotes();
    auto* bottom = new QHBoxLayout;
    m_pageLabel = new QLabel(this);
    m_status = new QLabel(this);
    bottom->addWidget(m_pageLabel);
    bottom->addWidget(m_status, 1);
    layout->addLayout(bottom);
    resize(1200, 860);
    updateControls();
    // The print system is asked for its queues once page 1 shows: a slow or absent print
    // server never delays the page.
    QTimer::singleShot(0, this, [this] { listPrinters(); });
}

void TablePreview::listPrinters()
{
    if (m_printersListed)
        return;
    m_printersListed = true;
    for (const auto& q : report::cups::queues()) {
        m_printers->addItem(q.description.isEmpty() ? q.name : QStringLiteral("%1（%2）").arg(q.description, q.name), q.name);
        if (q.isDefault)
            m_printers->setCurrentIndex(m_printers->count() - 1);
    }
    updateControls();
}

void TablePreview::showPage(int page)
{
    if (page < 1 || page > pageCount() || page == m_page)
        return;
    m_page = page;
    updateControls();
    m_view->update();
}

void TablePreview::updateControls()
{
    m_pageLabel->setText(pageText(m_page, isCounting() ? 0 : pageCount()));
    m_firstButton->setEnabled(m_page > 1);
    m_priorButton->setEnabled(m_page > 1);
    m_nextButton->setEnabled(m_page < pageCount());
    m_lastButton->setEnabled(m_page < pageCount());
    for (QSpinBox* box : {m_from, m_to})
        box->setEnabled(!isCounting());
    m_printButton->setEnabled(!m_printersListed || m_printers->count() > 0);
    if (m_printersListed && m_printers->count() == 0)
        m_status->setText(QStringLiteral("沒有安裝印表機；可以用「另存 PDF…」存成檔案"));
}

void TablePreview::keyPressEvent(QKeyEvent* e)
{
    if (!report::pagingKey(*this, e->key()))
        QWidget::keyPressEvent(e);
}

QString TablePreview::statusText() const
{
    return m_status->text();
}

void TablePreview::showNotes()
{
    // Enough to act on; quorvel-reports names every record.
    const QString text = tableNotes(m_table, 20).join(QLatin1Char('\n'));
    m_notice->setText(text);
    m_notice->setVisible(!text.isEmpty());
}

QString TablePreview::noticeText() const
{
    return m_notice->text();
}

bool TablePreview::printPages()
{
    if (!finish())
        return false;
    listPrinters();
    const QString queue = m_printers->currentData().toString();
    if (queue.isEmpty()) {
        controls::showErrorBox(QStringLiteral("沒有安裝印表機。沒有列印"));
        return false;
    }
    QTemporaryDir spool;
    const QString job = spool.filePath(m_table.fileBase + QStringLiteral(".pdf"));
    report::cups::Result result;
    try {
        if (!spool.isValid())
            throw std::runtime_error(QStringLiteral("無法建立列印用的暫存檔：%1").arg(spool.errorString()).toStdString());
        writePdf(m_table, job, job, m_from->value(), m_to->value());
        result = report::cups::printPdf(queue, job, {m_table.fileBase, 1, false});
    } catch (const std::exception& e) {
        m_status->setText(QString::fromStdString(e.what()));
        controls::showErrorBox(m_status->text());
        return false;
    }
    const QString pages = QStringLiteral("第 %1 到 %2 頁").arg(m_from->value()).arg(m_to->value());
    m_status->setText(QStringLiteral("%1（%2）").arg(result.message, pages));
    switch (result.outcome) {
    case report::cups::Outcome::Taken: return true;
    case report::cups::Outcome::Waiting: controls::showNotice(QStringLiteral("列印"), result.message); return true;
    case report::cups::Outcome::Refused: controls::showErrorBox(result.message); return false;
    }
    return false;
}

QString TablePreview::suggestedPath(Format format) const
{
    const char* extension = format == Format::Pdf ? ".pdf" : format == Format::Xlsx ? ".xlsx" : ".csv";
    return QDir(lastFolder()).filePath(m_table.fileBase + QLatin1String(extension));
}

bool TablePreview::saveFile(Format format)
{
    const QString caption = format == Format::Pdf ? QStringLiteral("另存 PDF") : format == Format::Xlsx
                                                                                   ? QStringLiteral("另存 Excel")
                                                                                   : QStringLiteral("另存 CSV");
    const QString filter = format == Format::Pdf ? QStringLiteral("PDF 檔案 (*.pdf)") : format == Format::Xlsx
                                                                                         ? QStringLiteral("Excel 活頁簿 (*.xlsx)")
                                                                                         : QStringLiteral("CSV 檔案 (*.csv)");
    if (!finish())
        return false;
    QString file;
    for (QString start = suggestedPath(format);;) {
        file = askFile ? askFile(start) : QFileDialog::getSaveFileName(this, caption, start, filter, nullptr,
                                                                      QFileDialog::DontConfirmOverwrite);
        if (file.isEmpty())
            return false;
        if (!QFileInfo::exists(file) || controls::confirmReplaceFile(caption, file))
            break;
        start = file;
    }
    const QString shown = QDir::toNativeSeparators(file);
    try {
        // Written beside its place and moved there only when complete: a failure leaves no half
        // file and whatever was there as it was.
        data::PublishFile target(file, data::Replace::Allow);
        const QString temp = target.tempPath();
        if (format == Format::Pdf)
            writePdf(m_table, temp, shown);
        else if (format == Format::Xlsx)
            writeXlsx(m_table, temp, shown);
        else
            writeCsv(m_table, temp, shown);
        target.commit();
    } catch (const std::exception& e) {
        m_status->setText(QString::fromStdString(e.what()));
        controls::showErrorBox(m_status->text());
        return false;
    }
    lastFolder() = QFileInfo(file).absolutePath();
    m_status->setText(QStringLiteral("已存成 %1").arg(shown));
    return true;
}

namespace {

// Rows read for page 1 before the month: more than a page of the register holds (38 rows
// of one line each), and no more, as each costs a walk through its employee's records.
constexpr int kFirstRows = 40;

TablePreview* open(const std::function<ReportTable()>& build, const QString& empty)
{
    try {
        ReportTable table = build();
        if (table.parts.empty() || table.parts.front().rows.empty()) {
            controls::showErrorBox(empty);
            return nullptr;
        }
        auto* window = new TablePreview(std::move(table));
        window->show();
        return window;
    } catch (const data::DataError& e) {
        controls::showErrorBox(e.message());
        return nullptr;
    }
}

} // namespace

TablePreview* previewRegister(const QString& connectionString, int year, int month)
{
    const QString empty = QStringLiteral("%1 年 %2 月沒有薪資紀錄").arg(year).arg(month);
    const QDate today = QDate::currentDate();
    auto whole = [=] {
        std::vector<PayRow> rows = readPayRows(connectionString, year, month);
        // Deleted since page 1 showed: said as for a month found empty at once.
        if (rows.empty())
            throw data::DataError(empty);
        return payRegister(rows, year, month, today);
    };
    try {
        // Page 1 from the month's first rows, found without reading the month; the month
        // itself, which "共 M 頁" and the totals need, once page 1 shows.
        const std::vector<PayRow> first = readFirstPayRows(connectionString, year, month, kFirstRows);
        if (first.empty()) {
            controls::showErrorBox(empty);
            return nullptr;
        }
        ReportTable firstTable = payRegister(first, year, month, today);
        TablePreview* window = nullptr;
        if (int(first.size()) < kFirstRows) {
            window = new TablePreview(std::move(firstTable)); // the whole month, of one statement
        } else {
            window = new TablePreview(firstTable, whole);
            // Every row read fits on page 1: it may hold more, so the month comes first.
            if (!window->pageOneComplete() && !window->finish())
                return nullptr;
        }
        window->show();
        return window;
    } catch (const data::DataError& e) {
        controls::showErrorBox(e.message());
        return nullptr;
    }
}

TablePreview* previewYear(const QString& connectionString, int year)
{
    return open([&] { return yearSummary(readPayRows(connectionString, year), year, QDate::currentDate()); },
                QStringLiteral("%1 年沒有薪資紀錄").arg(year));
}

} // namespace reports
