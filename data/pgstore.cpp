// PostgreSQL behind the store interface: one server connection per data set, autocommit, so
// each write is stored at once as on SQLite. Results come in binary, a row at a time.
// A connection lost between two actions is made again by the next one; a write whose answer
// was lost is decided by asking the server again, never assumed either way.
#include "errors.h"
#include "pglisten.h"
#include "pgstore_p.h"
#include "store.h"
#include "storelink.h"
#include "tables.h"

#include <QElapsedTimer>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QThread>
#include <algorithm>
#include <exception>

namespace data {
namespace {

using pg::Params;
using pg::Result;

// A session kept from an earlier connection that has not answered its set-up within this
// many milliseconds is given up for a new one (on a working server it takes one).
constexpr int kKeptAnswerMs = 2000;

// The connection broke during a call, or the server said nothing for pg::kAnswerMs (silent):
// the caller decides what may be tried again.
struct Lost {
    bool silent = false;
};

QString quoted(const QString& name)
{
    QString q = name.toLower();
    q.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

struct TableInfo {
    QString key;     // the column that is the rowid
    QString columns; // quoted, comma-separated, in table order, without a hidden key
};

class PgConnection final : public StoreConnection {
public:
    explicit PgConnection(const QString& conninfo) : m_conninfo(conninfo)
    {
        if (std::optional<pg::Session> idle = pg::takeIdleSession(conninfo)) {
            m_conn = idle->conn;
            m_prepared = std::move(idle->prepared);
            m_preparedCount = idle->preparedCount;
            try {
                nameServer();
                // Set up again, as a query run in it may have changed its settings, and given up
                // for a new one unless it answers at once: it may have ended while idle (the
                // server restarted), or sit on a link that died without a word (a network
                // gone, a laptop that slept), where a plain wait would last as long as TCP's.
                if (pg::runsWithin(m_conn, setupSql(), kKeptAnswerMs)) {
                    checkDatabase(); // asked again: the role's rights may have changed meanwhile
                    return;
                }
            } catch (const Lost&) {
            } catch (...) {
                PQfinish(m_conn);
                throw;
            }
            PQfinish(m_conn);
            m_prepared.clear();
            m_identity.clear();
            m_readOnlyReason.clear();
        }
        const pg::ConnectParams params(conninfo, "quorvel");
        QElapsedTimer waited;
        waited.start();
        m_conn = PQconnectdbParams(params.keywords(), params.values(), 1);
        if (!m_conn)
            throw StoreError(QStringLiteral("無法連線到資料庫伺服器（記憶體不足）"));
        try {
            nameServer();
            if (PQstatus(m_conn) != CONNECTION_OK)
                connectFailure(waited.elapsed());
            setupSession();
            checkDatabase();
        } catch (const Lost&) {
            PQfinish(m_conn);
            throw brokenAtOnce();
        } catch (...) {
            PQfinish(m_conn);
            throw;
        }
    }
    ~PgConnection() override
    {
        // A session as it was set up, with nothing under way, serves the next connection.
        if (!m_silent && PQstatus(m_conn) == CONNECTION_OK && PQtransactionStatus(m_conn) == PQTRANS_IDLE && !m_inTransaction)
            pg::keepIdleSession(m_conninfo, pg::Session{m_conn, std::move(m_prepared), m_preparedCount});
        else
            PQfinish(m_conn);
    }

    bool isReadOnly() const override { return !m_readOnlyReason.isEmpty(); }
    QString readOnlyReason() const override { return m_readOnlyReason; }
    const QString& fileName() const override { return m_fileName; }
    StoreDialect dialect() const override { return StoreDialect::Server; }
    QString role() const override
    {
        const char* user = m_conn ? PQuser(m_conn) : nullptr;
        return user ? QString::fromUtf8(user) : QString();
    }

    void readTable(const QString& table, ResultSink& sink) override
    {
        // Listening before the read: no change stored after it is missed.
        if (!m_watch)
            m_watch = pg::watchServer(m_conninfo, m_fileName);
        reading([&] {
            const TableInfo& t = tableInfo(table);
            copyTable(QStringLiteral("SELECT %1, %2 FROM %3 ORDER BY %1").arg(quoted(t.key), t.columns, quoted(table)), sink,
                      table);
        });
    }

    void readRow(const QString& table, qint64 rowid, ResultSink& sink) override
    {
        reading([&] {
            const TableInfo& t = tableInfo(table);
            Params p;
            p.addInteger(rowid);
            stream(QStringLiteral("SELECT %1, %2 FROM %3 WHERE %1 = $1").arg(quoted(t.key), t.columns, quoted(table)), p,
                   1, sink, table);
        });
    }

    void runQuery(const QString& sql, const std::vector<std::pair<QString, QString>>& params, ResultSink& sink) override
    {
        QStringList names;
        const QString numbered = pg::numberParameters(sql, names);
        reading([&] {
            Params p;
            for (const QString& name : names) {
                const auto it = std::find_if(params.begin(), params.end(), [&](const auto& kv) { return kv.first == name; });
                if (it == params.end())
                    p.addNull();
                else
                    p.addText(it->second);
            }
            stream(numbered, p, 0, sink, {});
        });
    }

    qint64 insertRow(const QString& table, const std::vector<ColumnValue>& values) override
    {
        QString sql;
        if (!m_inTransaction)
            connectedToWrite(QStringLiteral("存入"));
        const QString key = reading([&] { return tableInfo(table).key; });
        Params p;
        if (values.empty()) {
            sql = QStringLiteral("INSERT INTO %1 DEFAULT VALUES RETURNING %2").arg(quoted(table), quoted(key));
        } else {
            QStringList cols, marks;
            for (const auto& v : values) {
                cols << quoted(v.column);
                p.add(v.value);
                marks << u'$' + QString::number(p.count());
            }
            sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) RETURNING %4")
                      .arg(quoted(table), cols.join(u','), marks.join(u','), quoted(key));
        }
        qint64 rowid = 0;
        const auto insert = [&] {
            const Result r = prepared(sql, p, table);
            rowid = PQntuples(r.get()) == 1 ? pg::decodeInteger(r.get(), 0, 0) : 0;
        };
        if (m_inTransaction)
            inTransaction(insert);
        else
            decided(QStringLiteral("存入"), true, insert);
        return rowid;
    }

    void updateRow(const QString& table, qint64 rowid, const std::vector<ColumnValue>& original,
                   const std::vector<ColumnValue>& changed) override
    {
        updateRowAdding(table, rowid, original, changed, {});
    }

    // With rows to add, one statement: they are added only by the row's UPDATE having written
    // it, one round trip where a transaction around the two would take four.
    void updateRowAdding(const QString& table, qint64 rowid, const std::vector<ColumnValue>& original,
                         const std::vector<ColumnValue>& changed, const AddedRows& added) override
    {
        if (changed.empty())
            return;
        if (!m_inTransaction)
            connectedToWrite(QStringLiteral("存檔"));
        const QString key = reading([&] { return tableInfo(table).key; });
        QStringList sets;
        Params p;
        for (const auto& v : changed) {
            p.add(v.value);
            sets << quoted(v.column) + QStringLiteral(" = $") + QString::number(p.count());
        }
        p.addInteger(rowid);
        QString sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3 = $%4%5")
                          .arg(quoted(table), sets.join(u','), quoted(key)).arg(p.count()).arg(matchClause(original, p));
        if (!added.rows.empty()) {
            sql = QStringLiteral("WITH w AS (%1 RETURNING 1)").arg(sql);
            for (size_t i = 0; i < added.rows.size(); ++i) {
                QStringList cols, marks;
                for (const auto& v : added.rows[i]) {
                    cols << quoted(v.column);
                    p.add(v.value);
                    marks << u'$' + QString::number(p.count());
                }
                // Each from the one before: the rows are added in their order, numbered so.
                sql += QStringLiteral(", a%1 AS (INSERT INTO %2 (%3) SELECT %4 FROM %5 RETURNING 1)")
                           .arg(i).arg(quoted(added.table), cols.join(u','), marks.join(u','),
                                       i == 0 ? QStringLiteral("w") : QStringLiteral("a%1").arg(i - 1));
            }
            sql += QStringLiteral(" SELECT count(*) FROM w");
        }
        changeStoredRow(sql, p, table, key, rowid, original, &changed, QStringLiteral("存檔"));
    }

    void deleteRow(const QString& table, qint64 rowid, const std::vector<ColumnValue>& original) override
    {
        if (!m_inTransaction)
            connectedToWrite(QStringLiteral("刪除"));
        const QString key = reading([&] { return tableInfo(table).key; });
        Params p;
        p.addInteger(rowid);
        const QString sql = QStringLiteral("DELETE FROM %1 WHERE %2 = $1%3").arg(quoted(table), quoted(key), matchClause(original, p));
        changeStoredRow(sql, p, table, key, rowid, original, nullptr, QStringLiteral("刪除"));
    }

    void transaction(const std::function<void()>& work) override
    {
        if (m_inTransaction) {
            work();
            return;
        }
        decided(QStringLiteral("存入"), false, [&] {
            m_inTransaction = true;
            struct Reset {
                bool& flag;
                ~Reset() { flag = false; }
            } reset{m_inTransaction};
            work();
        });
    }

    void ensureTable(const QString& table, std::span<const ColumnDef> columns) override
    {
        reading([&] {
            // Asked first: making a table needs a right on the schema that a clerk's role may
            // lack, even where the table is there already.
            Params p;
            p.addText(table.toLower());
            const Result r = command(QStringLiteral("SELECT to_regclass(quote_ident($1)) IS NOT NULL"), p, table);
            if (PQntuples(r.get()) == 1 && PQgetlength(r.get(), 0, 0) == 1 && PQgetvalue(r.get(), 0, 0)[0])
                return;
            Params none;
            // IF NOT EXISTS: another desk may make it meanwhile, and a retry after a lost
            // connection must not fail on the table it made.
            command(serverCreateTableSql(table, columns).replace(QLatin1String("CREATE TABLE "), QLatin1String("CREATE TABLE IF NOT EXISTS ")),
                    none, table);
        });
    }

private:
    void nameServer()
    {
        m_shown = m_conn && PQhost(m_conn) ? pg::serverOf(m_conn) : shownConninfo(m_conninfo);
        m_fileName = QStringLiteral("資料庫伺服器 ") + m_shown;
    }

    QString server() const { return QStringLiteral("資料庫伺服器「%1」").arg(m_shown); }

    [[noreturn]] void connectFailure(qint64 waitedMs) const { pg::throwConnectFailure(m_conn, m_conninfo, waitedMs, server()); }

    // One round trip; libpq follows the encoding from the server's report of it. A lock held by
    // another clerk is waited for as long as SQLite's busy timeout. The origin tells this
    // process's writes apart in the server's notifications (pglisten.h).
    static QByteArray setupSql()
    {
        return "SET client_encoding = 'UTF8'; SET lock_timeout = 1500; SET DateStyle = 'ISO, YMD'; SET TimeZone = 'UTC'; "
            + pg::originSetting();
    }

    void setupSession()
    {
        const Result r = exchange([&] { return PQsendQuery(m_conn, setupSql().constData()); });
        if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
            if (lost(r.get()))
                throw Lost{};
            fail(r.get(), {});
        }
    }

