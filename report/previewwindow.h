#pragma once
// The preview: a top-level, non-modal window showing the generated pages, with zoom, page
// moves, printer setup and print. It owns its page store; closing it discards both. It never
// changes the data: printing and saving go through its host (the report that opened it).
#include "report/previewhost.h"

#include <QWidget>

#include <memory>

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTimer;

namespace report {

// Draws one page of the store at the preview's zoom.
class PageView : public QWidget {
    Q_OBJECT
public:
    PageView(const PageDesign& design, QWidget* parent);
    void setPage(const Page* page) { m_page = page; update(); }
    // Screen pixels per millimetre of paper.
    void setScale(double pixelsPerMm);
    double scale() const { return m_scale; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    const PageDesign& m_design;
    const Page* m_page = nullptr;
    double m_scale = 96 / 25.4;
};

class PreviewWindow : public QWidget {
    Q_OBJECT
public:
    enum class Zoom { WholePage, ActualSize, PageWidth };

    PreviewWindow(PreviewHost& host, std::shared_ptr<PageStore> store);
    ~PreviewWindow() override;

    // Generation has finished: page 1 is shown and printing becomes available.
    void pagesReady();
    // The buttons of the report's host, before the window shows.
    void setActions(const std::vector<PreviewAction>& actions);
    // Shows the pages made so far and makes the rest of source from the event loop, with
    // progress and a cancel button; null: nothing more to make (pagesReady at once). An error
    // of the source shows in the error box and closes the window: no half run is printed.
    void continueWith(std::unique_ptr<PageSource> source);
    bool isGenerating() const { return m_source != nullptr; }
    // Stops the generation and closes the window: a run cut short is not offered for printing.
    // Nothing when no generation runs.
    void cancelGeneration();

    // Pages, 1-based; page() is null for one that does not exist. None once the window closed.
    int pageCount() const { return m_store ? int(m_store->pages.size()) : 0; }
    const Page* page(int n) const
    {
        return n >= 1 && n <= pageCount() ? &m_store->pages[std::size_t(n - 1)] : nullptr;
    }
    int currentPage() const { return m_page; } // 1-based; 0 before the first page exists
    Zoom zoom() const { return m_zoom; }
    PageView* view() const { return m_view; }

    void setZoom(Zoom zoom);
    void showPage(int page); // a page that does not exist is ignored
    void firstPage() { showPage(1); }
    void priorPage() { showPage(m_page - 1); }
    void nextPage() { showPage(m_page + 1); }
    void lastPage() { showPage(pageCount()); }
    void printerSetup();
    // Prints this preview's own pages with the report's settings and says how it went in the
    // status line (a job waiting in a paused queue in a box too). False when nothing was
    // printed (cancelled, or no pages ready); a refused job or an unwritable file throws with
    // the reason.
    bool printPages();
    // "另存 PDF…": every page into a PDF file the user names (replacing one is asked first),
    // whether a printer exists or not. False when cancelled or no pages are ready; a failed
    // write throws.
    bool savePdf();
    // What the last print or save did.
    QString statusText() const;
    // What the pages leave out or cannot tell apart (PageSource::notice); stays while the
    // window is open, under what the last print or save did.
    void setNotice(const QString& text);
    QString noticeText() const;

    QPushButton* printerSetupButton() const { return m_setupButton; }
    QPushButton* printButton() const { return m_printButton; }
    QPushButton* savePdfButton() const { return m_saveButton; }
    QLabel* pageLabel() const { return m_pageLabel; }
    QProgressBar* progressBar() const { return m_progress; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QPushButton* actionButton(int index) const
    {
        return index >= 0 && index < int(m_actionButtons.size()) ? m_actionButtons[std::size_t(index)] : nullptr;
    }

signals:
    void closed();
    // The last page has been made (also at once for a single run).
    void finished();

protected:
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void applyZoom();
    void updateControls();
    void makeMore();

    PreviewHost& m_host;
    std::shared_ptr<PageStore> m_store;
    int m_page = 0;
    bool m_ready = false;
    Zoom m_zoom = Zoom::ActualSize;
    QScrollArea* m_scroll = nullptr;
    PageView* m_view = nullptr;
    QLabel* m_pageLabel = nullptr;
    QPushButton* m_firstButton = nullptr;
    QPushButton* m_priorButton = nullptr;
    QPushButton* m_nextButton = nullptr;
    QPushButton* m_lastButton = nullptr;
    QPushButton* m_setupButton = nullptr;
    QPushButton* m_printButton = nullptr;
    QPushButton* m_saveButton = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_notice = nullptr;
    QHBoxLayout* m_tools = nullptr;
    std::vector<PreviewAction> m_actions;
    std::vector<QPushButton*> m_actionButtons;
    std::unique_ptr<PageSource> m_source;
    QTimer* m_more = nullptr;
    QWidget* m_progressRow = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_cancelButton = nullptr;
};

} // namespace report
