// The PostgreSQL store's statements and reads: a statement sent and its answer checked, writes
// prepared once per session, and tables, rows and queries read as a cursor or a binary COPY.
// Never decides what a lost connection means for a write (pgwrites.cpp).
#include "data/server/pgconnection_p.h"
#include "data/store/tables.h"
#include "data/values/errors.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

namespace data::pg {

void PgConnection::quietly(const char* sql)
{
    if (m_silent)
        return;
    try {
        exchange([&] { return PQsendQuery(m_conn, sql); });
    } catch (const Lost&) {
    }
}

Result PgConnection::command(const QString& sql, Params& p, const QString& table)
{
    const QByteArray utf8 = sql.toUtf8();
    return checked(exchange([&] {
                       return PQsendQueryParams(m_conn, utf8.constData(), p.count(), p.types(), p.values(), p.lengths(),
                                                p.formats(), 1);
                   }),
                   table);
}

Result PgConnection::checked(Result r, const QString& table)
{
    const ExecStatusType status = PQresultStatus(r.get());
    if (r && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK))
        return r;
    if (lost(r.get()))
        throw Lost{};
    fail(r.get(), table);
}

Result PgConnection::prepared(const QString& sql, Params& p, const QString& table, bool again)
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

void PgConnection::readTable(const QString& table, ResultSink& sink)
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

void PgConnection::readRow(const QString& table, qint64 rowid, ResultSink& sink)
{
    reading([&] {
        const TableInfo& t = tableInfo(table);
        Params p;
        p.addInteger(rowid);
        stream(QStringLiteral("SELECT %1, %2 FROM %3 WHERE %1 = $1").arg(quoted(t.key), t.columns, quoted(table)), p,
               1, sink, table);
    });
}

void PgConnection::runQuery(const QString& sql, const std::vector<std::pair<QString, QString>>& params, ResultSink& sink)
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

void PgConnection::ensureTable(const QString& table, std::span<const ColumnDef> columns)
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

const TableInfo& PgConnection::tableInfo(const QString& table)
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

} // namespace data::pg