    void checkDatabase()
    {
        Params none;
        const Result r = command(QStringLiteral(
            "SELECT pg_encoding_to_char(d.encoding), d.datcollate, d.datctype, current_user, "
            "current_setting('transaction_read_only') = 'on', "
            "(SELECT coalesce(bool_and(has_table_privilege(c.oid, 'INSERT') AND has_table_privilege(c.oid, 'UPDATE') "
            "AND has_table_privilege(c.oid, 'DELETE')), true) FROM pg_class c "
            "WHERE c.oid IN (to_regclass('t_user'), to_regclass('m_money'))) "
            "FROM pg_database d WHERE d.datname = current_database()"), none, {});
        const auto text = [&](int c) { return QString::fromUtf8(PQgetvalue(r.get(), 0, c), PQgetlength(r.get(), 0, c)); };
        const auto flag = [&](int c) { return PQgetlength(r.get(), 0, c) == 1 && PQgetvalue(r.get(), 0, c)[0]; };
        if (PQntuples(r.get()) != 1)
            throw StoreError(QStringLiteral("%1：讀不到資料庫的設定").arg(server()));
        const QString encoding = text(0), collate = text(1), ctype = text(2);
        const auto plain = [](const QString& c) { return c == QLatin1String("C") || c == QLatin1String("POSIX"); };
        if (encoding != QLatin1String("UTF8") || !plain(collate) || !plain(ctype))
            throw StoreError(QStringLiteral("%1的資料庫是 %2 編碼、%3 排序，Quorvel 要 UTF-8 編碼與 C 排序（文字的順序才與單機版相同）；"
                                            "請用 createdb --encoding=UTF8 --locale=C --template=template0 另建資料庫")
                                 .arg(server(), encoding, collate));
        if (flag(4))
            m_readOnlyReason = QStringLiteral("%1只允許讀取（唯讀的備援伺服器），不能存檔").arg(server());
        else if (!flag(5))
            m_readOnlyReason = QStringLiteral("%1上的使用者 %2 只能讀取資料，不能存檔；要存檔請資料庫管理者給這個使用者寫入權限後重新啟動程式")
                                   .arg(server(), text(3));
        // Which columns count up by themselves, as SQLite reports AUTOINCREMENT.
        const Result ids = command(QStringLiteral("SELECT attrelid::int8, attnum::int8 FROM pg_attribute WHERE attidentity <> '' AND attnum > 0"),
                                   none, {});
        for (int i = 0; i < PQntuples(ids.get()); ++i)
            m_identity.insert(qMakePair(Oid(pg::decodeInteger(ids.get(), i, 0)), int(pg::decodeInteger(ids.get(), i, 1))));
    }

