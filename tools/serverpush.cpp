#include "serverpush.h"
#include "accessimport.h"
#include "publishfile.h"
#include "serverpull.h"
#include "sqlitedb.h"
#include "storelink.h"
#include "tables.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <cerrno>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

namespace dbtool {
namespace {

[[noreturn]] void fail(const QString& message)
{
    throw data::StoreError(message);
}

QString shown(const QString& file)
{
    return QDir::toNativeSeparators(file);
}

QString quotedName(const QString& name)
{
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

// The application marks a database it has open with a shared lock on .NAME.inuse beside it
// (backup.h, DatabaseInUse); holding it exclusively keeps every clerk out until the link is in place.
int lockAgainstTheApp(const QString& file)
{
    const QFileInfo info(file);
    const QByteArray path = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".inuse"));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        fail(QStringLiteral("資料夾「%1」不能寫入：之後要在這裡寫連結檔，請先取得寫入權限").arg(shown(info.absolutePath())));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        fail(QStringLiteral("資料庫檔案「%1」正在薪資程式中開啟；請先關閉所有開著它的程式再上傳").arg(shown(file)));
    }
    return fd;
}

class Statement {
public:
    Statement(data::SqliteDb& db, const QString& sql)
    {
        db.check(sqlite3_prepare_v2(db.handle(), sql.toUtf8().constData(), -1, &m_st, nullptr));
    }
    ~Statement() { sqlite3_finalize(m_st); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return m_st; }

private:
    sqlite3_stmt* m_st = nullptr;
};

QList<QStringList> sqliteRows(data::SqliteDb& db, const QString& sql)
{
    Statement st(db, sql);
    QList<QStringList> out;
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        QStringList row;
        for (int i = 0; i < sqlite3_column_count(st.get()); ++i)
            row << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), i)));
        out << row;
    }
    db.check(rc);
    return out;
}

// q_changes as the file declares it, made on the server when missing there.
data::TablePlan changesPlan(data::SqliteDb& db, data::ServerSession& server)
{
    const QString table = QLatin1String(data::kChangesTable);
    const QList<QStringList> info = sqliteRows(db, QStringLiteral("PRAGMA table_info(%1)").arg(table));
    if (server.columns(table).empty()) {
        QStringList declared;
        for (const QStringList& c : info)
            declared << quotedName(c[1]) + QLatin1Char(' ') + data::serverTypeFor(c[2]);
        server.exec(QStringLiteral("CREATE TABLE %1 (%2)").arg(table, declared.join(QStringLiteral(", "))));
    }
    const std::vector<data::ServerColumn> onServer = server.columns(table);
    data::TablePlan plan;
    plan.table = table;
    for (const QStringList& c : info) {
        const auto it = std::find_if(onServer.begin(), onServer.end(), [&](const data::ServerColumn& s) { return s.name == c[1]; });
        if (it == onServer.end())
            fail(QStringLiteral("%1的資料表 %2 缺少欄位 %3").arg(server.name(), table, c[1]));
        plan.sqliteColumns << c[1];
        plan.serverColumns.push_back(*it);
    }
    QStringList order;
    for (const QString& k : server.primaryKey(table))
        order << quotedName(k);
    plan.serverOrder = order.isEmpty() ? QStringLiteral("ctid") : order.join(u',');
    return plan;
}

// The server's tables, made when it has none, and locked: a push goes into empty tables only.
// Returns the indexes still to make once the rows are in (faster than keeping them up to date).
QStringList prepareServer(data::ServerSession& server, bool withChanges)
{
    const bool user = !server.columns(QStringLiteral("t_user")).empty();
    const bool money = !server.columns(QStringLiteral("m_money")).empty();
    QStringList indexes;
    if (!user && !money) {
        for (const QString& sql : data::serverSchemaSql()) {
            if (sql.startsWith(QLatin1String("CREATE INDEX")))
                indexes << sql;
            else
                server.exec(sql);
        }
    } else if (!user || !money) {
        fail(QStringLiteral("%1只有資料表 %2，缺少 %3：請先整理伺服器上的資料庫")
                 .arg(server.name(), user ? QStringLiteral("t_user") : QStringLiteral("m_money"), user ? QStringLiteral("m_money") : QStringLiteral("t_user")));
    }
    server.exec(QStringLiteral("SET LOCAL lock_timeout = '10s'"));
    QStringList tables{QStringLiteral("t_user"), QStringLiteral("m_money")};
    if (withChanges && !server.columns(QLatin1String(data::kChangesTable)).empty())
        tables << QLatin1String(data::kChangesTable);
    server.exec(QStringLiteral("LOCK TABLE %1 IN EXCLUSIVE MODE").arg(tables.join(u',')));
    for (const QString& table : tables) {
        const auto any = server.rows(QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM %1 LIMIT 1) t").arg(table));
        if (any.value(0).value(0) != QLatin1String("0"))
            fail(QStringLiteral("%1的資料表 %2 已有資料；上傳只寫入空的資料表。要取得伺服器上的資料請用 quorvel-db pull 或 link")
                     .arg(server.name(), table));
    }
    return indexes;
}

