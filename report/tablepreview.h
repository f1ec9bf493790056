#pragma once
// The preview of the payroll register and of the year's summary: a top-level, non-modal
// window with the pages of one report table, page moves, a page range, 列印 through the CUPS
// layer (A4 landscape on every queue, every outcome said), 另存 PDF…, 另存 Excel… and
// 另存 CSV…, and 關閉 (or Esc). Replacing a file is asked first; a file is written beside its
// place and moved there only when complete.
#include "report/reporttable.h"
#include "report/tablelayout.h"

#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QSpinBox;

namespace reports {

class TablePreview : public QWidget {
    Q_OBJECT
public:
    enum class Format { Pdf, Xlsx, Csv };

    explicit TablePreview(ReportTable table, QWidget* parent = nullptr);
    // Page 1 from firstRows (a table of the report's first rows, at least a page of them)
    // at once; the whole table from rest once the event loop runs (or when printed or saved
    // before), every page then of it, page 1 too. A rest that throws data::DataError (for a
    // table without rows too) is said in the error box and closes the window.
    TablePreview(const ReportTable& firstRows, std::function<ReportTable()> rest, QWidget* parent = nullptr);

    const ReportTable& table() const { return m_table; }
    // Pages known so far: page 1 alone while the rest are read.
    int pageCount() const { return int(m_layout.pages.size()); }
    bool isCounting() const { return bool(m_rest); }
    // Whether the first rows given overflow page 1, so page 1 holds all it will.
    bool pageOneComplete() const { return m_pageOneComplete; }
    // Reads the rest now if it is still to come; false when that failed (the window closes).
    bool finish();
    int currentPage() const { return m_page; } // 1-based
    void showPage(int page);
    void firstPage() { showPage(1); }
    void priorPage() { showPage(m_page - 1); }
    void nextPage() { showPage(m_page + 1); }
    void lastPage() { showPage(pageCount()); }

    // Prints the pages of the range on the queue chosen and says how it went: taken (printer
    // and job), waiting in a paused queue (in a box too) or refused with the reason (in the
    // error box). False when nothing was printed.
    bool printPages();
    // Asks for a file name (starting at the report's own, 薪資明細總表_2026-01.pdf), asks before
    // replacing a file and writes it. False when cancelled; a failed write is said in the
    // error box, and the file that was there is left as it was.
    bool saveFile(Format format);
    QString statusText() const;
    // The table's notes under the pages (tableNotes): records without an employee, shared
    // numbers; empty when there are none.
    QString noticeText() const;

    QLabel* pageLabel() const { return m_pageLabel; }
    QSpinBox* fromBox() const { return m_from; }
    QSpinBox* toBox() const { return m_to; }
    // The print system's queues, the default one chosen; listed once page 1 shows.
    QComboBox* printerBox()
    {
        listPrinters();
        return m_printers;
    }
    QPushButton* printButton() const { return m_printButton; }
    QWidget* view() const { return m_view; } // the page shown

    // Replaces the save-file dialog (tests); the replace question is still asked.
    std::function<QString(const QString& suggested)> askFile;

protected:
    // Page Up/Down, Home and End move as the buttons do; Esc closes, as 關閉 does.
    void keyPressEvent(QKeyEvent* e) override;

private:
    void build();
    QString suggestedPath(Format format) const;
    void listPrinters();
    void updateControls();
    void showNotes();

    ReportTable m_table;
    Layout m_layout;
    std::function<ReportTable()> m_rest;
    bool m_pageOneComplete = true;
    int m_page = 1;
    QWidget* m_view = nullptr;
    QScrollArea* m_scroll = nullptr;
    QLabel* m_pageLabel = nullptr;
    QPushButton* m_firstButton = nullptr;
    QPushButton* m_priorButton = nullptr;
    QPushButton* m_nextButton = nullptr;
    QPushButton* m_lastButton = nullptr;
    QSpinBox* m_from = nullptr;
    QSpinBox* m_to = nullptr;
    QComboBox* m_printers = nullptr;
    bool m_printersListed = false;
    QPushButton* m_printButton = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_notice = nullptr;
};

// The month's register and the year's summary, each in a preview of its own, built from the
// database at this moment; a period without pay records (or a database that cannot be read)
// is said in the error box and opens nothing (nullptr).
TablePreview* previewRegister(const QString& connectionString, int year, int month);
TablePreview* previewYear(const QString& connectionString, int year);

} // namespace reports
