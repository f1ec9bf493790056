#include "report/tableexport.h"

#include <QFile>
#include <QLocale>

#include <xlsxwriter.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace reports {

namespace {

[[noreturn]] void cannotWrite(const QString& shownName, const QString& reason)
{
    throw std::runtime_error(QStringLiteral("無法寫入檔案「%1」：%2").arg(shownName, reason).toStdString());
}

// Excel column width in characters: a Chinese character takes two.
double widthOf(const QString& text)
{
    double w = 0;
    for (const QChar c : text)
        w += c.unicode() >= 0x1100 ? 2 : 1;
    return w;
}

// "A", "B", … "Z", "AA", …: the column's letters in a formula.
QByteArray columnName(int column)
{
    QByteArray name;
    for (int c = column + 1; c > 0; c = (c - 1) / 26)
        name.prepend(char('A' + (c - 1) % 26));
    return name;
}

// Amounts in the general number format, as the payslip shows them; counts whole. General is
// the workbook's default style: amount cells carry no style of their own, a sixth less XML to
// compress, the bulk of the time an .xlsx takes.
constexpr const char* kAmountFormat = "General";
constexpr const char* kCountFormat = "0";

struct WorkbookCloser {
    void operator()(lxw_workbook* wb) const
    {
        // Only on a way out before the file is complete: the half-made file is the caller's
        // temporary one, which it removes.
        if (wb)
            workbook_close(wb);
    }
};

// A text a spreadsheet program would run as a formula (=, +, -, @) or take apart (a leading tab
// or carriage return) gets an apostrophe before it, so that it is read as the text it is.
QString keptAsText(const QString& text)
{
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    return !text.isEmpty() && formulaStarts.contains(text.front()) ? QLatin1Char('\'') + text : text;
}

QString csvField(const QString& raw)
{
    const QString text = keptAsText(raw);
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// The decimal point of a shown amount back to a point: a CSV separates its fields with commas.
QString csvNumber(const Cell& cell)
{
    const QString point = QLocale().decimalPoint();
    if (point == QLatin1String("."))
        return cell.text;
    QString t = cell.text;
    return t.replace(point, QLatin1String("."));
}

} // namespace

void writeXlsx(const ReportTable& table, const QString& file, const QString& shownName)
{
    lxw_workbook_options options{};
    // Rows are written in order and each goes to the sheet's file at once, its text inline:
    // no shared-string table or cell tree to build and sort at the end.
    options.constant_memory = LXW_TRUE;
    std::unique_ptr<lxw_workbook, WorkbookCloser> wb(workbook_new_opt(QFile::encodeName(file).constData(), &options));
    if (!wb)
        cannotWrite(shownName, QStringLiteral("無法建立活頁簿"));

    lxw_format* heading = workbook_add_format(wb.get());
    format_set_bold(heading);
    lxw_format* titles = workbook_add_format(wb.get());
    format_set_bold(titles);
    format_set_align(titles, LXW_ALIGN_CENTER);
    format_set_text_wrap(titles);
    format_set_bottom(titles, LXW_BORDER_THIN);
    lxw_format* amount = nullptr; // the default style: General
    lxw_format* count = workbook_add_format(wb.get());
    format_set_num_format(count, kCountFormat);
    lxw_format* totalText = workbook_add_format(wb.get());
    format_set_bold(totalText);
    format_set_top(totalText, LXW_BORDER_THIN);
    lxw_format* totalAmount = workbook_add_format(wb.get());
    format_set_bold(totalAmount);
    format_set_top(totalAmount, LXW_BORDER_THIN);
    format_set_num_format(totalAmount, kAmountFormat);
    lxw_format* totalCount = workbook_add_format(wb.get());
    format_set_bold(totalCount);
    format_set_top(totalCount, LXW_BORDER_THIN);
    format_set_num_format(totalCount, kCountFormat);

    const QString headingText = QStringLiteral("%1　%2　%3").arg(table.title, table.period, table.printedOn);
    for (const TablePart& part : table.parts) {
        lxw_worksheet* ws = workbook_add_worksheet(wb.get(), part.sheetName.toUtf8().constData());
        if (!ws)
            cannotWrite(shownName, QStringLiteral("工作表名稱「%1」不能用").arg(part.sheetName));
        const QString sheetHeading = part.title.isEmpty() ? headingText : headingText + QStringLiteral("　") + part.title;
        worksheet_write_string(ws, 0, 0, sheetHeading.toUtf8().constData(), heading);
        std::vector<double> widths(part.columns.size(), 0);
        for (std::size_t c = 0; c < part.columns.size(); ++c) {
            worksheet_write_string(ws, 1, lxw_col_t(c), part.columns[c].title.toUtf8().constData(), titles);
            widths[c] = widthOf(part.columns[c].title);
        }
        lxw_row_t r = 2;
        for (const auto& row : part.rows) {
            for (std::size_t c = 0; c < row.size(); ++c) {
                const Cell& cell = row[c];
                if (cell.isNumber)
                    worksheet_write_number(ws, r, lxw_col_t(c), cell.number,
                                           part.columns[c].kind == ColumnKind::Count ? count : amount);
                else if (!cell.text.isEmpty())
                    worksheet_write_string(ws, r, lxw_col_t(c), cell.text.toUtf8().constData(), nullptr);
                widths[c] = std::max(widths[c], widthOf(cell.text));
            }
            ++r;
        }
        if (!part.totals.empty()) {
            for (std::size_t c = 0; c < part.totals.size(); ++c) {
                const Cell& cell = part.totals[c];
                const bool isCount = part.columns[c].kind == ColumnKind::Count;
                if (cell.isNumber && part.rows.empty()) {
                    worksheet_write_number(ws, r, lxw_col_t(c), cell.number, isCount ? totalCount : totalAmount);
                } else if (cell.isNumber) {
                    const QByteArray col = columnName(int(c));
                    const QByteArray formula = "=SUM(" + col + "3:" + col + QByteArray::number(r) + ")";
                    worksheet_write_formula_num(ws, r, lxw_col_t(c), formula.constData(),
                                                isCount ? totalCount : totalAmount, cell.number);
                } else {
                    worksheet_write_string(ws, r, lxw_col_t(c), cell.text.toUtf8().constData(), totalText);
                }
                widths[c] = std::max(widths[c], widthOf(cell.text));
            }
        }
        for (std::size_t c = 0; c < widths.size(); ++c)
            worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), widths[c] + 2, nullptr);
        worksheet_freeze_panes(ws, 2, 0);
        worksheet_set_landscape(ws);
        worksheet_set_paper(ws, 9); // A4
        worksheet_repeat_rows(ws, 0, 1);
        worksheet_fit_to_pages(ws, 1, 0);
    }
    const lxw_error error = workbook_close(wb.release());
    if (error != LXW_NO_ERROR)
        cannotWrite(shownName, QString::fromUtf8(lxw_strerror(error)));
}

