#include "data/store/tables.h"
#include <QStringList>
#include <array>

namespace data {
namespace {

const std::array<ColumnDef, 10> kUser = {{
    {"u_sn", FieldKind::AutoInc, 0},
    {"u_name", FieldKind::WideText, 10},
    {"u_number", FieldKind::WideText, 10},
    {"u_title", FieldKind::WideText, 14},
    {"u_lv", FieldKind::WideText, 20},
    {"u_class", FieldKind::WideText, 20},
    {"u_indate", FieldKind::DateTime, 0},
    {"u_add1", FieldKind::Double, 0},
    {"u_add2", FieldKind::Double, 0},
    {"u_add3", FieldKind::Double, 0},
}};

const std::array<ColumnDef, 39> kMoney = {{
    {"m_date", FieldKind::DateTime, 0},
    {"m_number", FieldKind::WideText, 10},
    {"m_sn", FieldKind::WideText, 9},
    {"m_i1", FieldKind::Double, 0}, {"m_i2", FieldKind::Double, 0}, {"m_i3", FieldKind::Double, 0},
    {"m_i4", FieldKind::Double, 0}, {"m_i5", FieldKind::Double, 0}, {"m_i6", FieldKind::Double, 0},
    {"m_i7", FieldKind::Double, 0}, {"m_i8", FieldKind::Double, 0}, {"m_i9", FieldKind::Double, 0},
    {"m_u1", FieldKind::Double, 0}, {"m_u2", FieldKind::Double, 0}, {"m_u3", FieldKind::Double, 0},
    {"m_u4", FieldKind::Double, 0}, {"m_u5", FieldKind::Double, 0}, {"m_u6", FieldKind::Double, 0},
    {"m_u7", FieldKind::Double, 0}, {"m_u8", FieldKind::Double, 0}, {"m_u9", FieldKind::Double, 0},
    {"m_di1", FieldKind::Double, 0}, {"m_di2", FieldKind::Double, 0}, {"m_di3", FieldKind::Double, 0},
    {"m_di4", FieldKind::Double, 0}, {"m_di5", FieldKind::Double, 0}, {"m_di6", FieldKind::Double, 0},
    {"m_di7", FieldKind::Double, 0},
    {"m_du1", FieldKind::Double, 0}, {"m_du2", FieldKind::Double, 0}, {"m_du3", FieldKind::Double, 0},
    {"m_du4", FieldKind::Double, 0}, {"m_du5", FieldKind::Double, 0}, {"m_du6", FieldKind::Double, 0},
    {"m_du7", FieldKind::Double, 0},
    {"m_note", FieldKind::WideText, 50},
    {"m_day", FieldKind::Integer, 0},
    {"m_offday", FieldKind::Integer, 0},
    {"m_freeday", FieldKind::Integer, 0},
}};

// Texts of no fixed size: the values kept are any stored value written out.
const std::array<ColumnDef, 11> kChanges = {{
    {"q_sn", FieldKind::AutoInc, 0},
    {"q_when", FieldKind::DateTime, 0},
    {"q_desk", FieldKind::WideText, 0},
    {"q_table", FieldKind::WideText, 0},
    {"q_action", FieldKind::WideText, 0},
    {"q_number", FieldKind::WideText, 0},
    {"q_serial", FieldKind::WideText, 0},
    {"q_key", FieldKind::Integer, 0},
    {"q_column", FieldKind::WideText, 0},
    {"q_old", FieldKind::WideText, 0},
    {"q_new", FieldKind::WideText, 0},
}};

// A figure of a scheme's table as the rates CSV has it; the date the table takes effect.
const std::array<ColumnDef, 6> kRates = {{
    {"r_sn", FieldKind::AutoInc, 0},
    {"r_scheme", FieldKind::WideText, 0},
    {"r_effective", FieldKind::DateTime, 0},
    {"r_kind", FieldKind::WideText, 0},
    {"r_key", FieldKind::WideText, 0},
    {"r_value", FieldKind::WideText, 0},
}};

// An employee's insurance data from a month on (its first day): each scheme 1 or 0, the
// amounts in whole dollars, the voluntary pension rate in percent.
const std::array<ColumnDef, 13> kInsured = {{
    {"i_sn", FieldKind::AutoInc, 0},
    {"i_number", FieldKind::WideText, 10},
    {"i_from", FieldKind::DateTime, 0},
    {"i_labour", FieldKind::Integer, 0},
    {"i_employment", FieldKind::Integer, 0},
    {"i_occupational", FieldKind::Integer, 0},
    {"i_labour_salary", FieldKind::Integer, 0},
    {"i_health", FieldKind::Integer, 0},
    {"i_health_amount", FieldKind::Integer, 0},
    {"i_dependants", FieldKind::Integer, 0},
    {"i_pension", FieldKind::Integer, 0},
    {"i_pension_wage", FieldKind::Integer, 0},
    {"i_voluntary", FieldKind::Double, 0},
}};

// A run of the month (monthrun.h): who made it, when, for which month from which, how many
// records, and when it was undone (null while it stands).
const std::array<ColumnDef, 7> kRuns = {{
    {"q_run", FieldKind::AutoInc, 0},
    {"q_when", FieldKind::DateTime, 0},
    {"q_desk", FieldKind::WideText, 0},
    {"q_month", FieldKind::WideText, 0},
    {"q_from", FieldKind::WideText, 0},
    {"q_count", FieldKind::Integer, 0},
    {"q_undone", FieldKind::DateTime, 0},
}};

// One row for each pay record a run made: its key (rowid) and what named it then.
const std::array<ColumnDef, 4> kRunRecords = {{
    {"q_run", FieldKind::Integer, 0},
    {"q_key", FieldKind::Integer, 0},
    {"q_number", FieldKind::WideText, 0},
    {"q_serial", FieldKind::WideText, 0},
}};

// The marking of the pay items: q_item the approved amount's column (m_i1...m_di7), q_fixed 1
// when the run sets the actual amount to it.
const std::array<ColumnDef, 2> kFixedItems = {{
    {"q_item", FieldKind::WideText, 0},
    {"q_fixed", FieldKind::Integer, 0},
}};

} // namespace

std::span<const ColumnDef> runColumns() { return kRuns; }
std::span<const ColumnDef> runRecordColumns() { return kRunRecords; }
std::span<const ColumnDef> fixedItemColumns() { return kFixedItems; }

std::span<const OwnTable> ownTables()
{
    static const OwnTable tables[] = {
        {"q_changes", changeColumns},
        {"q_rates", rateColumns},
        {"q_insured", insuredColumns},
        {"q_runs", runColumns},
        {"q_runrecords", runRecordColumns},
        {"q_fixeditems", fixedItemColumns},
    };
    return tables;
}

std::span<const ColumnDef> userColumns() { return kUser; }
std::span<const ColumnDef> moneyColumns() { return kMoney; }
std::span<const ColumnDef> changeColumns() { return kChanges; }
std::span<const ColumnDef> rateColumns() { return kRates; }
std::span<const ColumnDef> insuredColumns() { return kInsured; }

// They speed up the link, the serial search and the payslip join.
QStringList sqliteIndexSql()
{
    return {QStringLiteral("CREATE INDEX m_money_number ON m_money (m_number)"),
            QStringLiteral("CREATE INDEX m_money_sn ON m_money (m_sn)"),
            // A month's reports would otherwise read every pay record of every year.
            QStringLiteral("CREATE INDEX m_money_date ON m_money (m_date)")};
}

QString sqlType(const ColumnDef& column)
{
    switch (column.kind) {
    case FieldKind::WideText:
        return column.size > 0 ? QStringLiteral("NVARCHAR(%1)").arg(column.size) : QStringLiteral("TEXT");
    case FieldKind::Double: return QStringLiteral("DOUBLE");
    case FieldKind::Integer: return QStringLiteral("INTEGER");
    case FieldKind::DateTime: return QStringLiteral("DATETIME");
    case FieldKind::AutoInc: return QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
    }
    return {};
}

QString createTableSql(const QString& table, std::span<const ColumnDef> columns, bool ifNotExists)
{
    QStringList parts;
    for (const auto& c : columns)
        parts << QStringLiteral("%1 %2").arg(QLatin1String(c.name), sqlType(c));
    return QStringLiteral("CREATE TABLE %1%2 (%3)")
        .arg(ifNotExists ? QStringLiteral("IF NOT EXISTS ") : QString(), table, parts.join(QStringLiteral(", ")));
}

QString serverSqlType(const ColumnDef& column)
{
    switch (column.kind) {
    case FieldKind::WideText:
        return column.size > 0 ? QStringLiteral("varchar(%1) COLLATE \"C\"").arg(column.size) : QStringLiteral("text COLLATE \"C\"");
    case FieldKind::Double: return QStringLiteral("double precision");
    case FieldKind::Integer: return QStringLiteral("integer");
    case FieldKind::DateTime: return QStringLiteral("timestamp(0)");
    case FieldKind::AutoInc: return QStringLiteral("integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
    }
    return {};
}

QString serverCreateTableSql(const QString& table, std::span<const ColumnDef> columns)
{
    QStringList parts;
    bool keyed = false;
    for (const auto& c : columns) {
        parts << QStringLiteral("%1 %2").arg(QLatin1String(c.name), serverSqlType(c));
        keyed = keyed || c.kind == FieldKind::AutoInc;
    }
    if (!keyed)
        parts << QStringLiteral("%1 bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY").arg(QLatin1String(kServerRowKey));
    return QStringLiteral("CREATE TABLE %1 (%2)").arg(table, parts.join(QStringLiteral(", ")));
}

QString serverRowKey(const QString& table)
{
    const auto is = [&](const char* name) { return table.compare(QLatin1String(name), Qt::CaseInsensitive) == 0; };
    std::span<const ColumnDef> columns = is("t_user") ? userColumns() : is("m_money") ? moneyColumns() : std::span<const ColumnDef>();
    for (const OwnTable& own : ownTables())
        if (is(own.name))
            columns = own.columns();
    for (const auto& c : columns)
        if (c.kind == FieldKind::AutoInc)
            return QString::fromLatin1(c.name);
    return QString::fromLatin1(kServerRowKey);
}

} // namespace data