    bool lost(const PGresult* r) const
    {
        if (!r || PQstatus(m_conn) == CONNECTION_BAD)
            return true;
        // An error libpq made itself (no SQLSTATE: the server said nothing) is the connection's.
        const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        return !state || (qstrncmp(state, "08", 2) == 0 || qstrcmp(state, "57P01") == 0 || qstrcmp(state, "57P02") == 0
                         || qstrcmp(state, "57P03") == 0);
    }

    [[noreturn]] void fail(const PGresult* r, const QString& table) const { pg::throwStatementError(r, m_conn, server(), table); }

    // Connects again after the connection was lost; says so when the server does not answer.
    void reconnect()
    {
        m_prepared.clear(); // a new session has none
        QElapsedTimer waited;
        waited.start();
        PQreset(m_conn);
        m_silent = false;
        if (PQstatus(m_conn) != CONNECTION_OK)
            connectFailure(waited.elapsed());
        try {
            setupSession();
        } catch (const Lost&) {
            throw brokenAtOnce();
        }
    }

    StoreBusyError brokenAtOnce() const
    {
        return StoreBusyError(QStringLiteral("與%1的連線一連上就中斷，請稍後再試").arg(server()));
    }

    void ensureConnected()
    {
        // A session the server ended while this one was idle (it restarted, or an administrator
        // ended it) is seen here, before anything is sent on it.
        if (!m_silent && !pg::closedWhileIdle(m_conn))
            return;
        if (m_inTransaction)
            throw lostTransaction(Lost{});
        reconnect();
    }