QByteArray csvText(const ReportTable& table)
{
    QString text;
    auto line = [&](const QStringList& fields) { text += fields.join(QLatin1Char(',')) + QStringLiteral("\r\n"); };
    line({csvField(table.title), csvField(table.period), csvField(table.printedOn)});
    for (std::size_t p = 0; p < table.parts.size(); ++p) {
        const TablePart& part = table.parts[p];
        if (p > 0)
            text += QStringLiteral("\r\n");
        if (!part.title.isEmpty())
            line({csvField(part.title)});
        QStringList titles;
        for (const Column& c : part.columns)
            titles << csvField(c.title);
        line(titles);
        auto cells = [&](const std::vector<Cell>& row) {
            QStringList fields;
            for (const Cell& c : row)
                fields << (c.isNumber ? csvNumber(c) : csvField(c.text));
            line(fields);
        };
        for (const auto& row : part.rows)
            cells(row);
        if (!part.totals.empty())
            cells(part.totals);
    }
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

void writeCsv(const ReportTable& table, const QString& file, const QString& shownName)
{
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        cannotWrite(shownName, f.errorString());
    const QByteArray bytes = csvText(table);
    if (f.write(bytes) != bytes.size() || !f.flush())
        cannotWrite(shownName, f.errorString());
    f.close();
    if (f.error() != QFile::NoError)
        cannotWrite(shownName, f.errorString());
}

} // namespace reports
