#pragma once
// What the payroll register and the year's summary must show, worked out in the test from the
// stored rows themselves (read with SQLite, not through the data layer): the records of the
// period in payslip order, each employee's name, and every total summed in extended precision
// and rounded to double once. Amounts are shown in the payslip's general number format.
#include "data/values/fieldkind.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <sqlite3.h>
#include <vector>

namespace expect {

struct Stored {
    qint64 rowid = 0;
    std::optional<QString> number, serial;
    QString date; // stored text
    std::array<std::optional<double>, 9> u;
    std::array<std::optional<double>, 7> du;
};

// A cell as the report must show it: its text and, for amounts and counts, the value.
struct Cell {
    QString text;
    std::optional<double> value;
};
using Row = std::vector<Cell>;

struct Table {
    std::vector<Row> rows;
    Row totals;
};

inline std::optional<double> doubleAt(sqlite3_stmt* st, int column)
{
    if (sqlite3_column_type(st, column) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_double(st, column);
}

inline std::optional<QString> textAt(sqlite3_stmt* st, int column)
{
    if (sqlite3_column_type(st, column) == SQLITE_NULL)
        return std::nullopt;
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, column)));
}

struct Stores {
    std::vector<Stored> pay;
    std::vector<std::pair<QString, QString>> employees; // u_number, u_name in rowid order
};

inline Stores readStored(const QString& file)
{
    Stores s;
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT rowid, m_number, m_sn, m_date, m_u1, m_u2, m_u3, m_u4, m_u5, m_u6, m_u7, m_u8, m_u9, "
                       "m_du1, m_du2, m_du3, m_du4, m_du5, m_du6, m_du7 FROM m_money",
                       -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
        Stored r;
        r.rowid = sqlite3_column_int64(st, 0);
        r.number = textAt(st, 1);
        r.serial = textAt(st, 2);
        r.date = textAt(st, 3).value_or(QString());
        for (int k = 0; k < 9; ++k)
            r.u[std::size_t(k)] = doubleAt(st, 4 + k);
        for (int k = 0; k < 7; ++k)
            r.du[std::size_t(k)] = doubleAt(st, 13 + k);
        s.pay.push_back(r);
    }
    sqlite3_finalize(st);
    sqlite3_prepare_v2(db, "SELECT u_number, u_name FROM t_user ORDER BY rowid", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
        s.employees.emplace_back(textAt(st, 0).value_or(QString()), textAt(st, 1).value_or(QString()));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return s;
}

inline Cell text(const QString& t) { return {t, std::nullopt}; }
inline Cell amount(double v) { return {data::formatDouble(v), v}; }
inline Cell optionalAmount(const std::optional<double>& v) { return v ? amount(*v) : Cell{}; }

// The name of the first employee (by rowid) holding the number; empty when none does.
inline QString nameOf(const Stores& s, const std::optional<QString>& number)
{
    if (!number)
        return {};
    for (const auto& [n, name] : s.employees)
        if (n == *number)
            return name;
    return {};
}

// The period's records in payslip order: employee number (null first), serial (null as
// empty), then as stored. prefix: "2026-01-" or "2026-".
inline std::vector<Stored> recordsOf(const Stores& s, const QString& prefix)
{
    std::vector<Stored> out;
    for (const Stored& r : s.pay)
        if (r.date.startsWith(prefix))
            out.push_back(r);
    std::sort(out.begin(), out.end(), [](const Stored& a, const Stored& b) {
        if (a.number.has_value() != b.number.has_value())
            return !a.number.has_value();
        const QString an = a.number.value_or(QString()), bn = b.number.value_or(QString());
        if (an != bn)
            return an < bn;
        const QString as = a.serial.value_or(QString()), bs = b.serial.value_or(QString());
        if (as != bs)
            return as < bs;
        return a.rowid < b.rowid;
    });
    return out;
}

struct Totals {
    double payable, deductions, net;
};

