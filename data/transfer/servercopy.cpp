#include "data/server/connectfailure.h"
#include "data/server/pgstore_p.h"
#include "data/store/storelink.h"
#include "data/transfer/servercopy_p.h"

#include <QElapsedTimer>

#include <cstring>

namespace data {
using namespace pgcopy;

QString pgcopy::firstLine(const char* text)
{
    QString s = QString::fromUtf8(text ? text : "").trimmed();
    s = s.section(QLatin1Char('\n'), 0, 0).trimmed();
    for (const char* prefix : {"ERROR:", "FATAL:", "錯誤:", "致命錯誤:"})
        if (s.startsWith(QLatin1String(prefix)))
            s = s.mid(int(std::strlen(prefix))).trimmed();
    return s;
}

ServerSession::ServerSession(const QString& conninfo)
    : m_name(serverNamed(nullptr, conninfo))
{
    checkLinkConninfo(conninfo);
    const QByteArray info = conninfo.toUtf8();
    // A host that does not answer is given up after a while rather than the system's minutes;
    // a timeout in the string wins. Text always travels as UTF-8.
    // Keepalives as on every connection of the program (pgstore_p.h).
    const char* keys[] = {"connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval", "keepalives_count",
                          "dbname", "client_encoding", "application_name", nullptr};
    const char* values[] = {pg::kConnectTimeout, "1", "20", "10", "3", info.constData(), "UTF8", "quorvel", nullptr};
    QElapsedTimer waited;
    waited.start();
    m_conn = PQconnectdbParams(keys, values, 1);
    // libpq knows the host, port and database it tried, whether or not it got in.
    m_name = serverNamed(m_conn, conninfo);
    if (m_conn && PQstatus(m_conn) == CONNECTION_OK)
        return;
    const ConnectFailure failure = connectFailure({m_conn, conninfo, waited.elapsed()});
    PQfinish(m_conn);
    m_conn = nullptr;
    throw ServerUnreachable(failure.message);
}

ServerSession::~ServerSession()
{
    PQfinish(m_conn);
}

QString ServerSession::lastError() const
{
    return firstLine(PQerrorMessage(m_conn));
}

void ServerSession::fail(const QString& what) const
{
    const QString words = lastError();
    if (PQstatus(m_conn) != CONNECTION_OK)
        throw StoreError(QStringLiteral("%1時與%2的連線中斷：%3").arg(what, m_name, words));
    throw StoreError(QStringLiteral("%1時%2回報錯誤：%3").arg(what, m_name, words));
}

QList<QStringList> ServerSession::rows(const QString& sql, const QStringList& params)
{
    std::vector<QByteArray> bytes;
    std::vector<const char*> values;
    for (const QString& p : params)
        bytes.push_back(p.toUtf8());
    for (const QByteArray& b : bytes)
        values.push_back(b.constData());
    Result r(PQexecParams(m_conn, sql.toUtf8().constData(), int(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
    const ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        if (r && PQresultErrorMessage(r.get())[0] && PQstatus(m_conn) == CONNECTION_OK)
            throw StoreError(QStringLiteral("%1回報錯誤：%2").arg(m_name, firstLine(PQresultErrorMessage(r.get()))));
        fail(QStringLiteral("執行指令"));
    }
    QList<QStringList> out;
    for (int row = 0; row < PQntuples(r.get()); ++row) {
        QStringList line;
        for (int col = 0; col < PQnfields(r.get()); ++col)
            line << (PQgetisnull(r.get(), row, col) ? QString() : QString::fromUtf8(PQgetvalue(r.get(), row, col)));
        out << line;
    }
    return out;
}

std::vector<ServerColumn> ServerSession::columns(const QString& table)
{
    std::vector<ServerColumn> out;
    const auto found = rows(QStringLiteral("SELECT a.attname, a.atttypid, a.atttypmod, a.attidentity <> '' FROM pg_attribute a "
                                           "WHERE a.attrelid = to_regclass($1) AND a.attnum > 0 AND NOT a.attisdropped "
                                           "ORDER BY a.attnum"),
                            {table});
    for (const QStringList& r : found)
        out.push_back({r[0], r[1].toUInt(), r[2].toInt(), r[3] == QLatin1String("t")});
    return out;
}

QStringList ServerSession::primaryKey(const QString& table)
{
    QStringList out;
    const auto found = rows(QStringLiteral("SELECT a.attname FROM pg_index i, unnest(i.indkey) WITH ORDINALITY k(attnum, n), pg_attribute a "
                                           "WHERE i.indrelid = to_regclass($1) AND i.indisprimary AND a.attrelid = i.indrelid "
                                           "AND a.attnum = k.attnum ORDER BY k.n"),
                            {table});
    for (const QStringList& r : found)
        out << r[0];
    return out;
}

} // namespace data
