// The PostgreSQL store's writes: a row added, changed or deleted, and transactions. A write
// whose answer was lost is decided by asking the server again on a new connection, never
// assumed either way.
#include "data/server/pgconnection_p.h"
#include "data/values/errors.h"

#include <QStringList>
#include <QThread>

namespace data::pg {

qint64 PgConnection::insertRow(const QString& table, const std::vector<ColumnValue>& values)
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

void PgConnection::updateRow(const QString& table, qint64 rowid, const std::vector<ColumnValue>& original,
                             const std::vector<ColumnValue>& changed)
{
    updateRowAdding(table, rowid, original, changed, {});
}

void PgConnection::updateRowAdding(const QString& table, qint64 rowid, const std::vector<ColumnValue>& original,
                                   const std::vector<ColumnValue>& changed, const AddedRows& added)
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

void PgConnection::deleteRow(const QString& table, qint64 rowid, const std::vector<ColumnValue>& original)
{
    if (!m_inTransaction)
        connectedToWrite(QStringLiteral("刪除"));
    const QString key = reading([&] { return tableInfo(table).key; });
    Params p;
    p.addInteger(rowid);
    const QString sql = QStringLiteral("DELETE FROM %1 WHERE %2 = $1%3").arg(quoted(table), quoted(key), matchClause(original, p));
    changeStoredRow(sql, p, table, key, rowid, original, nullptr, QStringLiteral("刪除"));
}

void PgConnection::transaction(const std::function<void()>& work)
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

} // namespace data::pg