inline Totals totalsOf(const Stored& r)
{
    long double u = 0, du = 0;
    for (const auto& v : r.u)
        u += v.value_or(0);
    for (const auto& v : r.du)
        du += v.value_or(0);
    const double payable = double(u), deductions = double(du);
    return {payable, deductions, double(static_cast<long double>(payable) - deductions)};
}

// The totals row: a label, then each number column's shown values summed in extended precision.
inline Row totalsRow(const std::vector<Row>& rows, std::size_t columns, std::size_t firstNumber, bool countColumn)
{
    Row totals(columns);
    totals[0] = text(QStringLiteral("合計"));
    for (std::size_t c = firstNumber; c < columns; ++c) {
        long double sum = 0;
        for (const Row& r : rows)
            sum += r[c].value.value_or(0);
        totals[c] = countColumn && c == firstNumber ? Cell{QString::number(qint64(sum)), double(sum)} : amount(double(sum));
    }
    return totals;
}

inline Table registerOf(const Stores& s, int year, int month)
{
    Table t;
    const QString prefix = QStringLiteral("%1-%2-").arg(year, 4, 10, QLatin1Char('0')).arg(month, 2, 10, QLatin1Char('0'));
    for (const Stored& r : recordsOf(s, prefix)) {
        Row row{text(r.number.value_or(QString())), text(nameOf(s, r.number))};
        const Totals tot = totalsOf(r);
        for (const auto& v : r.u)
            row.push_back(optionalAmount(v));
        row.push_back(amount(tot.payable));
        for (const auto& v : r.du)
            row.push_back(optionalAmount(v));
        row.push_back(amount(tot.deductions));
        row.push_back(amount(tot.net));
        t.rows.push_back(row);
    }
    t.totals = totalsRow(t.rows, 21, 2, false);
    return t;
}

// The year: per employee number, records counted, every item and total summed; and the net
// of each month (blank where the employee has no record that month).
inline std::pair<Table, Table> yearOf(const Stores& s, int year)
{
    const QString prefix = QStringLiteral("%1-").arg(year, 4, 10, QLatin1Char('0'));
    struct Sums {
        std::optional<QString> number;
        qint64 count = 0;
        std::array<long double, 9> u{};
        std::array<long double, 7> du{};
        long double payable = 0, deductions = 0, net = 0;
        std::array<std::optional<long double>, 12> months;
    };
    std::vector<Sums> employees;
    for (const Stored& r : recordsOf(s, prefix)) {
        if (employees.empty() || employees.back().number != r.number)
            employees.push_back({r.number, 0, {}, {}, 0, 0, 0, {}});
        Sums& e = employees.back();
        ++e.count;
        for (std::size_t k = 0; k < 9; ++k)
            e.u[k] += r.u[k].value_or(0);
        for (std::size_t k = 0; k < 7; ++k)
            e.du[k] += r.du[k].value_or(0);
        const Totals tot = totalsOf(r);
        e.payable += tot.payable;
        e.deductions += tot.deductions;
        e.net += tot.net;
        auto& month = e.months[std::size_t(r.date.mid(5, 2).toInt() - 1)];
        month = month.value_or(0) + tot.net;
    }
    Table byEmployee, byMonth;
    for (const Sums& e : employees) {
        Row row{text(e.number.value_or(QString())), text(nameOf(s, e.number)), Cell{QString::number(e.count), double(e.count)}};
        for (long double v : e.u)
            row.push_back(amount(double(v)));
        for (long double v : e.du)
            row.push_back(amount(double(v)));
        row.push_back(amount(double(e.payable)));
        row.push_back(amount(double(e.deductions)));
        row.push_back(amount(double(e.net)));
        byEmployee.rows.push_back(row);
        Row months{text(e.number.value_or(QString())), text(nameOf(s, e.number))};
        for (const auto& m : e.months)
            months.push_back(m ? amount(double(*m)) : Cell{});
        byMonth.rows.push_back(months);
    }
    byEmployee.totals = totalsRow(byEmployee.rows, 22, 2, true);
    byMonth.totals = totalsRow(byMonth.rows, 14, 2, false);
    return {byEmployee, byMonth};
}

} // namespace expect