    // The server drops an unfinished transaction with its connection: nothing of it stays.
    StoreError lostTransaction(const Lost& lost) const
    {
        return StoreError((lost.silent ? QStringLiteral("%1超過 %2 秒沒有回應，這次的變更都沒有存入；請確認伺服器正常後再試一次")
                                       : QStringLiteral("與%1的連線中斷，這次的變更都沒有存入；請再試一次"))
                              .arg(server()).arg(pg::kAnswerMs / 1000));
    }

    // How a connection lost while doing what is said: broken, or the server not answering.
    QString lostWhile(const QString& what, bool silent) const
    {
        return silent ? QStringLiteral("%1在%2時超過 %3 秒沒有回應").arg(server(), what).arg(pg::kAnswerMs / 1000)
                      : QStringLiteral("與%1的連線在%2時中斷").arg(server(), what);
    }

    // ensureConnected before a write: a connection found gone and not made again is said with
    // what is known, that nothing of the write was sent.
    void connectedToWrite(const QString& what)
    {
        try {
            ensureConnected();
        } catch (const StoreBusyError& e) {
            throw StoreBusyError(QStringLiteral("這次沒有%1（沒有送到伺服器）：%2").arg(what, e.message()));
        } catch (const StoreError& e) {
            throw StoreError(QStringLiteral("這次沒有%1（沒有送到伺服器）：%2").arg(what, e.message()));
        }
    }

    template <typename F> void inTransaction(F&& f)
    {
        ensureConnected();
        try {
            f();
        } catch (const Lost& lost) {
            throw lostTransaction(lost);
        }
    }

    // A read: a connection lost before any row was handed on is made again and the read run once more.
    template <typename F> auto reading(F&& f) -> decltype(f())
    {
        ensureConnected();
        try {
            return f();
        } catch (const Lost& lost) {
            if (m_inTransaction)
                throw lostTransaction(lost);
            reconnect();
            try {
                return f();
            } catch (const Lost& again) {
                throw StoreBusyError((again.silent ? QStringLiteral("%1超過 %2 秒沒有回應，請稍後再試")
                                                   : QStringLiteral("與%1的連線一再中斷，請稍後再試"))
                                         .arg(server()).arg(pg::kAnswerMs / 1000));
            }
        }
    }

