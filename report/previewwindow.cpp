#include "report/previewwindow.h"

#include "controls/errorreport.h"
#include "controls/messagebox.h"
#include "report/pagekeys.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace report {

namespace {
constexpr int kPaperGap = 12; // grey border around the paper, in screen pixels
}

PageView::PageView(const PageDesign& design, QWidget* parent)
    : QWidget(parent), m_design(design)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PageView::setScale(double pixelsPerMm)
{
    m_scale = pixelsPerMm;
    resize(sizeHint());
    update();
}

QSize PageView::sizeHint() const
{
    const QSizeF paper = m_design.paperSizeMm();
    return QSize(qRound(paper.width() * m_scale) + 2 * kPaperGap, qRound(paper.height() * m_scale) + 2 * kPaperGap);
}

void PageView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(128, 128, 128));
    const QSizeF paper = m_design.paperSizeMm();
    const QRect sheet(kPaperGap, kPaperGap, qRound(paper.width() * m_scale), qRound(paper.height() * m_scale));
    painter.fillRect(sheet.translated(3, 3), QColor(64, 64, 64));
    painter.fillRect(sheet, Qt::white);
    if (!m_page)
        return;
    painter.translate(sheet.topLeft());
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The page is laid out at the zoom's own resolution, as a printer lays it out at its own.
    const double dpi = m_scale * 25.4;
    m_design.paintPage(painter, *m_page, dpi, dpi);
}

PreviewWindow::PreviewWindow(PreviewHost& host, std::shared_ptr<PageStore> store)
    : QWidget(nullptr, Qt::Window), m_host(host), m_store(std::move(store))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("預覽列印"));

    auto* tools = new QHBoxLayout;
    tools->setSpacing(4);
    auto button = [&](const QString& caption, auto slot) { return toolButton(this, tools, caption, slot); };
    button(QStringLiteral("整頁"), [this] { setZoom(Zoom::WholePage); });
    button(QStringLiteral("實際大小"), [this] { setZoom(Zoom::ActualSize); });
    button(QStringLiteral("頁寬"), [this] { setZoom(Zoom::PageWidth); });
    tools->addSpacing(12);
    m_firstButton = button(QStringLiteral("第一頁"), [this] { firstPage(); });
    m_priorButton = button(QStringLiteral("上一頁"), [this] { priorPage(); });
    m_nextButton = button(QStringLiteral("下一頁"), [this] { nextPage(); });
    m_lastButton = button(QStringLiteral("最後一頁"), [this] { lastPage(); });
    tools->addSpacing(12);
    m_setupButton = button(QStringLiteral("印表機設定…"), [this] { printerSetup(); });
    m_printButton = button(QStringLiteral("列印…"), [this] { printPages(); });
    m_saveButton = button(QStringLiteral("另存 PDF…"), [this] { savePdf(); });
    tools->addSpacing(12);
    button(QStringLiteral("關閉"), [this] { close(); });
    m_tools = tools;
    tools->addStretch(1);
    // On the bottom line: with whose page it is, the label is too long for the button row.
    m_pageLabel = new QLabel(this);

    // Shown while the pages of a long run are still being made.
    m_progressRow = new QWidget(this);
    auto* progressLayout = new QHBoxLayout(m_progressRow);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->addWidget(new QLabel(QStringLiteral("正在產生頁面…"), m_progressRow));
    m_progress = new QProgressBar(m_progressRow);
    m_progress->setRange(0, 0);
    m_progress->setFormat(QStringLiteral("%v / %m"));
    progressLayout->addWidget(m_progress, 1);
    m_cancelButton = new QPushButton(QStringLiteral("取消"), m_progressRow);
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { cancelGeneration(); });
    progressLayout->addWidget(m_cancelButton);
    m_progressRow->hide();

    m_view = new PageView(m_host.pageDesign(), this);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidget(m_view);
    m_scroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_scroll->setBackgroundRole(QPalette::Dark);

    m_status = new QLabel(this);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_notice = new QLabel(this);
    m_notice->setWordWrap(true);
    m_notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_notice->setStyleSheet(QStringLiteral("color: #b00000;"));
    m_notice->hide();
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_pageLabel);
    bottom->addSpacing(24);
    bottom->addWidget(m_status, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(tools);
    layout->addWidget(m_scroll, 1);
    layout->addWidget(m_progressRow);
    layout->addWidget(m_notice);
    layout->addLayout(bottom);

    // Tall enough for the page at actual size where the screen allows.
    QSize size(m_view->sizeHint().width() + 40, 1000);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableSize() - QSize(40, 60));
    resize(size);
    applyZoom();
    updateControls();
}

