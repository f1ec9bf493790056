#pragma once
// A report that is a table: a heading, column titles, one row per line of data and a totals
// row, in one or more parts. The payroll register and the year's summary are built as one;
// the PDF layout, the Excel workbook and the CSV file each write it as it is, so all three
// show the same texts and the same numbers. Holds values only: reads and writes nothing.
#include <QDate>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace reports {

enum class ColumnKind {
    Text,   // left-aligned text
    Amount, // a money amount: right-aligned, the number kept beside its text
    Count,  // a whole number: right-aligned
};

struct Column {
    QString title;
    ColumnKind kind = ColumnKind::Text;
    // A text column's width on the A4 landscape page at the designed size: its texts wrap within
    // it (it is narrower where none needs it, up to twice as wide where the page has room).
    // Amount and count columns are as wide as their widest figure instead.
    double widthMm = 12;
};

struct Cell {
    QString text;        // amounts in the payslip's general number format; the pages group their thousands
    double number = 0;   // the value, for Amount and Count cells that hold one
    bool isNumber = false;
};

struct TablePart {
    QString title;      // above the table from the part's first page on; may be empty
    QString sheetName;  // the Excel sheet it becomes (at most 31 characters)
    std::vector<Column> columns;
    std::vector<std::vector<Cell>> rows;
    // The totals row: a label in the first column, the sums of the number columns below it.
    std::vector<Cell> totals;
};

struct ReportTable {
    QString title;        // "薪資明細總表"
    QString period;       // "2026 年 1 月（民國 115 年 1 月）"
    QString printedOn;    // "製表日期：2026/12/12", the date in the payslip's form
    QString fileBase;     // "薪資明細總表_2026-01": the suggested file name without extension
    QString caption;      // "2026 年 1 月", "2026 年": the period as a note names it
    std::vector<TablePart> parts;
    // Said beside the table, never in it: the records it lists without an employee (serial,
    // number), and the numbers several employees hold with every holder's name, the one shown
    // first.
    std::vector<std::pair<QString, QString>> withoutEmployee;
    std::vector<std::pair<QString, QStringList>> sharedNumbers;
};

// "2026 年 1 月（民國 115 年 1 月）"; month 0: the year alone, "2026 年（民國 115 年）".
// Years before 1912 are "民國前 N 年".
QString periodHeading(int year, int month = 0);

// Cell makers: a blank cell, a text, an amount in the payslip's format, a whole number.
Cell textCell(const QString& text);
Cell amountCell(double value);
Cell countCell(long long value);

} // namespace reports
