// Idle server sessions, kept for the next store connection to the same server. A new session
// costs the server a process and the client a few round trips, and its first read of a table
// maps the server's cached pages into that process one by one: opening the pay records on a
// new session takes about a third longer than on one that has read them before (bench-server).
#include "data/server/pgstore_p.h"

#include <QDeadlineTimer>
#include <cerrno>
#include <ctime>
#include <map>
#include <mutex>
#include <poll.h>
#include <unistd.h>

namespace data::pg {
namespace {

// A clerk's app holds a data set or two per table; more idle sessions would only hold the
// server's processes. One idle longer than kKeptMs may have been dropped by a firewall or a
// restart of the server, and is closed rather than tried.
constexpr size_t kKeptPerServer = 4;
constexpr size_t kKeptInAll = 8;
constexpr qint64 kKeptMs = 5 * 60 * 1000;

// Milliseconds since boot, the time asleep included: a session left overnight on a laptop
// that slept is old, though the monotonic clock stood still meanwhile.
qint64 bootMs()
{
    timespec t{};
    clock_gettime(CLOCK_BOOTTIME, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

struct Idle {
    Session session;
    qint64 since = 0; // bootMs() when it was given back
};

struct Pool {
    std::mutex lock;
    std::map<QString, std::vector<Idle>> idle;
    bool closed = false; // the program is ending: sessions given back are closed at once
    // A child made by fork() shares the parent's sockets: it must neither use nor end its
    // sessions, which stay here, untouched, for as long as it runs.
    pid_t owner = ::getpid();
    std::vector<Session> parents;

    // In a child, the parent's sessions are put aside first.
    void adopt()
    {
        if (owner == ::getpid())
            return;
        owner = ::getpid();
        for (auto& [conninfo, list] : idle)
            for (Idle& i : list)
                parents.push_back(std::move(i.session));
        idle.clear();
    }

    size_t count() const
    {
        size_t n = 0;
        for (const auto& [conninfo, list] : idle)
            n += list.size();
        return n;
    }

    // Every session idle too long, of any server, into ending.
    void dropExpired(std::vector<Session>& ending)
    {
        const qint64 now = bootMs();
        for (auto& [conninfo, list] : idle)
            for (auto it = list.begin(); it != list.end();) {
                if (now - it->since < kKeptMs) {
                    ++it;
                    continue;
                }
                ending.push_back(std::move(it->session));
                it = list.erase(it);
            }
    }
};

void finish(std::vector<Session>& sessions)
{
    for (Session& s : sessions)
        PQfinish(s.conn);
    sessions.clear();
}

Pool& pool()
{
    // Never destroyed, so a store connection that outlives the statics still finds it; the
    // sessions are said goodbye to at exit, so the server logs no broken connections.
    static auto* p = new Pool;
    static const struct Closer {
        ~Closer()
        {
            std::vector<Session> ending;
            {
                const std::lock_guard<std::mutex> g(p->lock);
                p->adopt();
                p->closed = true;
                for (auto& [conninfo, list] : p->idle)
                    for (Idle& i : list)
                        ending.push_back(std::move(i.session));
                p->idle.clear();
            }
            finish(ending);
        }
    } closer;
    return *p;
}

} // namespace

std::optional<Session> takeIdleSession(const QString& conninfo)
{
    Pool& p = pool();
    std::vector<Session> stale;
    std::optional<Session> taken;
    {
        const std::lock_guard<std::mutex> g(p.lock);
        p.adopt();
        p.dropExpired(stale);
        auto it = p.idle.find(conninfo);
        // The most recently used: its pages are the likeliest to be mapped still.
        if (it != p.idle.end() && !it->second.empty()) {
            taken = std::move(it->second.back().session);
            it->second.pop_back();
        }
    }
    finish(stale);
    return taken;
}

void keepIdleSession(const QString& conninfo, Session session) noexcept
{
    PGconn* const conn = session.conn;
    bool kept = false;
    std::vector<Session> ending;
    try {
        Pool& p = pool();
        const std::lock_guard<std::mutex> g(p.lock);
        p.adopt();
        if (!p.closed) {
            p.dropExpired(ending);
            const auto dropOldest = [&](std::vector<Idle>& list) {
                ending.push_back(std::move(list.front().session));
                list.erase(list.begin());
            };
            std::vector<Idle>& list = p.idle[conninfo];
            if (list.size() >= kKeptPerServer)
                dropOldest(list);
            if (p.count() >= kKeptInAll) {
                // The server whose oldest idle session has waited longest gives it up.
                std::vector<Idle>* oldest = nullptr;
                for (auto& [other, held] : p.idle)
                    if (!held.empty() && (!oldest || held.front().since < oldest->front().since))
                        oldest = &held;
                if (oldest)
                    dropOldest(*oldest);
            }
            list.push_back(Idle{std::move(session), bootMs()});
            kept = true;
        }
    } catch (...) {
        // Out of memory: the session is closed rather than kept.
    }
    finish(ending);
    if (!kept)
        PQfinish(conn);
}

ConnectParams::ConnectParams(const QString& conninfo, const char* applicationName) : m_conninfo(conninfo.toUtf8())
{
    const char* const pairs[][2] = {
        {"connect_timeout", kConnectTimeout}, {"keepalives", "1"}, {"keepalives_idle", "20"}, {"keepalives_interval", "10"},
        {"keepalives_count", "3"}, {"application_name", applicationName}, {"dbname", m_conninfo.constData()},
    };
    int n = 0;
    for (const auto& [key, value] : pairs) {
        m_keys[n] = key;
        m_values[n++] = value;
    }
}

bool awaitInput(PGconn* conn, int ms)
{
    const QDeadlineTimer deadline(ms);
    for (;;) {
        pollfd wait{PQsocket(conn), POLLIN, 0};
        const int n = ::poll(&wait, 1, int(deadline.remainingTime()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            return false;
        PQconsumeInput(conn); // a failure leaves the connection bad, which the caller sees
        return true;
    }
}

Result awaitResult(PGconn* conn, int ms, bool& silent)
{
    silent = false;
    Result last;
    for (;;) {
        while (PQisBusy(conn))
            if (!awaitInput(conn, ms)) {
                silent = true;
                return nullptr;
            }
        Result r(PQgetResult(conn));
        if (!r)
            return last;
        const ExecStatusType status = PQresultStatus(r.get());
        if (status == PGRES_COPY_OUT || status == PGRES_COPY_IN || status == PGRES_COPY_BOTH)
            return r;
        if (!last || PQresultStatus(last.get()) != PGRES_FATAL_ERROR)
            last = std::move(r);
    }
}

bool closedWhileIdle(PGconn* conn)
{
    // A server that ended the session sends its reason and closes the socket: both read at once.
    for (int i = 0; i < 4 && PQstatus(conn) == CONNECTION_OK; ++i) {
        pollfd ready{PQsocket(conn), POLLIN, 0};
        if (::poll(&ready, 1, 0) <= 0 || !PQconsumeInput(conn))
            break;
    }
    return PQstatus(conn) == CONNECTION_BAD;
}

bool runsWithin(PGconn* conn, const QByteArray& sql, int ms)
{
    if (!PQsendQuery(conn, sql.constData()))
        return false;
    bool silent = false;
    const Result r = awaitResult(conn, ms, silent);
    return r && PQresultStatus(r.get()) == PGRES_COMMAND_OK && PQstatus(conn) == CONNECTION_OK;
}

} // namespace data::pg