PreviewWindow::~PreviewWindow() = default;

void PreviewWindow::pagesReady()
{
    m_ready = true;
    if (m_page == 0 && pageCount() > 0)
        showPage(1);
    updateControls();
    emit finished();
}

void PreviewWindow::setActions(const std::vector<PreviewAction>& actions)
{
    m_actions = actions;
    for (std::size_t i = 0; i < m_actions.size(); ++i) {
        auto* b = new QPushButton(m_actions[i].caption, this);
        b->setFocusPolicy(Qt::TabFocus);
        connect(b, &QPushButton::clicked, this, [this, i] {
            try {
                m_actions[i].run(*this);
            } catch (...) {
                controls::handleException();
            }
        });
        // Before the close button's gap: the host's buttons sit with print and save.
        m_tools->insertWidget(m_tools->indexOf(m_saveButton) + 1, b);
        m_actionButtons.push_back(b);
    }
    updateControls();
}

void PreviewWindow::continueWith(std::unique_ptr<PageSource> source)
{
    if (m_page == 0 && pageCount() > 0)
        showPage(1);
    if (!source) {
        pagesReady();
        return;
    }
    m_source = std::move(source);
    m_progressRow->show();
    m_progress->setRange(0, 0);
    m_more = new QTimer(this);
    m_more->setSingleShot(true);
    connect(m_more, &QTimer::timeout, this, [this] { makeMore(); });
    m_more->start(0);
    updateControls();
}

void PreviewWindow::makeMore()
{
    if (!m_source || !m_store)
        return;
    bool more = false;
    QString notice;
    try {
        if (m_progress->maximum() == 0) {
            // Counted once page 1 shows, so the count never delays it.
            if (const int expected = m_source->expected(); expected > 0)
                m_progress->setRange(0, expected);
        }
        more = m_source->more(m_store->pages);
        if (!more)
            notice = m_source->notice();
    } catch (...) {
        // The data went away mid-run: no half-made run is left to print.
        m_source.reset();
        m_view->setPage(nullptr);
        hide();
        controls::handleException();
        close();
        return;
    }
    m_progress->setValue(std::min(pageCount(), m_progress->maximum() > 0 ? m_progress->maximum() : pageCount()));
    // The new pages may have moved the store's pages: the view points at its page anew.
    showPage(m_page > 0 ? m_page : 1);
    if (more) {
        updateControls();
        m_more->start(0);
        return;
    }
    m_source.reset();
    m_progressRow->hide();
    setNotice(notice);
    pagesReady();
}

void PreviewWindow::cancelGeneration()
{
    if (!m_source)
        return;
    m_more->stop();
    m_source.reset();
    close();
}

void PreviewWindow::setZoom(Zoom zoom)
{
    m_zoom = zoom;
    applyZoom();
}

void PreviewWindow::applyZoom()
{
    const QSizeF paper = m_host.pageDesign().paperSizeMm();
    const QSize room = m_scroll->viewport()->size() - QSize(2 * kPaperGap, 2 * kPaperGap);
    double scale = logicalDpiX() / 25.4;
    if (m_zoom == Zoom::WholePage)
        scale = std::min(room.width() / paper.width(), room.height() / paper.height());
    else if (m_zoom == Zoom::PageWidth)
        scale = (room.width() - m_scroll->verticalScrollBar()->sizeHint().width()) / paper.width();
    m_view->setScale(std::max(scale, 0.2));
}

