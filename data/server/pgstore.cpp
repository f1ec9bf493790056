// PostgreSQL behind the store interface: one server connection per data set, autocommit, so
// each write is stored at once as on SQLite. Results come in binary, a row at a time.
// A connection lost between two actions is made again by the next one; a write whose answer
// was lost is decided by asking the server again, never assumed either way.
// This file: connecting (or taking a kept session), naming the server, setting the session up,
// and what a lost connection means; statements and reads are in pgstatements.cpp, writes in
// pgwrites.cpp.
#include "data/server/connectfailure.h"
#include "data/server/pgconnection_p.h"
#include "data/values/errors.h"

#include <QElapsedTimer>

namespace data {
namespace pg {

// A session kept from an earlier connection that has not answered its set-up within this
// many milliseconds is given up for a new one (on a working server it takes one).
constexpr int kKeptAnswerMs = 2000;

PgConnection::PgConnection(const QString& conninfo) : m_conninfo(conninfo)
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
        throw StoreError(data::connectFailure({nullptr, conninfo}).message);
    // The server's notices ("terminating connection due to ...") are libpq's English on stderr;
    // what the user is told comes from the store's own errors.
    PQsetNoticeProcessor(m_conn, [](void*, const char*) {}, nullptr);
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

PgConnection::~PgConnection()
{
    // A session as it was set up, with nothing under way, serves the next connection.
    if (!m_silent && PQstatus(m_conn) == CONNECTION_OK && PQtransactionStatus(m_conn) == PQTRANS_IDLE && !m_inTransaction)
        pg::keepIdleSession(m_conninfo, pg::Session{m_conn, std::move(m_prepared), m_preparedCount});
    else
        PQfinish(m_conn);
}

void PgConnection::nameServer()
{
    m_server = serverNamed(m_conn, m_conninfo);
    m_fileName = QStringLiteral("資料庫伺服器 ") + serverShownOf(m_conn, m_conninfo);
}

QByteArray PgConnection::setupSql()
{
    return "SET client_encoding = 'UTF8'; SET lock_timeout = 1500; SET DateStyle = 'ISO, YMD'; SET TimeZone = 'UTC'; "
        + pg::originSetting();
}

void PgConnection::setupSession()
{
    const Result r = exchange([&] { return PQsendQuery(m_conn, setupSql().constData()); });
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
        if (lost(r.get()))
            throw Lost{};
        fail(r.get(), {});
    }
}

void PgConnection::checkDatabase()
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

bool PgConnection::lost(const PGresult* r) const
{
    if (!r || PQstatus(m_conn) == CONNECTION_BAD)
        return true;
    // An error libpq made itself (no SQLSTATE: the server said nothing) is the connection's.
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    return !state || (qstrncmp(state, "08", 2) == 0 || qstrcmp(state, "57P01") == 0 || qstrcmp(state, "57P02") == 0
                     || qstrcmp(state, "57P03") == 0);
}

void PgConnection::reconnect()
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

StoreBusyError PgConnection::brokenAtOnce() const
{
    return StoreBusyError(QStringLiteral("與%1的連線一連上就中斷，請稍後再試").arg(server()));
}

void PgConnection::ensureConnected()
{
    // A session the server ended while this one was idle (it restarted, or an administrator
    // ended it) is seen here, before anything is sent on it.
    if (!m_silent && !pg::closedWhileIdle(m_conn))
        return;
    if (m_inTransaction)
        throw lostTransaction(Lost{});
    reconnect();
}

StoreError PgConnection::lostTransaction(const Lost& lost) const
{
    return StoreError(lost.silent ? QStringLiteral("%1超過 %2 秒沒有回應，這次的變更都沒有存入；請確認伺服器正常後再試一次")
                                        .arg(server())
                                        .arg(pg::kAnswerMs / 1000)
                                  : QStringLiteral("與%1的連線中斷，這次的變更都沒有存入；請再試一次").arg(server()));
}

QString PgConnection::lostWhile(const QString& what, bool silent) const
{
    return silent ? QStringLiteral("%1在%2時超過 %3 秒沒有回應").arg(server(), what).arg(pg::kAnswerMs / 1000)
                  : QStringLiteral("與%1的連線在%2時中斷").arg(server(), what);
}

void PgConnection::connectedToWrite(const QString& what)
{
    try {
        ensureConnected();
    } catch (const StoreBusyError& e) {
        throw StoreBusyError(QStringLiteral("這次沒有%1（沒有送到伺服器）：%2").arg(what, e.message()));
    } catch (const StoreError& e) {
        throw StoreError(QStringLiteral("這次沒有%1（沒有送到伺服器）：%2").arg(what, e.message()));
    }
}

} // namespace pg

std::unique_ptr<StoreConnection> openServerStore(const QString& conninfo)
{
    return std::make_unique<pg::PgConnection>(conninfo);
}

} // namespace data
