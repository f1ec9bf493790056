#pragma once
// Why a new connection to the office's database server failed, told one way for every program
// that connects (the store, the copies to and from the server, the launcher's test), and the
// server named as every message names it. Each caller keeps its own error class or result for a
// kind; the sentence is this file's. Never connects for good: asks the server at most once more
// whether it answers at all (PQpingParams), never keeps a connection.
//
// May use: libpq and data/store (serverShown, shownConninfo).
#include <QString>

typedef struct pg_conn PGconn;

namespace data {

// The server as a message names it: its host, port and database ("office-pc:5432/quorvel",
// serverShown, storelink.h). From conn, made or not, when libpq could read its string (the host,
// port and database it tried, libpq's defaults included); otherwise from conninfo as written,
// the port libpq would take when it gives none. withDatabase false leaves the database out, for
// a sentence that names the database itself.
QString serverShownOf(PGconn* conn, const QString& conninfo, bool withDatabase = true);
// The same as every message names it: 資料庫伺服器「office-pc:5432/quorvel」.
QString serverNamed(PGconn* conn, const QString& conninfo, bool withDatabase = true);

enum class ConnectFailureKind {
    NoAnswer,           // nothing answers there: down, a wrong name or port, a network gone, timed out
    StartingOrStopping, // the server answers that it takes no connections now: try again later
    BadConninfo,        // libpq cannot use the connection string: nothing was tried
    NoSuchDatabase,
    NoSuchRole,
    PasswordMissing,    // the server asks for a password and libpq found none (the file is named)
    PasswordRefused,    // a password was given and refused (or the role does not exist)
    HostNotAllowed,     // pg_hba.conf lets this role not in from here
    Other,              // said in the server's own words
};

struct ConnectFailure {
    ConnectFailureKind kind = ConnectFailureKind::Other;
    QString message; // one sentence in Traditional Chinese, naming the server, no final 。
};

// A connection attempt that did not end in a session.
struct FailedConnect {
    PGconn* conn = nullptr; // the failed connection, not yet finished; null when libpq had no memory
    QString conninfo;       // the string the attempt expanded as its dbname
    qint64 waitedMs = 0;    // how long the attempt took
    // The caller stopped waiting after waitedMs (its own deadline): no answer in that time.
    bool gaveUp = false;
    // At most this long to ask again whether the server answers (libpq waits at least 2 s).
    int pingSeconds = 10;
};

// The kind of the failure and its sentence. An attempt that used up its connect timeout (or that
// the caller gave up on) is no answer without asking again; otherwise the server is asked once
// whether it answers (down, starting or stopping, a string libpq cannot use), then libpq's
// record of the password, then the server's refusal text (see connectfailure.cpp).
ConnectFailure connectFailure(const FailedConnect& attempt);

} // namespace data