    const TableInfo& tableInfo(const QString& table)
    {
        const QString name = table.toLower();
        auto it = m_tables.find(name);
        if (it != m_tables.end())
            return *it;
        Params p;
        p.addText(name);
        const Result r = command(QStringLiteral("SELECT attname FROM pg_attribute WHERE attrelid = to_regclass(quote_ident($1)) "
                                                "AND attnum > 0 AND NOT attisdropped ORDER BY attnum"),
                                 p, table);
        if (PQntuples(r.get()) == 0)
            throw StoreError(QStringLiteral("%1中沒有資料表 %2").arg(server(), table));
        TableInfo t;
        t.key = serverRowKey(name);
        QStringList columns;
        bool keyFound = false;
        for (int i = 0; i < PQntuples(r.get()); ++i) {
            const QString column = QString::fromUtf8(PQgetvalue(r.get(), i, 0), PQgetlength(r.get(), i, 0));
            keyFound = keyFound || column == t.key;
            if (column != QLatin1String(kServerRowKey))
                columns << quoted(column);
        }
        if (!keyFound)
            throw StoreError(QStringLiteral("%1中的資料表 %2 沒有鍵欄 %3，不是 Quorvel 建立的資料表").arg(server(), table, t.key));
        t.columns = columns.join(u',');
        return *m_tables.insert(name, t);
    }

    // Sends with send, a PQsend... call on m_conn, and takes the answer, waiting at most
    // pg::kAnswerMs for each part of it; throws Lost when the connection broke or the server
    // said nothing that long (the session is then given up: m_silent).
    template <typename Send> Result exchange(Send&& send)
    {
        if (!send())
            throw Lost{};
        bool silent = false;
        Result r = pg::awaitResult(m_conn, pg::kAnswerMs, silent);
        if (silent) {
            m_silent = true;
            throw Lost{true};
        }
        return r;
    }

    // A statement whose outcome does not matter (a rollback, say), waited for as any.
    void quietly(const char* sql)
    {
        if (m_silent)
            return;
        try {
            exchange([&] { return PQsendQuery(m_conn, sql); });
        } catch (const Lost&) {
        }
    }

    // One statement, its whole result; throws Lost or the error said.
    Result command(const QString& sql, Params& p, const QString& table)
    {
        const QByteArray utf8 = sql.toUtf8();
        return checked(exchange([&] {
                           return PQsendQueryParams(m_conn, utf8.constData(), p.count(), p.types(), p.values(), p.lengths(),
                                                    p.formats(), 1);
                       }),
                       table);
    }

    // A statement's result when it succeeded; throws Lost or the error said.
    Result checked(Result r, const QString& table)
    {
        const ExecStatusType status = PQresultStatus(r.get());
        if (r && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK))
            return r;
        if (lost(r.get()))
            throw Lost{};
        fail(r.get(), table);
    }

    // A write the data sets repeat (the same SQL for the same columns): parsed and planned once
    // per connection, then only run, which is most of a one-row save's time on the server.
    Result prepared(const QString& sql, Params& p, const QString& table, bool again = true)
    {
        QByteArray key = sql.toUtf8();
        const QByteArray utf8 = key;
        key.append(reinterpret_cast<const char*>(p.types()), qsizetype(sizeof(Oid)) * p.count());
        auto it = m_prepared.constFind(key);
        if (it == m_prepared.cend()) {
            if (m_prepared.size() >= kPreparedKept) {
                quietly("DEALLOCATE ALL");
                m_prepared.clear();
            }
            const QByteArray name = "quorvel_" + QByteArray::number(++m_preparedCount);
            checked(exchange([&] { return PQsendPrepare(m_conn, name.constData(), utf8.constData(), p.count(), p.types()); }), table);
            it = m_prepared.insert(key, name);
        }
        Result r = exchange([&] { return PQsendQueryPrepared(m_conn, it->constData(), p.count(), p.values(), p.lengths(), p.formats(), 1); });
        const char* state = r ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
        if (again && state && qstrcmp(state, "26000") == 0 && PQtransactionStatus(m_conn) == PQTRANS_IDLE) {
            // The session's statements were discarded (DISCARD ALL, a pooler): made again once.
            m_prepared.clear();
            return prepared(sql, p, table, false);
        }
        return checked(std::move(r), table);
    }

    pg::RowDelivery delivery(int first, ResultSink& sink) const { return pg::RowDelivery(server(), m_identity, first, sink); }
    void copyTable(const QString& select, ResultSink& sink, const QString& table);
    void endCopy();
    void stream(const QString& sql, Params& p, int first, ResultSink& sink, const QString& table);
    QString matchClause(const std::vector<ColumnValue>& original, Params& p) const;
    void changeStoredRow(const QString& sql, Params& p, const QString& table, const QString& key, qint64 rowid,
                         const std::vector<ColumnValue>& original, const std::vector<ColumnValue>* changed,
                         const QString& what);
    void decided(const QString& what, bool again, const std::function<void()>& work);
    QString txidStatus(qint64 xid);
    bool sessionEnded(int pid);

