#include "report/payreports.h"

#include "data/dataset/dataset.h"
#include "data/payroll/captions.h"
#include "data/payroll/payrecord.h"
#include "data/payroll/paytotals.h"
#include "data/store/storesql.h"
#include "data/values/errors.h"
#include "data/values/fieldkind.h"
#include "data/values/storedperiod.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace reports {

namespace {

// The text columns' widths on the 277 mm between the margins of an A4 landscape page; the
// figures' columns take what their widest figure needs.
constexpr double kNumberMm = 15, kNameMm = 20;

// A pay record's column as the registers head it (data/payroll/captions.h).
QString moneyTitle(const QString& column) { return data::columnTitle(QStringLiteral("m_money"), column); }

// The employee's number and name, which open every part.
void addEmployeeColumns(TablePart& part)
{
    part.columns.push_back({moneyTitle(QStringLiteral("m_number")), ColumnKind::Text, kNumberMm});
    part.columns.push_back({data::columnTitle(QStringLiteral("t_user"), QStringLiteral("u_name")), ColumnKind::Text, kNameMm});
}

// The heads of N amounts from prefix 1 on ("m_u": m_u1 to m_u9): the registers show the actual
// amounts.
template <std::size_t N>
std::array<QString, N> amountTitles(const char* prefix)
{
    std::array<QString, N> titles;
    for (std::size_t k = 0; k < N; ++k)
        titles[k] = moneyTitle(QLatin1String(prefix) + QString::number(k + 1));
    return titles;
}

// Sums in extended precision, rounded to double once, as the pay totals are. A sum beyond
// what a double holds remembers what was added when it went past (at: the caller's index), so
// that the record can be named.
class Sum {
public:
    void add(double v, std::size_t at)
    {
        m_total += v;
        const bool finite = std::isfinite(double(m_total));
        if (!finite && m_finite)
            m_overflowAt = at;
        m_finite = finite;
    }
    double value() const { return double(m_total); }
    // What was added when the sum went beyond a double; nullopt while it is within.
    std::optional<std::size_t> overflowAt() const
    {
        return m_finite ? std::nullopt : std::optional<std::size_t>(m_overflowAt);
    }

private:
    long double m_total = 0;
    bool m_finite = true;
    std::size_t m_overflowAt = 0;
};

QString orBlank(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("（空白）") : QLatin1Char(' ') + text;
}

// "序號 S1（編號 E001）", as the month's payslips name a record.
QString recordName(const QString& serial, const QString& number)
{
    return QStringLiteral("序號%1（編號%2）").arg(orBlank(serial), orBlank(number));
}

QString recordName(const PayRow& r)
{
    return recordName(r.serial, r.number);
}

[[noreturn]] void beyondDouble(const QString& what)
{
    throw data::DataError(QStringLiteral("%1超出可計算的範圍，無法製表；請先修正這筆薪資紀錄的金額").arg(what));
}

// A sum shown as it is when within a double; otherwise refused, naming what made it go past.
Cell sumCell(const Sum& sum, const QString& where, const QString& column, const std::function<QString(std::size_t)>& added)
{
    if (const auto at = sum.overflowAt())
        beyondDouble(QStringLiteral("%1的%2加總（加上%3時）").arg(where, column, added(*at)));
    return amountCell(sum.value());
}

// A record's own totals are worked out from its items: a sum of huge items can go past too.
void checkTotals(const PayRow& r)
{
    const std::pair<double, const char*> totals[] = {{r.payableTotal, "m_u10"}, {r.deductionTotal, "m_du8"}, {r.net, "m_km"}};
    for (const auto& [value, column] : totals)
        if (!std::isfinite(value))
            beyondDouble(QStringLiteral("薪資紀錄%1的%2").arg(recordName(r), moneyTitle(QString::fromLatin1(column))));
}

// What the table lists that no payslip would show as it is: records without an employee, and
// numbers several employees hold (each once, in the table's order).
void noteRows(ReportTable& t, const std::vector<PayRow>& rows)
{
    for (const PayRow& r : rows) {
        if (r.holders == 0)
            t.withoutEmployee.emplace_back(r.serial, r.number);
        else if (r.holders > 1 && (t.sharedNumbers.empty() || t.sharedNumbers.back().first != r.number))
            t.sharedNumbers.emplace_back(r.number, r.holderNames.isEmpty() ? QStringList{r.name} : r.holderNames);
    }
}

Column amountColumn(const QString& title)
{
    return {title, ColumnKind::Amount};
}

// The totals row of a part: label first, every number column summed as shown above it.
// rowName names a row whose amount takes a sum beyond a double.
std::vector<Cell> totalsOf(const TablePart& part, const QString& label, const std::function<QString(std::size_t)>& rowName)
{
    std::vector<Cell> totals(part.columns.size());
    totals[0] = textCell(label);
    for (std::size_t c = 0; c < part.columns.size(); ++c) {
        if (part.columns[c].kind == ColumnKind::Text)
            continue;
        // Counts as whole numbers, amounts in a sum: an amount need not fit a whole number.
        const bool isCount = part.columns[c].kind == ColumnKind::Count;
        Sum sum;
        long long count = 0;
        for (std::size_t r = 0; r < part.rows.size(); ++r) {
            const Cell& cell = part.rows[r][c];
            if (cell.isNumber && isCount)
                count += (long long)cell.number;
            else if (cell.isNumber)
                sum.add(cell.number, r);
        }
        totals[c] = isCount ? countCell(count) : sumCell(sum, label + QStringLiteral("列"), part.columns[c].title, rowName);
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
    static const std::array<QString, 9> titles = amountTitles<9>("m_u");
    return titles;
}

const std::array<QString, 7>& deductionTitles()
{
    static const std::array<QString, 7> titles = amountTitles<7>("m_du");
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
    const data::Field* holders = q.addField(QStringLiteral("u_holders"), data::FieldKind::Integer);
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
    const data::StoredPeriod period = month == 0 ? data::storedMonths(year, 1, 12) : data::storedMonths(year, month);
    q.setParameter(QStringLiteral("periodstart"), period.from);
    q.setParameter(QStringLiteral("periodend"), period.until);
    q.open();

    std::vector<PayRow> rows;
    rows.reserve(std::size_t(q.presentedCount()));
    bool uncounted = false;
    for (q.first(); !q.eof(); q.next()) {
        PayRow r;
        r.number = number->asString();
        r.numberNull = number->isNull();
        r.name = name->asString();
        // Not counted (the first rows on SQLite): one holder unless none holds it; a shared
        // number is found below.
        r.holders = !holders->isNull() ? int(holders->asInteger()) : name->isNull() ? 0 : 1;
        uncounted = uncounted || holders->isNull();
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

    // Where numbers are shared, every holder's name for the note; the count and the name shown
    // stay those of the rows' own statement.
    if (uncounted || std::any_of(rows.begin(), rows.end(), [](const PayRow& r) { return r.holders > 1; })) {
        data::DataSet shared(QStringLiteral("SharedNumbers"), data::DataSet::Kind::Query);
        shared.setConnectionString(connectionString);
        const data::Field* holder = data::declareColumn(shared, "u_number");
        const data::Field* holderName = data::declareColumn(shared, "u_name");
        shared.setSql(data::storesql::sharedNumbers());
        shared.open();
        std::map<QString, QStringList> names;
        for (shared.first(); !shared.eof(); shared.next())
            names[holder->asString()] << holderName->asString();
        shared.close();
        for (PayRow& r : rows) {
            const auto found = r.holders > 0 ? names.find(r.number) : names.end();
            if (found == names.end())
                continue;
            r.holderNames = found->second;
            r.holders = std::max(r.holders, int(found->second.size()));
        }
    }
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

QStringList tableNotes(const ReportTable& table, int namedAtMost)
{
    QStringList notes;
    if (!table.withoutEmployee.empty()) {
        const int count = int(table.withoutEmployee.size());
        const int named = namedAtMost < 0 ? count : std::min(count, namedAtMost);
        QStringList records;
        for (int i = 0; i < named; ++i)
            records << recordName(table.withoutEmployee[std::size_t(i)].first, table.withoutEmployee[std::size_t(i)].second);
        QString note = QStringLiteral("%1有 %2 筆薪資紀錄找不到員工編號相同的員工，表上姓名空白：%3")
                           .arg(table.caption)
                           .arg(count)
                           .arg(records.join(QStringLiteral("、")));
        if (named < count)
            note += QStringLiteral("，另有 %1 筆").arg(count - named);
        notes << note;
    }
    if (!table.sharedNumbers.empty()) {
        QStringList numbers;
        for (const auto& [number, names] : table.sharedNumbers)
            numbers << QStringLiteral("編號 %1 有 %2 位員工（%3），表上印的是最先建立的「%4」")
                           .arg(number)
                           .arg(names.size())
                           .arg(names.join(QStringLiteral("、")), names.value(0));
        notes << QStringLiteral("員工編號重複：") + numbers.join(QStringLiteral("；"));
    }
    return notes;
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
    t.caption = QStringLiteral("%1 年 %2 月").arg(year).arg(month);
    t.printedOn = QStringLiteral("製表日期：%1").arg(data::formatDateTime(QDateTime(printedOn, QTime(0, 0), Qt::UTC)));
    t.fileBase = registerFileBase(year, month);

    TablePart part;
    part.sheetName = t.title;
    addEmployeeColumns(part);
    for (const QString& title : payableTitles())
        part.columns.push_back(amountColumn(title));
    part.columns.push_back(amountColumn(moneyTitle(QStringLiteral("m_u10"))));
    for (const QString& title : deductionTitles())
        part.columns.push_back(amountColumn(title));
    part.columns.push_back(amountColumn(moneyTitle(QStringLiteral("m_du8"))));
    part.columns.push_back(amountColumn(moneyTitle(QStringLiteral("m_km"))));

    part.rows.reserve(rows.size());
    for (const PayRow& r : rows) {
        checkTotals(r);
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
    part.totals = totalsOf(part, QStringLiteral("合計"),
                           [&](std::size_t row) { return QStringLiteral("薪資紀錄") + recordName(rows[row]); });
    t.parts.push_back(std::move(part));
    noteRows(t, rows);
    return t;
}

ReportTable yearSummary(const std::vector<PayRow>& rows, int year, const QDate& printedOn)
{
    ReportTable t;
    t.title = QStringLiteral("年度薪資彙總");
    t.period = periodHeading(year);
    t.caption = QStringLiteral("%1 年").arg(year);
    t.printedOn = QStringLiteral("製表日期：%1").arg(data::formatDateTime(QDateTime(printedOn, QTime(0, 0), Qt::UTC)));
    t.fileBase = yearFileBase(year);

    struct Employee {
        QString number, name;
        bool numberNull = false;
        long long records = 0;
        std::array<Sum, 9> payable;
        std::array<Sum, 7> deductions;
        Sum payableTotal, deductionTotal, net;
        std::array<Sum, 12> netByMonth;
        std::array<bool, 12> hasMonth{};
    };
    // The rows come in employee-number order: one entry per number, in that order.
    // A null number and an empty one are two: null sorts first.
    std::vector<Employee> employees;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PayRow& r = rows[i];
        checkTotals(r);
        if (employees.empty() || employees.back().number != r.number || employees.back().numberNull != r.numberNull)
            employees.push_back({r.number, r.name, r.numberNull, 0, {}, {}, {}, {}, {}, {}, {}});
        Employee& e = employees.back();
        ++e.records;
        for (std::size_t k = 0; k < 9; ++k)
            e.payable[k].add(r.payable[k].value_or(0), i);
        for (std::size_t k = 0; k < 7; ++k)
            e.deductions[k].add(r.deductions[k].value_or(0), i);
        e.payableTotal.add(r.payableTotal, i);
        e.deductionTotal.add(r.deductionTotal, i);
        e.net.add(r.net, i);
        if (r.month >= 1 && r.month <= 12) {
            e.netByMonth[std::size_t(r.month - 1)].add(r.net, i);
            e.hasMonth[std::size_t(r.month - 1)] = true;
        }
    }

    TablePart byEmployee;
    byEmployee.title = QStringLiteral("各員工全年合計");
    byEmployee.sheetName = t.title;
    addEmployeeColumns(byEmployee);
    byEmployee.columns.push_back({QStringLiteral("筆數"), ColumnKind::Count});
    for (const QString& title : payableTitles())
        byEmployee.columns.push_back(amountColumn(title));
    for (const QString& title : deductionTitles())
        byEmployee.columns.push_back(amountColumn(title));
    for (const char* total : {"m_u10", "m_du8", "m_km"})
        byEmployee.columns.push_back(amountColumn(moneyTitle(QString::fromLatin1(total))));

    TablePart byMonth;
    byMonth.title = QStringLiteral("各員工每月實支金額");
    byMonth.sheetName = QStringLiteral("每月實支金額");
    addEmployeeColumns(byMonth);
    for (int m = 1; m <= 12; ++m)
        byMonth.columns.push_back(amountColumn(monthTitle(m)));

    const auto record = [&](std::size_t i) { return QStringLiteral("薪資紀錄") + recordName(rows[i]); };
    for (const Employee& e : employees) {
        const QString where = QStringLiteral("員工編號%1 全年").arg(orBlank(e.number));
        const auto& columns = byEmployee.columns;
        std::vector<Cell> cells{textCell(e.number), textCell(e.name), countCell(e.records)};
        for (const Sum& s : e.payable)
            cells.push_back(sumCell(s, where, columns[cells.size()].title, record));
        for (const Sum& s : e.deductions)
            cells.push_back(sumCell(s, where, columns[cells.size()].title, record));
        for (const Sum* s : {&e.payableTotal, &e.deductionTotal, &e.net})
            cells.push_back(sumCell(*s, where, columns[cells.size()].title, record));
        byEmployee.rows.push_back(std::move(cells));

        std::vector<Cell> months{textCell(e.number), textCell(e.name)};
        for (std::size_t m = 0; m < 12; ++m)
            months.push_back(e.hasMonth[m] ? sumCell(e.netByMonth[m], QStringLiteral("員工編號%1").arg(orBlank(e.number)),
                                                     monthTitle(int(m) + 1) + QStringLiteral("實支金額"), record)
                                           : Cell{});
        byMonth.rows.push_back(std::move(months));
    }
    const auto employee = [&](std::size_t i) { return QStringLiteral("員工編號%1 的全年合計").arg(orBlank(employees[i].number)); };
    byEmployee.totals = totalsOf(byEmployee, QStringLiteral("合計"), employee);
    byMonth.totals = totalsOf(byMonth, QStringLiteral("合計"), employee);
    t.parts.push_back(std::move(byEmployee));
    t.parts.push_back(std::move(byMonth));
    noteRows(t, rows);
    return t;
}

} // namespace reports
