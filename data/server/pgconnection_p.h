#pragma once
// The PostgreSQL store's connection, shared by its files: connecting and the session's set-up
// with the bounded waits on the server (pgstore.cpp), statements and reading tables
// (pgstatements.cpp), and the writes with the deciding of a save whose answer was lost
// (pgwrites.cpp). Never seen outside the store: openServerStore hands it out as a StoreConnection.
#include "data/server/pglisten.h"
#include "data/server/pgstore_p.h"
#include "data/store/store.h"
#include "data/values/errors.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>

namespace data::pg {

// The connection broke during a call, or the server said nothing for pg::kAnswerMs (silent):
// the caller decides what may be tried again.
struct Lost {
    bool silent = false;
};

inline QString quoted(const QString& name)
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
    explicit PgConnection(const QString& conninfo);
    ~PgConnection() override;

    bool isReadOnly() const override { return !m_readOnlyReason.isEmpty(); }
    QString readOnlyReason() const override { return m_readOnlyReason; }
    const QString& fileName() const override { return m_fileName; }
    StoreDialect dialect() const override { return StoreDialect::Server; }
    QString role() const override
    {
        const char* user = m_conn ? PQuser(m_conn) : nullptr;
        return user ? QString::fromUtf8(user) : QString();
    }

    void readTable(const QString& table, ResultSink& sink) override;
    void readRow(const QString& table, qint64 rowid, ResultSink& sink) override;
    void runQuery(const QString& sql, const std::vector<std::pair<QString, QString>>& params, ResultSink& sink) override;
    qint64 insertRow(const QString& table, const std::vector<ColumnValue>& values) override;
    void updateRow(const QString& table, qint64 rowid, const std::vector<ColumnValue>& original,
                   const std::vector<ColumnValue>& changed) override;
    // With rows to add, one statement: they are added only by the row's UPDATE having written
    // it, one round trip where a transaction around the two would take four.
    void updateRowAdding(const QString& table, qint64 rowid, const std::vector<ColumnValue>& original,
                         const std::vector<ColumnValue>& changed, const AddedRows& added) override;
    void deleteRow(const QString& table, qint64 rowid, const std::vector<ColumnValue>& original) override;
    void transaction(const std::function<void()>& work) override;
    void ensureTable(const QString& table, std::span<const ColumnDef> columns) override;

private:
    void nameServer();
    const QString& server() const { return m_server; }
    [[noreturn]] void connectFailure(qint64 waitedMs) const { pg::throwConnectFailure(m_conn, m_conninfo, waitedMs); }
    // One round trip; libpq follows the encoding from the server's report of it. A lock held by
    // another clerk is waited for as long as SQLite's busy timeout. The origin tells this
    // process's writes apart in the server's notifications (pglisten.h).
    static QByteArray setupSql();
    void setupSession();
    void checkDatabase();
    bool lost(const PGresult* r) const;
    [[noreturn]] void fail(const PGresult* r, const QString& table) const { pg::throwStatementError(r, m_conn, server(), table); }
    // Connects again after the connection was lost; says so when the server does not answer.
    void reconnect();
    StoreBusyError brokenAtOnce() const;
    void ensureConnected();
    // The server drops an unfinished transaction with its connection: nothing of it stays.
    StoreError lostTransaction(const Lost& lost) const;
    // How a connection lost while doing what is said: broken, or the server not answering.
    QString lostWhile(const QString& what, bool silent) const;
    // ensureConnected before a write: a connection found gone and not made again is said with
    // what is known, that nothing of the write was sent.
    void connectedToWrite(const QString& what);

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

    const TableInfo& tableInfo(const QString& table);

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
    void quietly(const char* sql);
    // One statement, its whole result; throws Lost or the error said.
    Result command(const QString& sql, Params& p, const QString& table);
    // A statement's result when it succeeded; throws Lost or the error said.
    Result checked(Result r, const QString& table);
    // A write the data sets repeat (the same SQL for the same columns): parsed and planned once
    // per connection, then only run, which is most of a one-row save's time on the server.
    Result prepared(const QString& sql, Params& p, const QString& table, bool again = true);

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
    QString m_server; // as every message names it (serverNamed)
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

} // namespace data::pg