    QString m_conninfo;
    PGconn* m_conn = nullptr;
    QString m_shown;
    QString m_fileName;
    QString m_readOnlyReason;
    QHash<QString, TableInfo> m_tables;
    static constexpr int kPreparedKept = 200;
    QHash<QByteArray, QByteArray> m_prepared; // SQL and parameter types: the statement's name
    qint64 m_preparedCount = 0;
    QSet<QPair<Oid, int>> m_identity;
    bool m_inTransaction = false;
    bool m_silent = false; // the session stopped answering: made again before the next action
    std::shared_ptr<pg::ServerWatch> m_watch;
};

// A query's rows come through a cursor, some thousands at a time: neither the whole result in
// memory at once nor a result object per row. A statement that returns no rows (CREATE,
// INSERT, ...) runs as it is and gives an empty result, as on SQLite.
void PgConnection::stream(const QString& sql, Params& p, int first, ResultSink& sink, const QString& table)
{
    pg::RowDelivery d = delivery(first, sink);
    static const QRegularExpression query(QStringLiteral("^\\s*(\\(\\s*)*(SELECT|WITH|VALUES|TABLE)\\b"),
                                          QRegularExpression::CaseInsensitiveOption);
    if (!query.match(sql).hasMatch()) {
        const Result r = command(sql, p, table);
        d.take(r.get());
        d.finish();
        return;
    }
    // A thousand rows a fetch: 10,000 made the pay records' read about twice as slow (bench-server).
    constexpr int kBatch = 1000;
    const bool own = !m_inTransaction;
    Params none;
    try {
        if (own)
            command(QStringLiteral("BEGIN"), none, {});
        command(QStringLiteral("DECLARE q_read NO SCROLL CURSOR FOR ") + sql, p, table);
        for (;;) {
            const Result r = command(QStringLiteral("FETCH FORWARD %1 FROM q_read").arg(kBatch), none, table);
            d.take(r.get());
            if (PQntuples(r.get()) < kBatch)
                break;
        }
        command(QStringLiteral("CLOSE q_read"), none, {});
        if (own)
            command(QStringLiteral("COMMIT"), none, {});
        d.finish();
    } catch (const Lost& lost) {
        if (d.handedOn()) // rows were handed on already: the read cannot simply be run again
            throw StoreBusyError(lostWhile(QStringLiteral("讀取資料"), lost.silent) + QStringLiteral("，請再試一次"));
        throw;
    } catch (...) {
        // The read's own transaction is given up; in the caller's, only the cursor.
        if (PQstatus(m_conn) == CONNECTION_OK && PQtransactionStatus(m_conn) != PQTRANS_IDLE)
            quietly(own ? "ROLLBACK" : "CLOSE q_read");
        throw;
    }
}

// A whole table as binary COPY, which takes no parameters: the columns as the query reports
// them, then its rows streamed while they are taken in. One statement: one consistent state.
void PgConnection::copyTable(const QString& select, ResultSink& sink, const QString& table)
{
    pg::RowDelivery d = delivery(1, sink);
    Params none;
    d.shape(command(select + QStringLiteral(" LIMIT 0"), none, table).get());
    const QByteArray copy = QStringLiteral("COPY (%1) TO STDOUT (FORMAT binary)").arg(select).toUtf8();
    {
        const Result r = exchange([&] { return PQsendQuery(m_conn, copy.constData()); });
        if (PQresultStatus(r.get()) != PGRES_COPY_OUT) {
            if (lost(r.get()))
                throw Lost{};
            fail(r.get(), table);
        }
    }
    try {
        for (;;) {
            char* buffer = nullptr;
            const int n = PQgetCopyData(m_conn, &buffer, 1);
            if (n == 0) {
                if (!pg::awaitInput(m_conn, pg::kAnswerMs)) {
                    m_silent = true;
                    throw Lost{true};
                }
                continue;
            }
            if (n < 0)
                break;
            const std::unique_ptr<char, decltype(&PQfreemem)> owned(buffer, PQfreemem);
            d.takeCopy(buffer, n);
        }
        const Result r = exchange([] { return 1; });
        if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
            if (lost(r.get()))
                throw Lost{};
            fail(r.get(), table);
        }
        d.finish();
    } catch (const Lost& lost) {
        if (d.handedOn())
            throw StoreBusyError(lostWhile(QStringLiteral("讀取資料"), lost.silent) + QStringLiteral("，請再試一次"));
        throw;
    } catch (...) {
        endCopy();
        throw;
    }
}

