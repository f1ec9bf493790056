// Idle server sessions, kept for the next store connection to the same server. A new session
// costs the server a process and the client a few round trips, and its first read of a table
// maps the server's cached pages into that process one by one: opening the pay records on a
// new session takes about a third longer than on one that has read them before (bench-server).
#include "pgstore_p.h"

#include <QElapsedTimer>
#include <map>
#include <mutex>
#include <unistd.h>

namespace data::pg {
namespace {

// A clerk's app holds a data set or two per table; more idle sessions would only hold the
// server's processes. One idle longer than kKeptMs may have been dropped by a firewall or a
// restart of the server, and is closed rather than tried.
constexpr size_t kKeptPerServer = 4;
constexpr size_t kKeptInAll = 8;
constexpr qint64 kKeptMs = 5 * 60 * 1000;

struct Idle {
    Session session;
    QElapsedTimer since;
};

struct Pool {
    std::mutex lock;
    std::map<QString, std::vector<Idle>> idle;
    size_t count = 0;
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
        count = 0;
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
        auto it = p.idle.find(conninfo);
        if (it != p.idle.end()) {
            std::vector<Idle>& list = it->second;
            // The most recently used first: its pages are the likeliest to be mapped still.
            while (!list.empty() && !taken) {
                Idle i = std::move(list.back());
                list.pop_back();
                --p.count;
                if (i.since.hasExpired(kKeptMs))
                    stale.push_back(std::move(i.session));
                else
                    taken = std::move(i.session);
            }
        }
    }
    finish(stale);
    return taken;
}

void keepIdleSession(const QString& conninfo, Session session)
{
    Pool& p = pool();
    std::vector<Session> ending;
    {
        const std::lock_guard<std::mutex> g(p.lock);
        p.adopt();
        if (p.closed) {
            ending.push_back(std::move(session));
        } else {
            const auto dropOldest = [&](std::vector<Idle>& list) {
                ending.push_back(std::move(list.front().session));
                list.erase(list.begin());
                --p.count;
            };
            std::vector<Idle>& list = p.idle[conninfo];
            if (list.size() >= kKeptPerServer)
                dropOldest(list);
            if (p.count >= kKeptInAll) {
                // The server whose oldest idle session has waited longest gives it up.
                std::vector<Idle>* oldest = nullptr;
                for (auto& [other, kept] : p.idle)
                    if (!kept.empty() && (!oldest || kept.front().since.elapsed() > oldest->front().since.elapsed()))
                        oldest = &kept;
                if (oldest)
                    dropOldest(*oldest);
            }
            Idle i{std::move(session), {}};
            i.since.start();
            list.push_back(std::move(i));
            ++p.count;
        }
    }
    finish(ending);
}

} // namespace data::pg