// Each identity key continues after the largest number the file used: for t_user that is
// SQLite's own AUTOINCREMENT counter, which remembers deleted employees too.
void carryOnNumbering(data::ServerSession& server, data::SqliteDb& db, const data::TablePlan& plan)
{
    for (std::size_t i = 0; i < plan.serverColumns.size(); ++i) {
        const data::ServerColumn& c = plan.serverColumns[i];
        if (!c.identity)
            continue;
        qint64 last = sqliteRows(db, QStringLiteral("SELECT ifnull(max(%1), 0) FROM %2")
                                         .arg(plan.sqliteColumns[int(i)] == QLatin1String("rowid") ? QStringLiteral("rowid") : quotedName(plan.sqliteColumns[int(i)]), plan.table))
                          .value(0)
                          .value(0)
                          .toLongLong();
        if (!sqliteRows(db, QStringLiteral("SELECT 1 FROM sqlite_master WHERE name = 'sqlite_sequence'")).isEmpty())
            last = std::max(last, sqliteRows(db, QStringLiteral("SELECT ifnull(max(seq), 0) FROM sqlite_sequence WHERE name = '%1'").arg(plan.table))
                                      .value(0)
                                      .value(0)
                                      .toLongLong());
        if (last > 0)
            server.rows(QStringLiteral("SELECT setval(pg_get_serial_sequence($1, $2), $3)"), {plan.table, c.name, QString::number(last)});
    }
}

// What the file holds beyond the tables the application knows: said, never carried.
QStringList leftBehind(data::SqliteDb& db, const std::vector<data::TablePlan>& plans)
{
    QStringList out, tables;
    for (const QStringList& t : sqliteRows(db, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name"))) {
        const auto plan = std::find_if(plans.begin(), plans.end(), [&](const data::TablePlan& p) { return p.table == t[0]; });
        if (plan == plans.end()) {
            tables << t[0];
            continue;
        }
        QStringList columns;
        for (const QStringList& c : sqliteRows(db, QStringLiteral("PRAGMA table_info(%1)").arg(quotedName(t[0]))))
            if (!plan->sqliteColumns.contains(c[1]))
                columns << c[1];
        if (!columns.isEmpty())
            out << QStringLiteral("略過的欄位（%1）：%2").arg(t[0], columns.join(QStringLiteral("、")));
    }
    if (!tables.isEmpty())
        out.prepend(QStringLiteral("略過的資料表：%1").arg(tables.join(QStringLiteral("、"))));
    return out;
}

QString freeAsideName(const QFileInfo& info, int n)
{
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    // Named as the file was: "pexlyacc.mdb" is kept as "pexlyacc-local.mdb", not "./pexlyacc-local.mdb".
    const QString name = info.completeBaseName() + (n == 1 ? QStringLiteral("-local") : QStringLiteral("-local-%1").arg(n)) + suffix;
    return info.path() == QLatin1String(".") ? name : QDir(info.path()).filePath(name);
}

} // namespace

