#pragma once
// A report table (reporttable.h) as a spreadsheet: an Excel workbook (.xlsx, written with
// libxlsxwriter) with a sheet per part, or a CSV file for any program that reads one. Both
// write the file named and nothing else; publishing it in place is the caller's business.
#include "report/reporttable.h"

#include <QByteArray>
#include <QString>

namespace reports {

// A sheet per part, named by the part: row 1 the heading (title, period, date made), row 2
// the column titles, both text and kept in view (frozen); then a row per line, amounts and
// counts as numbers with a number format, never text; the totals row as SUM formulas whose
// stored results are the report's own totals; columns as wide as their texts; A4 landscape
// when printed, the titles repeated on every page. Throws std::runtime_error naming
// shownName and the reason when it cannot be written.
void writeXlsx(const ReportTable& table, const QString& file, const QString& shownName);

// The CSV text: UTF-8 with a byte-order mark and CRLF line ends, so that Excel opens the
// Chinese right. The heading line, then per part its title (when it has one), the column
// titles, the rows and the totals row, a blank line between parts. Amounts as shown, with a
// point for the decimals whatever the locale; fields quoted where they need it. A text that
// begins with =, +, -, @, a tab or a carriage return is written after an apostrophe, so that a
// spreadsheet program takes it as text and never runs it as a formula.
QByteArray csvText(const ReportTable& table);
// Writes csvText into file; throws std::runtime_error naming shownName on failure.
void writeCsv(const ReportTable& table, const QString& file, const QString& shownName);

} // namespace reports
