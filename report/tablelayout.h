#pragma once
// Lays a report table (reporttable.h) out on A4 landscape pages and draws it: the heading on
// every page (title, period, date made, "第 N 頁，共 M 頁"), the column titles on every page
// of a part, whole rows only (a row never splits across pages), the totals row never alone
// below the titles, every text inside its cell. A figure never breaks: each amount and count
// column is as wide as its widest figure (totals included), and a part whose figures do not
// fit the page's width at 8 pt has all its table's text made smaller until they do. Texts
// (numbers, names) wrap onto more lines where they are wider than their column.
// Needs QtGui only, no widgets, so a program without a screen writes the same pages.
#include "report/reporttable.h"

#include <QString>
#include <QStringList>

#include <vector>

class QPainter;

namespace reports {

// Paper and margins, in millimetres.
constexpr double kPaperWidthMm = 297, kPaperHeightMm = 210, kMarginMm = 10;
// Text sizes in points of the table at its designed size: the rows, the column titles. A part
// whose figures need it has both made smaller in proportion.
constexpr double kBodyPt = 8, kTitlesPt = 7.5;

struct LaidRow {
    enum class Kind { Titles, Data, Totals };
    Kind kind = Kind::Data;
    int row = -1;                  // the part's row for Data
    double top = 0, height = 0;    // mm from the paper's top edge
    std::vector<QStringList> lines; // per column, the text's lines as drawn (shownText)
};

struct LaidPage {
    int part = 0;
    bool partTitle = false;        // the part's title is shown above its table
    std::vector<LaidRow> rows;     // the column titles first
};

struct Layout {
    std::vector<LaidPage> pages;
    // Per part, the left edge of every column and the right edge of the last, mm from the
    // paper's left edge.
    std::vector<std::vector<double>> columnEdges;
    // Per part, the size of its rows' text in points: kBodyPt unless its figures need less.
    std::vector<double> bodyPt;
    // False for page 1 laid out from a table's first rows while the rest are still read:
    // its heading cannot say how many pages there are yet.
    bool counted = true;
};

Layout layOut(const ReportTable& table);

// A cell's text as the pages draw it. Figures with their thousands grouped, as accountants read
// them ("78,774,884", "-1,234,567,890.25"; "1E15" and "1.5E-5" as they are): the files keep
// the payslip's format (tableexport.h). In a text, a tab or a line break is a space: it never
// reaches into the next column.
QString shownText(const Cell& cell, ColumnKind kind);

// Draws page index (0-based) on a device of dpi dots per inch whose origin is the paper's corner.
void paintPage(QPainter& painter, const ReportTable& table, const Layout& layout, int index, double dpi);

// The heading line with the page number: "第 3 頁，共 7 頁"; pages 0, not yet counted:
// "第 1 頁，頁數計算中".
QString pageText(int page, int pages);

// Writes pages first to last (1-based; 0: to the end) into a PDF file, A4 landscape, each
// keeping its own page number. Throws std::runtime_error naming shownName and the reason when
// the file cannot be written.
void writePdf(const ReportTable& table, const QString& file, const QString& shownName, int first = 1, int last = 0);

} // namespace reports
