#include "payreports.h"

#include "dataset.h"
#include "fieldkind.h"
#include "payrecord.h"
#include "paytotals.h"
#include "storesql.h"

#include <algorithm>

namespace reports {

namespace {

// The text columns' widths on the 277 mm between the margins of an A4 landscape page; the
// figures' columns take what their widest figure needs.
constexpr double kNumberMm = 15, kNameMm = 20;

// A stored m_date bound: the first day of month, as the store keeps dates. Month 13 stands
// for the end of the year: every date of that year sorts before it, so no year rolls over.
QString stored(int year, int month)
{
    return QStringLiteral("%1-%2-01 00:00:00").arg(year, 4, 10, QLatin1Char('0')).arg(month, 2, 10, QLatin1Char('0'));
}

// Sums in extended precision, rounded to double once, as the pay totals are.
class Sum {
public:
    void add(double v) { m_total += v; }
    double value() const { return double(m_total); }

private:
    long double m_total = 0;
};

Column amountColumn(const QString& title)
{
    return {title, ColumnKind::Amount};
}

// The totals row of a part: label first, every number column summed as shown above it.
std::vector<Cell> totalsOf(const TablePart& part, const QString& label)
{
    std::vector<Cell> totals(part.columns.size());
    totals[0] = textCell(label);
    for (std::size_t c = 0; c < part.columns.size(); ++c) {
        if (part.columns[c].kind == ColumnKind::Text)
            continue;
        Sum sum;
        long long count = 0;
        for (const auto& row : part.rows) {
            if (row[c].isNumber) {
                sum.add(row[c].number);
                count += (long long)row[c].number;
            }
        }
        totals[c] = part.columns[c].kind == ColumnKind::Count ? countCell(count) : amountCell(sum.value());
    }
    return totals;
}

Cell optionalAmount(const std::optional<double>& v)
{
    return v ? amountCell(*v) : Cell{};
}

QString monthTitle(int m)
{
    return QStringLiteral("%1 月").arg(m);
}

} // namespace

QString periodHeading(int year, int month)
{
    const QString roc = year > 1911 ? QStringLiteral("民國 %1 年").arg(year - 1911)
                                    : QStringLiteral("民國前 %1 年").arg(1912 - year);
    if (month == 0)
        return QStringLiteral("%1 年（%2）").arg(year).arg(roc);
    return QStringLiteral("%1 年 %2 月（%3 %2 月）").arg(year).arg(month).arg(roc);
}

Cell textCell(const QString& text)
{
    return {text, 0, false};
}

Cell amountCell(double value)
{
    return {data::formatDouble(value), value, true};
}

Cell countCell(long long value)
{
    return {QString::number(value), double(value), true};
}

const std::array<QString, 9>& payableTitles()
{
    static const std::array<QString, 9> titles{
        QStringLiteral("基本薪資"), QStringLiteral("加班時薪"), QStringLiteral("職務加給"),
        QStringLiteral("專業加給"), QStringLiteral("全勤津貼"), QStringLiteral("績效獎金"),
        QStringLiteral("提案獎金"), QStringLiteral("補助津貼"), QStringLiteral("其它應支")};
    return titles;
}

const std::array<QString, 7>& deductionTitles()
{
    static const std::array<QString, 7> titles{
        QStringLiteral("勞保費"), QStringLiteral("健保費"), QStringLiteral("借支"), QStringLiteral("福利金"),
        QStringLiteral("制服費"), QStringLiteral("公休日"), QStringLiteral("其它應扣")};
    return titles;
}

namespace {


// The period's pay records in order; limit > 0: its first limit records only.
std::vector<PayRow> readRows(const QString& connectionString, int year, int month, int limit)
{
    data::DataSet q(QStringLiteral("PayRows"), data::DataSet::Kind::Query);
    q.setConnectionString(connectionString);
    data::declareAmountColumns(q);
    const data::Field* number = data::declareColumn(q, "m_number");
    const data::Field* serial = data::declareColumn(q, "m_sn");
    const data::Field* date = data::declareColumn(q, "m_date");
    const data::Field* name = data::declareColumn(q, "u_name");
    for (const char* total : {"m_i10", "m_u10", "m_di8", "m_du8", "m_in", "m_um", "m_km"})
        q.addCalculatedField(QString::fromLatin1(total));
    data::installPayTotals(q);
    const data::PayFields f = data::payFieldsOf(q);

    // The name of the first employee holding the number, as the payslip's query puts that
    // employee first; a number nobody holds keeps its pay record, with no name.
    // Only the columns the reports show or total are read.
    QStringList columns{QStringLiteral("m_money.m_number"), QStringLiteral("m_money.m_sn"), QStringLiteral("m_money.m_date")};
    for (const auto& fields : {f.i, f.u})
        for (const data::Field* field : fields)
            columns << QStringLiteral("m_money.") + field->fieldName();
    for (const auto& fields : {f.di, f.du})
        for (const data::Field* field : fields)
            columns << QStringLiteral("m_money.") + field->fieldName();
    q.setSql(data::storesql::payRegister(columns.join(QStringLiteral(", ")), limit));
    q.setParameter(QStringLiteral("periodstart"), stored(year, month == 0 ? 1 : month));
    q.setParameter(QStringLiteral("periodend"), stored(year, month == 0 ? 13 : month + 1));
    q.open();

    std::vector<PayRow> rows;
    rows.reserve(std::size_t(q.presentedCount()));
    for (q.first(); !q.eof(); q.next()) {
        PayRow r;
        r.number = number->asString();
        r.name = name->asString();
        r.serial = serial->asString();
        r.month = date->value().toDateTime().date().month();
        for (std::size_t k = 0; k < 9; ++k)
            if (!f.u[k]->isNull())
                r.payable[k] = f.u[k]->asFloat();
        for (std::size_t k = 0; k < 7; ++k)
            if (!f.du[k]->isNull())
                r.deductions[k] = f.du[k]->asFloat();
        r.payableTotal = f.u10->asFloat();
        r.deductionTotal = f.du8->asFloat();
        r.net = f.km->asFloat();
        rows.push_back(std::move(r));
    }
    q.close();
    return rows;
}

} // namespace

std::vector<PayRow> readPayRows(const QString& connectionString, int year, int month)
{
    return readRows(connectionString, year, month, 0);
}

std::vector<PayRow> readFirstPayRows(const QString& connectionString, int year, int month, int rows)
{
    return readRows(connectionString, year, month, std::max(rows, 1));
}

QString registerFileBase(int year, int month)
{
    return QStringLiteral("薪資明細總表_%1-%2").arg(year, 4, 10, QLatin1Char('0')).arg(month, 2, 10, QLatin1Char('0'));
}

QString yearFileBase(int year)
{
    return QStringLiteral("年度薪資彙總_%1").arg(year, 4, 10, QLatin1Char('0'));
}

ReportTable payRegister(const std::vector<PayRow>& rows, int year, int month, const QDate& printedOn)
{
    ReportTable t;
    t.title = QStringLiteral("薪資明細總表");
    t.period = periodHeading(year, month);
    t.printedOn = QStringLiteral("製表日期：%1").arg(data::formatDateTime(QDateTime(printedOn, QTime(0, 0), Qt::UTC)));
    t.fileBase = registerFileBase(year, month);

    TablePart part;
    part.sheetName = t.title;
    part.columns.push_back({QStringLiteral("員工編號"), ColumnKind::Text, kNumberMm});
    part.columns.push_back({QStringLiteral("員工姓名"), ColumnKind::Text, kNameMm});
    for (const QString& title : payableTitles())
        part.columns.push_back(amountColumn(title));
    part.columns.push_back(amountColumn(QStringLiteral("應支合計")));
    for (const QString& title : deductionTitles())
        part.columns.push_back(amountColumn(title));
    part.columns.push_back(amountColumn(QStringLiteral("應扣合計")));
    part.columns.push_back(amountColumn(QStringLiteral("實支金額")));

    part.rows.reserve(rows.size());
    for (const PayRow& r : rows) {
        std::vector<Cell> cells{textCell(r.number), textCell(r.name)};
        for (const auto& v : r.payable)
            cells.push_back(optionalAmount(v));
        cells.push_back(amountCell(r.payableTotal));
        for (const auto& v : r.deductions)
            cells.push_back(optionalAmount(v));
        cells.push_back(amountCell(r.deductionTotal));
        cells.push_back(amountCell(r.net));
        part.rows.push_back(std::move(cells));
    }
    part.totals = totalsOf(part, QStringLiteral("合計"));
    t.parts.push_back(std::move(part));
    return t;
}

ReportTable yearSummary(const std::vector<PayRow>& rows, int year, const QDate& printedOn)
{
    ReportTable t;
    t.title = QStringLiteral("年度薪資彙總");
    t.period = periodHeading(year);
    t.printedOn = QStringLiteral("製表日期：%1").arg(data::formatDateTime(QDateTime(printedOn, QTime(0, 0), Qt::UTC)));
    t.fileBase = yearFileBase(year);

    struct Employee {
        QString number, name;
        long long records = 0;
        std::array<Sum, 9> payable;
        std::array<Sum, 7> deductions;
        Sum payableTotal, deductionTotal, net;
        std::array<Sum, 12> netByMonth;
        std::array<bool, 12> hasMonth{};
    };
    // The rows come in employee-number order: one entry per number, in that order.
    std::vector<Employee> employees;
    for (const PayRow& r : rows) {
        if (employees.empty() || employees.back().number != r.number)
            employees.push_back({r.number, r.name, 0, {}, {}, {}, {}, {}, {}, {}});
        Employee& e = employees.back();
        ++e.records;
        for (std::size_t k = 0; k < 9; ++k)
            e.payable[k].add(r.payable[k].value_or(0));
        for (std::size_t k = 0; k < 7; ++k)
            e.deductions[k].add(r.deductions[k].value_or(0));
        e.payableTotal.add(r.payableTotal);
        e.deductionTotal.add(r.deductionTotal);
        e.net.add(r.net);
        if (r.month >= 1 && r.month <= 12) {
            e.netByMonth[std::size_t(r.month - 1)].add(r.net);
            e.hasMonth[std::size_t(r.month - 1)] = true;
        }
    }

    TablePart byEmployee;
    byEmployee.title = QStringLiteral("各員工全年合計");
    byEmployee.sheetName = t.title;
    byEmployee.columns.push_back({QStringLiteral("員工編號"), ColumnKind::Text, kNumberMm});
    byEmployee.columns.push_back({QStringLiteral("員工姓名"), ColumnKind::Text, kNameMm});
    byEmployee.columns.push_back({QStringLiteral("筆數"), ColumnKind::Count});
    for (const QString& title : payableTitles())
        byEmployee.columns.push_back(amountColumn(title));
    for (const QString& title : deductionTitles())
        byEmployee.columns.push_back(amountColumn(title));
    byEmployee.columns.push_back(amountColumn(QStringLiteral("應支合計")));
    byEmployee.columns.push_back(amountColumn(QStringLiteral("應扣合計")));
    byEmployee.columns.push_back(amountColumn(QStringLiteral("實支金額")));

    TablePart byMonth;
    byMonth.title = QStringLiteral("各員工每月實支金額");
    byMonth.sheetName = QStringLiteral("每月實支金額");
    byMonth.columns.push_back({QStringLiteral("員工編號"), ColumnKind::Text, kNumberMm});
    byMonth.columns.push_back({QStringLiteral("員工姓名"), ColumnKind::Text, kNameMm});
    for (int m = 1; m <= 12; ++m)
        byMonth.columns.push_back(amountColumn(monthTitle(m)));

    for (const Employee& e : employees) {
        std::vector<Cell> cells{textCell(e.number), textCell(e.name), countCell(e.records)};
        for (const Sum& s : e.payable)
            cells.push_back(amountCell(s.value()));
        for (const Sum& s : e.deductions)
            cells.push_back(amountCell(s.value()));
        cells.push_back(amountCell(e.payableTotal.value()));
        cells.push_back(amountCell(e.deductionTotal.value()));
        cells.push_back(amountCell(e.net.value()));
        byEmployee.rows.push_back(std::move(cells));

        std::vector<Cell> months{textCell(e.number), textCell(e.name)};
        for (std::size_t m = 0; m < 12; ++m)
            months.push_back(e.hasMonth[m] ? amountCell(e.netByMonth[m].value()) : Cell{});
        byMonth.rows.push_back(std::move(months));
    }
    byEmployee.totals = totalsOf(byEmployee, QStringLiteral("合計"));
    byMonth.totals = totalsOf(byMonth, QStringLiteral("合計"));
    t.parts.push_back(std::move(byEmployee));
    t.parts.push_back(std::move(byMonth));
    return t;
}

} // namespace reports
