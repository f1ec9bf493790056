#pragma once
// The launcher's test of the office's database server, before it writes a link file: one
// connection, made without blocking the thread it runs on (the event loop keeps running, so the
// waiting window is drawn and its 取消 is heard), given up after kServerWait, then the question
// whether the database holds the application's tables. Never writes to the server, never keeps
// the connection. A connection not made is told in the sentence the application and quorvel-db
// tell it with (connectFailure, data/server/connectfailure.h), the server named as every message
// names it; after a refusal that came at once the server is asked once more whether it answers,
// which takes an instant there and at most what is left of the wait.
//
// May use: libpq, Qt Core and data/server's telling of a failed connection (no data set, no
// widgets).
#include <QString>

#include <chrono>

namespace launcher {

// How long the clerk waits for a server that does not answer.
inline constexpr std::chrono::milliseconds kServerWait{10000};

// Where the office's database server is, as the clerk types it: host (a name, an address or a
// Unix socket's folder; a name or address may end in :port), port (may be empty), database and
// user. The password, when one is needed, lives in ~/.pgpass.
struct ServerDetails {
    QString host, database, user, port;
};

// The details the server form starts with: the user as the login name and the database the
// README's set-up creates.
ServerDetails defaultServerDetails();

// Empty when details can be tried; otherwise what to fill in or correct.
QString checkServerDetails(const ServerDetails& details);

// The libpq connection string for details (checked as above), each value quoted as libpq reads
// it; "name:5433" in the host field is host and port.
QString conninfoOf(const ServerDetails& details);

class ServerCheck {
public:
    enum class Outcome { Ready, Refused, Cancelled };

    explicit ServerCheck(QString conninfo, std::chrono::milliseconds wait = kServerWait);
    ~ServerCheck();
    ServerCheck(const ServerCheck&) = delete;
    ServerCheck& operator=(const ServerCheck&) = delete;

    // Connects and asks for the tables, running the event loop meanwhile; returns when the
    // server answered, refused, did not answer within the wait, or cancel() was called.
    Outcome run();
    // Ends a run at once (from a slot the run's event loop calls); the connection is dropped.
    void cancel();
    // Why the outcome is Refused: what is wrong and what to do, in Traditional Chinese.
    const QString& message() const { return m_message; }

private:
    struct Run;
    QString m_conninfo;
    std::chrono::milliseconds m_wait;
    Run* m_run = nullptr;
    QString m_message;
};

} // namespace launcher
