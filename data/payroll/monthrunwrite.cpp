// The run's writes: making the ticked records in one transaction, and taking a run back.
#include "data/payroll/changes.h"
#include "data/payroll/monthrun.h"
#include "data/payroll/monthrun_p.h"

#include "data/store/tables.h"
#include "data/values/errors.h"
#include "data/values/fieldkind.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <algorithm>

namespace data {
namespace {

const QString kMoney = QStringLiteral("m_money");

QString now() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

QStringList moneyColumnNames()
{
    QStringList names;
    for (const ColumnDef& c : moneyColumns())
        names << QLatin1String(c.name);
    return names;
}

// The pay record's cells in moneyColumns() order.
std::vector<QVariant> cellsOf(const RunRow& r)
{
    const QStringList names = moneyColumnNames();
    std::vector<QVariant> cells(size_t(names.size()));
    const auto set = [&](const char* column, const QVariant& v) { cells[size_t(names.indexOf(QLatin1String(column)))] = v; };
    set("m_date", run::stored(r.date));
    set("m_number", r.number);
    set("m_sn", r.serial);
    const auto items = payItems();
    for (size_t i = 0; i < size_t(kPayItemCount); ++i) {
        set(items[i].approved, r.approved[i]);
        set(items[i].actual, r.actual[i]);
    }
    return cells;
}

// Serialises runs of one month on a server until the transaction ends: the second clerk's run
// reads the month after the first's is stored. SQLite's BEGIN IMMEDIATE does as much for a file.
void lockMonth(StoreConnection& store, const QDate& month)
{
    if (store.dialect() != StoreDialect::Server)
        return;
    run::query(store, QStringLiteral("SELECT pg_advisory_xact_lock(hashtext(:key))::text"),
               {{QStringLiteral("key"), QStringLiteral("quorvel new-month ") + monthText(month)}}, [](const RawValue*) {});
}

} // namespace

MadeRun makeMonthRun(StoreConnection& store, const MonthRunPlan& plan)
{
    std::vector<const RunRow*> ticked;
    for (const RunRow& r : plan.rows)
        if (r.ticked && r.tickable())
            ticked.push_back(&r);
    if (ticked.empty())
        throw DataError(QStringLiteral("沒有需要開立的員工"));
    if (!plan.serialProblem.isEmpty())
        throw DataError(plan.serialProblem);
    for (const RunRow* r : ticked)
        if (r->serial.isEmpty())
            throw DataError(QStringLiteral("員工編號 %1 沒有薪資編號；請輸入第一個薪資編號").arg(r->number));
    run::ensureTables(store);

    const QStringList columns = moneyColumnNames();
    MadeRun out;
    store.transaction([&] {
        out = MadeRun();
        lockMonth(store, plan.month);
        // Read again inside: another desk may have run the month since the list was read.
        QSet<QString> made;
        run::query(store, QStringLiteral("SELECT m_number FROM m_money WHERE m_date >= :lo AND m_date < :hi"), run::monthRange(plan.month),
                   [&](const RawValue* v) { made.insert(run::text(v[0])); });
        QStringList serials;
        std::vector<const RunRow*> rows;
        for (const RunRow* r : ticked) {
            if (made.contains(r->number)) {
                out.madeMeanwhile << r->number;
                continue;
            }
            rows.push_back(r);
            serials << r->serial;
        }
        if (rows.empty())
            return;
        const auto [lo, hi] = std::minmax_element(serials.begin(), serials.end());
        QStringList clashes;
        run::query(store, QStringLiteral("SELECT DISTINCT m_sn FROM m_money WHERE m_sn >= :lo AND m_sn <= :hi"),
                   {{QStringLiteral("lo"), *lo}, {QStringLiteral("hi"), *hi}}, [&](const RawValue* v) {
                       if (serials.contains(run::text(v[0])))
                           clashes << run::text(v[0]);
                   });
        if (!clashes.isEmpty())
            throw DataError(QStringLiteral("薪資編號 %1 已有薪資紀錄使用（另一個座位剛存入）；沒有開立任何紀錄，請重新開立")
                                .arg(clashes.join(QStringLiteral("、"))));

        out.run = store.insertRow(QStringLiteral("q_runs"), {{QStringLiteral("q_when"), now()},
                                                           {QStringLiteral("q_desk"), deskName(store)},
                                                           {QStringLiteral("q_month"), monthText(plan.month)},
                                                           {QStringLiteral("q_from"), monthText(plan.from)},
                                                           {QStringLiteral("q_count"), qint64(rows.size())}});
        for (const RunRow* r : rows) {
            const std::vector<QVariant> cells = cellsOf(*r);
            std::vector<ColumnValue> values;
            for (size_t c = 0; c < cells.size(); ++c)
                if (cells[c].isValid())
                    values.push_back({columns[int(c)], cells[c]});
            const qint64 key = store.insertRow(kMoney, values);
            recordChange(store, kMoney, ChangeAction::Insert, key, columns, {}, cells);
            store.insertRow(QStringLiteral("q_runrecords"), {{QStringLiteral("q_run"), out.run},
                                                             {QStringLiteral("q_key"), key},
                                                             {QStringLiteral("q_number"), r->number},
                                                             {QStringLiteral("q_serial"), r->serial}});
            if (out.made++ == 0)
                out.firstKey = key;
        }
    });
    return out;
}

UndoneRun undoMonthRun(StoreConnection& store, qint64 runId)
{
    if (store.isReadOnly())
        throw StoreError(store.readOnlyReason());
    if (!run::hasTable(store, QStringLiteral("q_runs")))
        throw DataError(QStringLiteral("找不到第 %1 次開立：這個資料庫還沒有開立過新月份").arg(runId));
    run::ensureTables(store);
    const QStringList columns = moneyColumnNames();
    UndoneRun out;
    store.transaction([&] {
        out = UndoneRun();
        const QString id = QString::number(runId);
        bool found = false;
        QString undone;
        run::query(store, QStringLiteral("SELECT q_undone FROM q_runs WHERE q_run = :run"), {{QStringLiteral("run"), id}},
                   [&](const RawValue* v) {
                       found = true;
                       undone = run::text(v[0]);
                   });
        if (!found)
            throw DataError(QStringLiteral("找不到第 %1 次開立；請用開立時顯示的編號").arg(runId));
        if (!undone.isEmpty())
            throw DataError(QStringLiteral("第 %1 次開立已在 %2 復原過").arg(runId).arg(undone));

        struct Made {
            qint64 key;
            QString serial;
        };
        std::vector<Made> made;
        run::query(store, QStringLiteral("SELECT q_key, q_serial FROM q_runrecords WHERE q_run = :run ORDER BY q_key"),
                   {{QStringLiteral("run"), id}}, [&](const RawValue* v) { made.push_back({run::value(v[0]).toLongLong(), run::text(v[1])}); });

        for (const Made& m : made) {
            // The record as stored now, by column name.
            QHash<QString, QVariant> current;
            bool exists = false;
            struct Sink : ResultSink {
                std::vector<StoreColumn> cols;
                std::function<void(const RawValue*)> take;
                void columns(const std::vector<StoreColumn>& c) override { cols = c; }
                void row(qint64, const RawValue* v) override { take(v); }
            } sink;
            sink.take = [&](const RawValue* v) {
                exists = true;
                for (size_t c = 0; c < sink.cols.size(); ++c)
                    current.insert(sink.cols[c].name.toLower(), run::value(v[c]));
            };
            store.readRow(kMoney, m.key, sink);
            // What the run wrote: its change rows, after the last delete of a row of that key.
            QHash<QString, QVariant> written;
            run::query(store,
                       QStringLiteral("SELECT q_column, q_new FROM q_changes WHERE q_table = 'm_money' AND q_action = 'insert' AND q_key = :key"
                                      " AND q_sn > coalesce((SELECT max(d.q_sn) FROM q_changes d WHERE d.q_table = 'm_money' AND d.q_key = :key"
                                      " AND d.q_action = 'delete'), 0)"),
                       {{QStringLiteral("key"), QString::number(m.key)}},
                       [&](const RawValue* v) { written.insert(run::text(v[0]), run::value(v[1])); });
            bool same = exists && current.value(QStringLiteral("m_sn")).toString() == m.serial;
            std::vector<QVariant> before;
            std::vector<ColumnValue> original;
            for (const QString& c : columns) {
                const QVariant now = current.value(c);
                same = same && changeText(now) == written.value(c);
                before.push_back(now);
                original.push_back({c, now});
            }
            if (!exists)
                continue; // deleted since: nothing to take back
            if (!same) {
                out.kept << m.serial;
                continue;
            }
            store.deleteRow(kMoney, m.key, original);
            recordChange(store, kMoney, ChangeAction::Delete, m.key, columns, before, {});
            ++out.removed;
        }
        store.updateRow(QStringLiteral("q_runs"), runId, {{QStringLiteral("q_undone"), QVariant()}},
                        {{QStringLiteral("q_undone"), now()}});
    });
    return out;
}

} // namespace data