// Stops a COPY whose rows are no longer wanted, leaving the connection ready for the next action.
void PgConnection::endCopy()
{
    if (m_silent || PQstatus(m_conn) != CONNECTION_OK)
        return;
    if (PGcancel* cancel = PQgetCancel(m_conn)) {
        char error[256];
        PQcancel(cancel, error, sizeof error);
        PQfreeCancel(cancel);
    }
    for (;;) {
        char* buffer = nullptr;
        const int n = PQgetCopyData(m_conn, &buffer, 1);
        if (n > 0)
            PQfreemem(buffer);
        else if (n < 0)
            break;
        else if (!pg::awaitInput(m_conn, pg::kAnswerMs)) {
            m_silent = true;
            return;
        }
    }
    try {
        exchange([] { return 1; });
    } catch (const Lost&) {
        return;
    }
    if (!m_inTransaction && PQstatus(m_conn) == CONNECTION_OK && PQtransactionStatus(m_conn) != PQTRANS_IDLE)
        quietly("ROLLBACK");
}

QString PgConnection::matchClause(const std::vector<ColumnValue>& original, Params& p) const
{
    QString s;
    for (const auto& v : original) {
        p.add(v.value);
        s += QStringLiteral(" AND %1 IS NOT DISTINCT FROM $%2").arg(quoted(v.column)).arg(p.count());
    }
    return s;
}

// Runs an UPDATE or DELETE of one row that also matches original. When the connection is lost
// on the way, the row is read again on a new one: holding what was written (or gone, for a
// delete) it was stored; still holding original it was not, and the statement runs once more;
// anything else is someone else's change, refused as any stale write is.
void PgConnection::changeStoredRow(const QString& sql, Params& p, const QString& table, const QString& key, qint64 rowid,
                                   const std::vector<ColumnValue>& original, const std::vector<ColumnValue>* changed,
                                   const QString& what)
{
    const auto conflict = [&] {
        return RowConflictError(QStringLiteral("這筆資料在讀取後已被其他連線變更或刪除，無法%1；請重新啟動程式以讀取最新資料").arg(what));
    };
    connectedToWrite(what);
    bool silent = false;
    const auto unknown = [&](const QString& more = {}) {
        return StoreError(lostWhile(what, silent)
                          + QStringLiteral("，無法確定是否已%1；請稍後重新開啟畫面查看這筆資料%2").arg(what, more));
    };
    for (int attempt = 0;; ++attempt) {
        try {
            const Result r = prepared(sql, p, table);
            // An UPDATE or DELETE says its rows; a statement around one counts them.
            const bool one = PQresultStatus(r.get()) == PGRES_TUPLES_OK ? PQntuples(r.get()) == 1 && pg::decodeInteger(r.get(), 0, 0) == 1
                                                                         : qstrcmp(PQcmdTuples(r.get()), "1") == 0;
            if (!one)
                throw conflict();
            return;
        } catch (const Lost& lost) {
            if (m_inTransaction)
                throw lostTransaction(lost);
            silent = lost.silent;
            if (attempt > 0)
                throw StoreError((silent ? lostWhile(what, true) : QStringLiteral("與%1的連線在%2時一再中斷").arg(server(), what))
                                 + QStringLiteral("，無法確定是否已%1；請稍後重新開啟畫面查看這筆資料").arg(what));
        }
        // The old session may live on where only this end of the connection broke, and still
        // store the statement after the row is read here: it is ended, and gone, first.
        const int oldSession = PQbackendPID(m_conn);
        bool ended = false;
        try {
            reconnect();
            ended = sessionEnded(oldSession);
        } catch (const Lost&) {
            throw unknown();
        } catch (const StoreBusyError&) {
            throw StoreError(lostWhile(what, silent)
                             + QStringLiteral("，伺服器沒有回應，無法確定是否已%1；伺服器恢復後請重新開啟畫面查看這筆資料").arg(what));
        } catch (const StoreError& e) {
            throw unknown(QStringLiteral("（%1）").arg(e.message()));
        }
        if (!ended)
            throw unknown();
        Params q;
        q.addInteger(rowid);
        QString done = QStringLiteral("true");
        if (changed)
            done = QStringLiteral("true") + matchClause(*changed, q);
        const QString before = QStringLiteral("true") + matchClause(original, q);
        const Result r = [&] {
            try {
                return command(QStringLiteral("SELECT (%1), (%2) FROM %3 WHERE %4 = $1").arg(done, before, quoted(table), quoted(key)), q, table);
            } catch (const Lost&) {
                throw unknown();
            }
        }();
        if (PQntuples(r.get()) == 0) {
            if (!changed)
                return; // gone: deleted
            throw conflict();
        }
        const bool written = PQgetvalue(r.get(), 0, 0)[0];
        const bool untouched = PQgetvalue(r.get(), 0, 1)[0];
        if (changed && written)
            return;
        if (!untouched)
            throw conflict();
    }
}

