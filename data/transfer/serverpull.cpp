#include "data/transfer/serverpull.h"
#include "data/payroll/changes.h"
#include "data/sqlite/sqlitedb.h"
#include "data/store/storelink.h"
#include "data/store/tables.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <span>
#include <sqlite3.h>

namespace data {
namespace {

[[noreturn]] void fail(const QString& message)
{
    throw StoreError(message);
}

QString shown(const QString& file)
{
    return QDir::toNativeSeparators(file);
}

QString quotedName(const QString& name)
{
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

TablePlan planOf(ServerSession& server, const QString& table, std::span<const ColumnDef> columns, const QString& key,
                 const char* dateColumn)
{
    const std::vector<ServerColumn> found = server.columns(table);
    if (found.empty())
        fail(QStringLiteral("%1沒有資料表 %2：請先用 quorvel-db create --server 或 push 建立").arg(server.name(), table));
    const auto column = [&](const QString& name) {
        for (const ServerColumn& c : found)
            if (c.name == name)
                return c;
        fail(QStringLiteral("%1的資料表 %2 缺少欄位 %3").arg(server.name(), table, name));
    };
    TablePlan plan;
    plan.table = table;
    plan.serverOrder = quotedName(key);
    const bool ownKey = std::any_of(columns.begin(), columns.end(), [&](const ColumnDef& c) { return QLatin1String(c.name) == key; });
    if (!ownKey) {
        plan.sqliteColumns << QStringLiteral("rowid");
        plan.serverColumns.push_back(column(key));
    }
    for (const ColumnDef& c : columns) {
        if (std::strcmp(c.name, dateColumn) == 0)
            plan.dateColumn = int(plan.sqliteColumns.size());
        plan.sqliteColumns << QLatin1String(c.name);
        plan.serverColumns.push_back(column(QLatin1String(c.name)));
    }
    return plan;
}

// One of our tables (q_changes, the runs...) as the server declares it, for a file that gets the
// same table.
TablePlan ownTablePlan(ServerSession& server, const QString& table, QString& createSql)
{
    TablePlan plan;
    plan.table = table;
    plan.serverColumns = server.columns(plan.table);
    const QStringList key = server.primaryKey(plan.table);
    QStringList order, declared;
    for (const QString& k : key)
        order << quotedName(k);
    plan.serverOrder = order.isEmpty() ? QStringLiteral("ctid") : order.join(u',');
    for (const ServerColumn& c : plan.serverColumns) {
        plan.sqliteColumns << c.name;
        QString type = sqliteTypeFor(c);
        // A single integer key is SQLite's rowid, as the application declares such a key; one
        // the server numbers itself never reuses a number there either.
        if (key.size() == 1 && key[0] == c.name && type == QLatin1String("INTEGER"))
            type = c.identity ? QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT") : QStringLiteral("INTEGER PRIMARY KEY");
        declared << quotedName(c.name) + QLatin1Char(' ') + type;
    }
    createSql = QStringLiteral("CREATE TABLE %1 (%2)").arg(plan.table, declared.join(QStringLiteral(", ")));
    return plan;
}

} // namespace

Tally TablePlan::tally() const
{
    return Tally(table, sqliteColumns, dateColumn);
}

std::vector<TablePlan> knownTablePlans(ServerSession& server)
{
    return {planOf(server, QStringLiteral("t_user"), userColumns(), QStringLiteral("u_sn"), "u_indate"),
            planOf(server, QStringLiteral("m_money"), moneyColumns(), QStringLiteral("q_rowid"), "m_date")};
}

std::vector<Tally> sqliteTallies(SqliteDb& db, const std::vector<TablePlan>& plans, const QString& shownFile)
{
    std::vector<Tally> out;
    for (const TablePlan& plan : plans) {
        Tally tally = plan.tally();
        QStringList names;
        for (const QString& c : plan.sqliteColumns)
            names << (c == QLatin1String("rowid") ? c : quotedName(c));
        SqliteStatement st(db, QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid").arg(names.join(u','), plan.table));
        const QString where = QStringLiteral("「%1」的資料表 %2").arg(shownFile, plan.table);
        Row row(std::size_t(names.size()));
        int rc;
        while ((rc = sqlite3_step(st.handle())) == SQLITE_ROW) {
            for (int i = 0; i < names.size(); ++i)
                row[std::size_t(i)] = sqliteCell(st.handle(), i, where);
            tally.add(row);
        }
        db.check(rc);
        out.push_back(std::move(tally));
    }
    return out;
}

CopyResult pullToFile(const QString& conninfo, const QString& target, Replace replace)
{
    ServerSession server(conninfo);
    server.exec(QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
    std::vector<TablePlan> plans = knownTablePlans(server);
    QStringList ownSql; // the CREATE TABLE of each of ours the server has
    for (const OwnTable& own : ownTables())
        if (!server.columns(QLatin1String(own.name)).empty())
            plans.push_back(ownTablePlan(server, QLatin1String(own.name), ownSql.emplace_back()));

    PublishFile file(target, replace);
    const QString temp = file.tempPath();
    std::vector<Tally> sent;
    {
        SqliteDb db(temp, SqliteDb::Mode::ReadWrite, {shown(target), QStringLiteral("從伺服器複製資料到檔案")});
        // Private until renamed into place, and thrown away on failure: no journal, no syncs.
        db.exec(QStringLiteral("PRAGMA journal_mode=OFF"));
        db.exec(QStringLiteral("PRAGMA synchronous=OFF"));
        db.exec(QStringLiteral("BEGIN"));
        db.exec(createTableSql(QStringLiteral("t_user"), userColumns()));
        db.exec(createTableSql(QStringLiteral("m_money"), moneyColumns()));
        for (const QString& sql : ownSql)
            db.exec(sql);
        for (const TablePlan& plan : plans) {
            QStringList names, marks;
            for (const QString& c : plan.sqliteColumns) {
                names << (c == QLatin1String("rowid") ? c : quotedName(c));
                marks << QStringLiteral("?");
            }
            SqliteStatement insert(db, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(plan.table, names.join(u','), marks.join(u',')), true);
            QStringList selected;
            for (const ServerColumn& c : plan.serverColumns)
                selected << quotedName(c.name);
            Tally tally = plan.tally();
            server.copyOut(QStringLiteral("SELECT %1 FROM %2 ORDER BY %3").arg(selected.join(u','), plan.table, plan.serverOrder),
                           plan.serverColumns, [&](const Row& row) {
                               tally.add(row);
                               for (std::size_t i = 0; i < row.size(); ++i)
                                   bindCell(insert.handle(), int(i) + 1, row[i]);
                               db.check(sqlite3_step(insert.handle()));
                               sqlite3_reset(insert.handle());
                           });
            sent.push_back(std::move(tally));
        }
        for (const QString& sql : sqliteIndexSql())
            db.exec(sql);
        db.exec(QStringLiteral("COMMIT"));
        db.close();
    }
    server.exec(QStringLiteral("COMMIT"));

    std::vector<Tally> written;
    {
        SqliteDb back(temp, SqliteDb::Mode::ReadOnly, {shown(target), QStringLiteral("讀回剛寫好的資料庫")});
        SqliteStatement check(back, QStringLiteral("PRAGMA integrity_check(1)"));
        const QString verdict = sqlite3_step(check.handle()) == SQLITE_ROW
            ? QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(check.handle(), 0)))
            : QString();
        if (verdict != QLatin1String("ok"))
            fail(QStringLiteral("「%1」寫完後檢查不通過（%2），沒有保留").arg(shown(target), verdict));
        written = sqliteTallies(back, plans, shown(target));
    }

    CopyResult result;
    QStringList out;
    out << QStringLiteral("從%1複製到「%2」").arg(server.name(), shown(target));
    for (std::size_t i = 0; i < plans.size(); ++i)
        out << QStringLiteral("%1：%2 筆").arg(plans[i].table).arg(sent[i].figures().rows);
    out << QStringLiteral("核對（伺服器／新檔）：");
    out << proofLines(sent, written, result.proven);
    if (result.proven)
        file.commit();
    out << (result.proven ? QStringLiteral("結果：全部相符，已寫出「%1」").arg(shown(target))
                          : QStringLiteral("結果：有數字不符，沒有寫出「%1」").arg(shown(target)));
    result.report = out.join(u'\n') + u'\n';
    return result;
}

void pullBackup(const QString& conninfo, const QString& target)
{
    const CopyResult result = pullToFile(conninfo, target, Replace::Refuse);
    if (!result.proven)
        fail(QStringLiteral("「%1」寫完後與伺服器核對不符，沒有保留").arg(shown(target)));
}

bool isLinkFile(const QString& path)
{
    try {
        return readLinkFile(path).has_value();
    } catch (const StoreError&) {
        return false; // opening it says what is wrong with it
    }
}

} // namespace data