void PreviewWindow::showPage(int page)
{
    if (page < 1 || page > pageCount())
        return;
    m_page = page;
    m_view->setPage(&m_store->pages[std::size_t(page - 1)]);
    updateControls();
}

void PreviewWindow::updateControls()
{
    QString label;
    if (m_page > 0) {
        // While pages are still being made the count is what exists so far.
        label = m_source ? QStringLiteral("第 %1 頁，已產生 %2 頁").arg(m_page).arg(pageCount())
                         : QStringLiteral("第 %1 頁，共 %2 頁").arg(m_page).arg(pageCount());
        if (const Page* shown = page(m_page); shown && !shown->caption.isEmpty())
            label += QStringLiteral("　") + shown->caption;
    }
    m_pageLabel->setText(label);
    m_firstButton->setEnabled(m_page > 1);
    m_priorButton->setEnabled(m_page > 1);
    m_nextButton->setEnabled(m_page > 0 && m_page < pageCount());
    m_lastButton->setEnabled(m_page > 0 && m_page < pageCount());
    m_setupButton->setEnabled(m_ready);
    m_printButton->setEnabled(m_ready && pageCount() > 0);
    const Page* shown = page(m_page);
    for (std::size_t i = 0; i < m_actionButtons.size(); ++i)
        m_actionButtons[i]->setEnabled(m_ready && shown && (!m_actions[i].enabled || m_actions[i].enabled(*shown)));
    m_saveButton->setEnabled(m_ready && pageCount() > 0);
}

void PreviewWindow::printerSetup()
{
    if (m_ready)
        m_host.printerSetup(this, pageCount(), m_store->pdfName);
}

bool PreviewWindow::printPages()
{
    if (!m_ready || pageCount() == 0)
        return false;
    // Until the print system answers, the line claims nothing.
    m_status->clear();
    // The pages stay while they print, whatever happens to the window meanwhile.
    const std::shared_ptr<PageStore> store = m_store;
    const PrintOutcome outcome = m_host.print(*store, this);
    if (!outcome.printed)
        return false;
    m_status->setStyleSheet(outcome.waiting ? QStringLiteral("color: #b00000; font-weight: bold;") : QString());
    m_status->setText(outcome.message);
    if (outcome.waiting)
        controls::showNotice(windowTitle(), outcome.message);
    return true;
}

bool PreviewWindow::savePdf()
{
    if (!m_ready || pageCount() == 0)
        return false;
    const QString file = m_host.choosePdfFile(this, m_host.pdfPath(m_store->pdfName), QStringLiteral("另存 PDF"));
    if (file.isEmpty())
        return false;
    m_status->clear();
    const std::shared_ptr<PageStore> store = m_store;
    if (!m_host.savePdf(store->pages, file, this)) {
        m_status->setStyleSheet(QString());
        m_status->setText(QStringLiteral("已取消另存 PDF，沒有寫入檔案"));
        return false;
    }
    m_host.setPdfFolder(QFileInfo(file).absolutePath());
    m_status->setStyleSheet(QString());
    m_status->setText(QStringLiteral("已存成 PDF 檔案「%1」").arg(QDir::toNativeSeparators(file)));
    return true;
}

QString PreviewWindow::statusText() const
{
    return m_status->text();
}

void PreviewWindow::setNotice(const QString& text)
{
    m_notice->setText(text);
    m_notice->setVisible(!text.isEmpty());
}

QString PreviewWindow::noticeText() const
{
    return m_notice->text();
}

void PreviewWindow::closeEvent(QCloseEvent* e)
{
    QWidget::closeEvent(e);
    if (e->isAccepted()) {
        if (m_more)
            m_more->stop();
        m_source.reset();
        m_view->setPage(nullptr);
        m_store.reset();
        // The store is gone: the wait of the request that opened this window ends.
        emit closed();
    }
}

void PreviewWindow::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    if (m_zoom != Zoom::ActualSize)
        applyZoom();
}

void PreviewWindow::keyPressEvent(QKeyEvent* e)
{
    if (!pagingKey(*this, e->key()))
        QWidget::keyPressEvent(e);
}

} // namespace report