PushResult pushToServer(const QString& file, const QString& conninfo)
{
    data::checkLinkConninfo(conninfo);
    const QFileInfo info(file);
    if (!info.exists())
        fail(QStringLiteral("找不到資料庫檔案「%1」").arg(shown(file)));
    if (info.isDir())
        fail(QStringLiteral("「%1」是資料夾，不是資料庫檔案").arg(shown(file)));
    if (data::readLinkFile(file))
        fail(QStringLiteral("「%1」已經是連到資料庫伺服器的連結檔，不必上傳").arg(shown(file)));
    if (!isQuorvelDatabase(file))
        fail(QStringLiteral("「%1」不是 Quorvel 的資料庫檔案（沒有資料表 t_user 與 m_money）").arg(shown(file)));
    const int lock = lockAgainstTheApp(file);
    const auto unlock = qScopeGuard([lock] { ::close(lock); });

    data::SqliteDb db(QFile::encodeName(file), data::SqliteDb::Mode::ReadOnly,
                      QStringLiteral("無法讀取資料庫檔案「%1」：").arg(shown(file)));
    sqlite3_busy_timeout(db.handle(), 1500);
    db.exec(QStringLiteral("BEGIN"));
    const bool withChanges =
        !sqliteRows(db, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = '%1'").arg(QLatin1String(data::kChangesTable))).isEmpty();

    data::ServerSession server(conninfo);
    server.exec(QStringLiteral("BEGIN"));
    const QStringList indexes = prepareServer(server, withChanges);
    std::vector<data::TablePlan> plans = data::knownTablePlans(server);
    if (withChanges)
        plans.push_back(changesPlan(db, server));

    std::vector<data::Tally> sent;
    for (const data::TablePlan& plan : plans) {
        data::Tally tally = plan.tally();
        QStringList names;
        for (const QString& c : plan.sqliteColumns)
            names << (c == QLatin1String("rowid") ? c : quotedName(c));
        Statement st(db, QStringLiteral("SELECT rowid, %1 FROM %2 ORDER BY rowid").arg(names.join(u','), plan.table));
        const QString where = QStringLiteral("「%1」的資料表 %2").arg(shown(file), plan.table);
        server.copyIn(plan.table, plan.serverColumns, [&](const std::function<void(const data::Row&)>& add) {
            data::Row row(plan.serverColumns.size());
            int rc;
            while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
                for (std::size_t i = 0; i < row.size(); ++i) {
                    row[i] = data::sqliteCell(st.get(), int(i) + 1, where);
                    const QString why = data::fitCell(row[i], plan.serverColumns[i]);
                    if (!why.isEmpty())
                        fail(QStringLiteral("%1 rowid %2 的欄位 %3：%4；沒有上傳任何資料")
                                 .arg(where)
                                 .arg(sqlite3_column_int64(st.get(), 0))
                                 .arg(plan.sqliteColumns[int(i)], why));
                }
                tally.add(row);
                add(row);
            }
            db.check(rc);
        });
        carryOnNumbering(server, db, plan);
        sent.push_back(std::move(tally));
    }

    for (const QString& sql : indexes)
        server.exec(sql);

    std::vector<data::Tally> stored;
    for (const data::TablePlan& plan : plans) {
        data::Tally tally = plan.tally();
        QStringList selected;
        for (const data::ServerColumn& c : plan.serverColumns)
            selected << quotedName(c.name);
        server.copyOut(QStringLiteral("SELECT %1 FROM %2 ORDER BY %3").arg(selected.join(u','), plan.table, plan.serverOrder),
                       plan.serverColumns, [&](const data::Row& row) { tally.add(row); });
        stored.push_back(std::move(tally));
    }

    PushResult result;
    QStringList out;
    out << QStringLiteral("上傳「%1」到%2").arg(shown(file), server.name());
    for (std::size_t i = 0; i < plans.size(); ++i)
        out << QStringLiteral("%1：%2 筆").arg(plans[i].table).arg(sent[i].figures().rows);
    out << leftBehind(db, plans);
    out << QStringLiteral("核對（本機檔／伺服器）：");
    out << data::proofLines(sent, stored, result.proven);
    if (!result.proven) {
        server.exec(QStringLiteral("ROLLBACK"));
        out << QStringLiteral("結果：有數字不符，伺服器沒有留下任何資料，「%1」照舊").arg(shown(file));
        result.report = out.join(u'\n') + u'\n';
        return result;
    }
    db.exec(QStringLiteral("COMMIT"));
    db.close();

    // The link file is written before anything is committed, so a full disk or a folder that
    // cannot be written stops the push while the server can still forget it.
    data::PublishFile link(file, data::Replace::Allow);
    {
        QFile f(link.tempPath());
        const QByteArray text = QByteArray(data::kLinkFirstLine) + '\n' + conninfo.toUtf8() + '\n';
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.flush())
            fail(QStringLiteral("無法寫入連結檔「%1」：%2").arg(shown(file), f.errorString()));
    }
    link.flush();
    server.exec(QStringLiteral("COMMIT"));

    for (int n = 1;; ++n) {
        result.keptAs = freeAsideName(info, n);
        if (moveNoReplace(file, result.keptAs))
            break;
        if (errno != EEXIST || n >= 999)
            fail(QStringLiteral("資料已上傳到%1，但無法把「%2」改名為「%3」（%4）；本機檔案照舊。之後請用 quorvel-db link 連接伺服器")
                     .arg(server.name(), shown(file), shown(result.keptAs), errnoWords(errno)));
    }
    try {
        link.commit();
    } catch (const data::PublishError& e) {
        const bool back = moveNoReplace(result.keptAs, file);
        fail(QStringLiteral("資料已上傳到%1，但無法寫出連結檔「%2」（%3）；%4。之後請用 quorvel-db link 連接伺服器")
                 .arg(server.name(), shown(file), QString::fromUtf8(e.what()),
                      back ? QStringLiteral("本機檔案照舊") : QStringLiteral("本機檔案保留為「%1」").arg(shown(result.keptAs))));
    }
    out << QStringLiteral("結果：全部相符，已上傳到%1").arg(server.name());
    out << QStringLiteral("「%1」現在是連到伺服器的連結檔；原本的資料庫檔案改名為「%2」保留").arg(shown(file), shown(result.keptAs));
    result.report = out.join(u'\n') + u'\n';
    return result;
}

} // namespace dbtool