// Ends a session of this role that broke off and waits until the server has let it go; false
// when it is still there after a few seconds (it may not be ended by this role).
bool PgConnection::sessionEnded(int pid)
{
    if (pid <= 0)
        return true;
    Params p;
    p.addInteger(pid);
    command(QStringLiteral("SELECT pg_terminate_backend($1::int4) FROM pg_stat_activity WHERE pid = $1::int4 AND usename = current_user"), p, {});
    for (int i = 0; i < 100; ++i) {
        const Result r = command(QStringLiteral("SELECT 1 FROM pg_stat_activity WHERE pid = $1::int4"), p, {});
        if (PQntuples(r.get()) == 0)
            return true;
        QThread::msleep(50);
    }
    return false;
}

QString PgConnection::txidStatus(qint64 xid)
{
    Params p;
    p.addInteger(xid);
    // A session that broke off is noticed by the server a moment later.
    for (int i = 0;; ++i) {
        const Result r = command(QStringLiteral("SELECT txid_status($1)::text"), p, {});
        const QString status = PQgetisnull(r.get(), 0, 0) ? QString() : QString::fromUtf8(PQgetvalue(r.get(), 0, 0));
        if (status != QLatin1String("in progress") || i == 50)
            return status;
        QThread::msleep(50);
    }
}

// Runs work as one transaction whose outcome is known even when the answer to COMMIT is lost:
// the transaction's number is asked for first and looked up on a new connection. A
// transaction known not to be stored runs once more when again is true.
void PgConnection::decided(const QString& what, bool again, const std::function<void()>& work)
{
    connectedToWrite(what);
    for (int attempt = 0;; ++attempt) {
        bool committing = false;
        bool started = false;
        qint64 xid = 0;
        try {
            Params none;
            {
                // Both in one round trip; the simple protocol answers in text.
                const Result r = exchange([&] { return PQsendQuery(m_conn, "BEGIN; SELECT txid_current()"); });
                if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
                    if (lost(r.get()))
                        throw Lost{};
                    fail(r.get(), {});
                }
                xid = QByteArray(PQgetvalue(r.get(), 0, 0)).toLongLong();
            }
            started = true;
            try {
                work();
            } catch (...) {
                if (PQstatus(m_conn) == CONNECTION_OK && PQtransactionStatus(m_conn) != PQTRANS_IDLE)
                    quietly("ROLLBACK");
                throw;
            }
            committing = true;
            command(QStringLiteral("COMMIT"), none, {});
            return;
        } catch (const Lost& lost) {
            if (committing) {
                const QString unknown = lostWhile(what, lost.silent) + QStringLiteral("，無法確定是否已%1；請稍後重新開啟畫面查看").arg(what);
                QString status;
                try {
                    reconnect();
                    status = txidStatus(xid);
                } catch (const StoreError&) {
                    throw StoreError(unknown);
                } catch (const Lost&) {
                    throw StoreError(unknown);
                }
                if (status == QLatin1String("committed"))
                    return;
                // Still running (the server has not yet noticed the lost session) or no longer
                // known: not guessed.
                if (status != QLatin1String("aborted"))
                    throw StoreError(unknown);
            } else {
                // Not committed: the server drops the transaction with its connection (a
                // session that stopped answering, once it reads that the connection is gone).
                try {
                    reconnect();
                } catch (const StoreBusyError& e) {
                    throw StoreBusyError(lostWhile(what, lost.silent) + QStringLiteral("，沒有%1：%2").arg(what, e.message()));
                } catch (const StoreError& e) {
                    throw StoreError(lostWhile(what, lost.silent) + QStringLiteral("，沒有%1：%2").arg(what, e.message()));
                }
            }
            // A connection found gone before the work began (the server restarted since the
            // last action) is simply made again.
            if ((started && !again) || attempt > 0)
                throw StoreError(lostWhile(what, lost.silent) + QStringLiteral("，沒有%1；請再試一次").arg(what));
        }
    }
}
} // namespace

std::unique_ptr<StoreConnection> openServerStore(const QString& conninfo)
{
    return std::make_unique<PgConnection>(conninfo);
}

} // namespace data
