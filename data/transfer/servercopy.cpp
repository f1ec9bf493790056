#include "data/server/pgstore_p.h"
#include "data/store/storelink.h"
#include "data/transfer/servercopy_p.h"

#include <QElapsedTimer>

#include <cstring>
#include <map>
#include <optional>

namespace data {
using namespace pgcopy;
namespace {

struct ConninfoOwner {
    void operator()(PQconninfoOption* o) const { PQconninfoFree(o); }
};

// The keywords a connection string sets, those it leaves out as empty; nullopt when libpq cannot
// read it (message says why).
std::optional<std::map<QString, QString>> parseConninfo(const QString& conninfo, QString* message = nullptr)
{
    char* error = nullptr;
    std::unique_ptr<PQconninfoOption, ConninfoOwner> options(PQconninfoParse(conninfo.toUtf8().constData(), &error));
    if (!options) {
        if (message)
            *message = error ? QString::fromUtf8(error).trimmed() : QStringLiteral("記憶體不足");
        PQfreemem(error);
        return std::nullopt;
    }
    std::map<QString, QString> set;
    for (const PQconninfoOption* o = options.get(); o->keyword; ++o)
        if (o->val && *o->val)
            set[QString::fromUtf8(o->keyword)] = QString::fromUtf8(o->val);
    return set;
}

// The port libpq takes when the string names none: its own default, its environment included.
QString defaultPort()
{
    std::unique_ptr<PQconninfoOption, ConninfoOwner> options(PQconndefaults());
    for (const PQconninfoOption* o = options.get(); o && o->keyword; ++o)
        if (std::strcmp(o->keyword, "port") == 0 && o->val && *o->val)
            return QString::fromUtf8(o->val);
    return QStringLiteral("5432");
}

} // namespace

QString pgcopy::firstLine(const char* text)
{
    QString s = QString::fromUtf8(text ? text : "").trimmed();
    s = s.section(QLatin1Char('\n'), 0, 0).trimmed();
    for (const char* prefix : {"ERROR:", "FATAL:", "錯誤:", "致命錯誤:"})
        if (s.startsWith(QLatin1String(prefix)))
            s = s.mid(int(std::strlen(prefix))).trimmed();
    return s;
}

QString serverNameOf(const QString& conninfo)
{
    const auto set = parseConninfo(conninfo).value_or(std::map<QString, QString>{});
    const auto value = [&](const char* key) {
        const auto it = set.find(QLatin1String(key));
        return it == set.end() ? QString() : it->second;
    };
    QString host = value("host");
    if (host.isEmpty())
        host = value("hostaddr");
    if (host.isEmpty())
        host = QStringLiteral("localhost");
    QString port = value("port");
    if (port.isEmpty())
        port = defaultPort();
    const QString db = value("dbname").isEmpty() ? value("user") : value("dbname");
    return QStringLiteral("資料庫伺服器「%1」").arg(serverShown(host, port, db));
}

ServerSession::ServerSession(const QString& conninfo)
    : m_name(serverNameOf(conninfo))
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
    if (m_conn && PQhost(m_conn))
        m_name = QStringLiteral("資料庫伺服器「%1」").arg(pg::serverOf(m_conn));
    if (m_conn && PQstatus(m_conn) == CONNECTION_OK)
        return;
    const QString noDatabase = m_conn ? pg::noSuchDatabase(m_conn) : QString();
    const QString words = m_conn ? firstLine(PQerrorMessage(m_conn)) : QStringLiteral("記憶體不足");
    const bool needsPassword = m_conn && PQconnectionNeedsPassword(m_conn);
    const bool usedPassword = m_conn && PQconnectionUsedPassword(m_conn);
    // The role libpq connected as, the string's or its default (the login name).
    const QString user = m_conn && PQuser(m_conn) ? QString::fromUtf8(PQuser(m_conn)) : QString();
    const bool timedOut = m_conn && pg::connectTimedOut(m_conn, waited.elapsed());
    PQfinish(m_conn);
    m_conn = nullptr;
    if (needsPassword)
        throw ServerUnreachable(QStringLiteral("%1需要使用者「%2」的密碼：請把密碼寫在 ~/.pgpass（權限 0600），格式為 主機:埠號:資料庫:使用者:密碼")
                                    .arg(m_name, user));
    if (usedPassword && words.contains(QLatin1String("password")))
        throw ServerUnreachable(QStringLiteral("%1拒絕了使用者「%2」的密碼：請更正 ~/.pgpass 裡的密碼").arg(m_name, user));
    // One that used up its timeout is not asked again: that would only wait as long once more.
    if (timedOut || PQpingParams(keys, values, 1) == PQPING_NO_RESPONSE)
        throw ServerUnreachable(QStringLiteral("%1沒有回應：請確認伺服器已開機、PostgreSQL 正在執行、主機名稱正確（%2）").arg(m_name, words));
    if (!noDatabase.isEmpty())
        throw ServerUnreachable(noDatabase);
    if (words.contains(QLatin1String("role \"")) && words.contains(QLatin1String("does not exist")))
        throw ServerUnreachable(QStringLiteral("%1沒有使用者「%2」：請確認使用者名稱，或請管理員建立這位使用者").arg(m_name, user));
    if (words.contains(QLatin1String("pg_hba.conf")))
        throw ServerUnreachable(QStringLiteral("%1不允許使用者「%2」從這台電腦連線：請管理員在 pg_hba.conf 加上這台電腦（%3）")
                                    .arg(m_name, user, words));
    throw ServerUnreachable(QStringLiteral("無法連線到%1：%2").arg(m_name, words));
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
