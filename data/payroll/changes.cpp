#include "data/payroll/changes.h"

#include "data/store/tables.h"
#include "data/values/errors.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSysInfo>
#include <algorithm>
#include <charconv>
#include <pwd.h>
#include <unistd.h>

namespace data {
namespace {

bool g_record = true;

const QString kUser = QStringLiteral("t_user");
const QString kMoney = QStringLiteral("m_money");

bool isTable(const QString& table, const QString& name) { return table.compare(name, Qt::CaseInsensitive) == 0; }

QString numberColumnOf(const QString& table)
{
    if (isTable(table, kUser))
        return QStringLiteral("u_number");
    if (isTable(table, kMoney))
        return QStringLiteral("m_number");
    if (isTable(table, QStringLiteral("q_insured")))
        return QStringLiteral("i_number");
    return {};
}

// Whether two stored values differ as stored: null only equals null, numbers compare by
// value (an integer stored where a double was read is the same amount), texts exactly.
bool sameStored(const QVariant& a, const QVariant& b)
{
    if (!a.isValid() || !b.isValid())
        return a.isValid() == b.isValid();
    const auto isNumber = [](const QVariant& v) {
        return v.typeId() == QMetaType::Double || v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int;
    };
    if (isNumber(a) != isNumber(b))
        return false;
    if (isNumber(a)) {
        if (a.typeId() == QMetaType::Double || b.typeId() == QMetaType::Double) {
            // 0 and -0 are the same amount (SQLite keeps no sign of a zero).
            return a.toDouble() == b.toDouble();
        }
        return a.toLongLong() == b.toLongLong();
    }
    return a.toString() == b.toString();
}

int indexOf(const QStringList& columns, const QString& name)
{
    for (int i = 0; i < columns.size(); ++i)
        if (columns[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QVariant cellOf(const QStringList& columns, const std::vector<QVariant>& cells, const QString& name)
{
    const int i = name.isEmpty() ? -1 : indexOf(columns, name);
    return i >= 0 && size_t(i) < cells.size() ? cells[size_t(i)] : QVariant();
}

} // namespace

bool recordsChanges(const QString& table) { return !numberColumnOf(table).isEmpty(); }

QString serialColumnOf(const QString& table) { return isTable(table, kMoney) ? QStringLiteral("m_sn") : QString(); }

QVariant changeText(const QVariant& stored)
{
    switch (stored.typeId()) {
    case QMetaType::UnknownType: return {};
    case QMetaType::Double: {
        char buf[32];
        const auto r = std::to_chars(buf, buf + sizeof buf, stored.toDouble());
        return QString::fromLatin1(buf, int(r.ptr - buf));
    }
    case QMetaType::Int:
    case QMetaType::LongLong: return QString::number(stored.toLongLong());
    default: return stored.toString();
    }
}

QString deskName()
{
    static const QString desk = [] {
        // The effective user, as the file is written by it; never the environment's claim.
        const passwd* pw = ::getpwuid(::geteuid());
        const QString login = pw && pw->pw_name ? QString::fromLocal8Bit(pw->pw_name) : QString::number(::geteuid());
        return login + QLatin1Char('@') + QSysInfo::machineHostName();
    }();
    return desk;
}

QString deskName(const StoreConnection& store)
{
    // Every desk may run as the same login on a server (root@vm): the role tells the clerks apart.
    const QString role = store.role();
    return role.isEmpty() ? deskName() : deskName() + QStringLiteral("（角色 %1）").arg(role);
}

std::vector<std::vector<ColumnValue>> changeRows(const StoreConnection& store, const QString& table, ChangeAction action,
                                                qint64 key, const QStringList& columns, const std::vector<QVariant>& before,
                                                const std::vector<QVariant>& after)
{
    std::vector<std::vector<ColumnValue>> rows;
    if (!testing::recordChangesOn())
        return rows;
    const auto& row = action == ChangeAction::Delete ? before : after;
    const QVariant number = cellOf(columns, row, numberColumnOf(table));
    const QVariant serial = cellOf(columns, row, serialColumnOf(table));
    static const QString kAction[] = {QStringLiteral("insert"), QStringLiteral("update"), QStringLiteral("delete")};
    const QString when = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString tableName = table.toLower();
    const QString desk = deskName(store);
    // A delete of a row that held no value still says so: the history of its key ends there.
    const bool heldNone = action == ChangeAction::Delete && std::none_of(before.begin(), before.end(), [](const QVariant& v) { return v.isValid(); });
    for (int c = 0; c < columns.size(); ++c) {
        const QVariant old = size_t(c) < before.size() ? before[size_t(c)] : QVariant();
        const QVariant now = size_t(c) < after.size() ? after[size_t(c)] : QVariant();
        if (action == ChangeAction::Insert && !now.isValid())
            continue;
        if (action == ChangeAction::Delete && !old.isValid() && !(heldNone && c == 0))
            continue;
        if (action == ChangeAction::Update && sameStored(old, now))
            continue;
        rows.push_back({
            {QStringLiteral("q_when"), when},
            {QStringLiteral("q_desk"), desk},
            {QStringLiteral("q_table"), tableName},
            {QStringLiteral("q_action"), kAction[int(action)]},
            {QStringLiteral("q_number"), changeText(number)},
            {QStringLiteral("q_serial"), changeText(serial)},
            {QStringLiteral("q_key"), key},
            {QStringLiteral("q_column"), columns[c].toLower()},
            {QStringLiteral("q_old"), action == ChangeAction::Insert ? QVariant() : changeText(old)},
            {QStringLiteral("q_new"), action == ChangeAction::Delete ? QVariant() : changeText(now)},
        });
    }
    return rows;
}

void recordChange(StoreConnection& store, const QString& table, ChangeAction action, qint64 key,
                  const QStringList& columns, const std::vector<QVariant>& before, const std::vector<QVariant>& after)
{
    for (const auto& row : changeRows(store, table, action, key, columns, before, after))
        store.insertRow(QLatin1String(kChangeTable), row);
}

std::vector<ChangeEntry> readChanges(StoreConnection& store, const ChangeFilter& filter)
{
    QString sql = QStringLiteral("SELECT q_sn, q_when, q_desk, q_table, q_action, q_number, q_serial, q_key, q_column, q_old, q_new "
                                 "FROM q_changes WHERE 1=1");
    std::vector<std::pair<QString, QString>> params;
    if (!filter.table.isEmpty()) {
        sql += QStringLiteral(" AND q_table = :table");
        params.emplace_back(QStringLiteral("table"), filter.table.toLower());
    }
    if (filter.key != 0) {
        // A pay record's key is SQLite's rowid, which a new row takes again after the last row was
        // deleted: the rows up to that delete are the deleted record's. Read here rather than
        // prevented at the insert, so files that hold such keys already read right.
        sql += QStringLiteral(" AND q_key = :key AND q_sn > coalesce((SELECT max(d.q_sn) FROM q_changes d WHERE d.q_key = :key"
                              " AND d.q_action = 'delete'%1), 0)")
                   .arg(filter.table.isEmpty() ? QString() : QStringLiteral(" AND d.q_table = :table"));
        params.emplace_back(QStringLiteral("key"), QString::number(filter.key));
    }
    if (!filter.employee.isEmpty()) {
        sql += QStringLiteral(" AND (q_number = :employee OR (q_column IN ('u_number', 'm_number') AND q_old = :employee))");
        params.emplace_back(QStringLiteral("employee"), filter.employee);
    }
    if (!filter.serial.isEmpty()) {
        sql += QStringLiteral(" AND (q_serial = :serial OR (q_column = 'm_sn' AND q_old = :serial))");
        params.emplace_back(QStringLiteral("serial"), filter.serial);
    }
    if (!filter.since.isEmpty()) {
        sql += QStringLiteral(" AND q_when >= :since");
        params.emplace_back(QStringLiteral("since"), filter.since);
    }
    sql += QStringLiteral(" ORDER BY q_sn DESC");

    std::vector<ChangeEntry> out;
    const auto text = [](const RawValue& v) {
        switch (v.type) {
        case RawValue::Null: return QVariant();
        case RawValue::Integer: return QVariant(QString::number(v.i));
        case RawValue::Real: return changeText(v.d);
        case RawValue::Text: return QVariant(QString::fromUtf8(v.text, v.size));
        case RawValue::Blob: break;
        }
        return QVariant(QString());
    };
    struct Sink : ResultSink {
        std::function<void(const RawValue*)> take;
        void columns(const std::vector<StoreColumn>&) override {}
        void row(qint64, const RawValue* v) override { take(v); }
    } sink;
    sink.take = [&](const RawValue* v) {
        ChangeEntry e;
        e.sn = v[0].i;
        e.when = text(v[1]).toString();
        e.desk = text(v[2]).toString();
        e.table = text(v[3]).toString();
        e.action = text(v[4]).toString();
        e.number = text(v[5]).toString();
        e.serial = text(v[6]);
        e.key = v[7].type == RawValue::Integer ? v[7].i : text(v[7]).toLongLong();
        e.column = text(v[8]).toString();
        e.oldValue = text(v[9]);
        e.newValue = text(v[10]);
        out.push_back(std::move(e));
    };
    try {
        store.runQuery(sql, params, sink);
    } catch (const StoreError& e) {
        // A file never saved since the record began has no table: it has no changes either.
        if (e.message().contains(QLatin1String("q_changes")) && out.empty())
            return {};
        throw;
    }
    return out;
}

QString shortCaption(const QString& table, const QString& column)
{
    QString caption = columnCaption(table, column).remove(QLatin1Char(' '));
    // A pay amount's two columns share their row's label; the payslip's column heads tell them apart.
    if (isTable(table, kMoney) && caption != column) {
        static const QRegularExpression approved(QStringLiteral("^m_d?i[1-9]$")), actual(QStringLiteral("^m_d?u[1-9]$"));
        const QString name = column.toLower();
        if (approved.match(name).hasMatch())
            caption += QStringLiteral("（核定金額）");
        else if (actual.match(name).hasMatch())
            caption += QStringLiteral("（實支金額）");
    }
    return caption;
}

QString actionName(const QString& action)
{
    if (action == QLatin1String("insert"))
        return QStringLiteral("新增");
    if (action == QLatin1String("update"))
        return QStringLiteral("修改");
    if (action == QLatin1String("delete"))
        return QStringLiteral("刪除");
    return action;
}

namespace {

class PayrollChangeHook final : public ChangeHook {
public:
    bool records(const QString& table) const override { return recordsChanges(table) && testing::recordChangesOn(); }
    QString serialColumn(const QString& table) const override { return serialColumnOf(table); }
    void prepare(StoreConnection& store) const override { store.ensureTable(QLatin1String(kChangeTable), changeColumns()); }
    QString table() const override { return QLatin1String(kChangeTable); }
    std::vector<std::vector<ColumnValue>> rows(const StoreConnection& store, const QString& table, ChangeAction action, qint64 key,
                                               const QStringList& columns, const std::vector<QVariant>& before,
                                               const std::vector<QVariant>& after) const override
    {
        return changeRows(store, table, action, key, columns, before, after);
    }
    void record(StoreConnection& store, const QString& table, ChangeAction action, qint64 key, const QStringList& columns,
                const std::vector<QVariant>& before, const std::vector<QVariant>& after) const override
    {
        recordChange(store, table, action, key, columns, before, after);
    }
};

} // namespace

const ChangeHook& payrollChangeHook()
{
    static const PayrollChangeHook hook;
    return hook;
}

void recordPayrollChanges() { setChangeHook(&payrollChangeHook()); }

namespace testing {
void setRecordChanges(bool on) { g_record = on; }
bool recordChangesOn() { return g_record; }
} // namespace testing

} // namespace data
