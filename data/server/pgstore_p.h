#pragma once
// What the PostgreSQL store shares between its files: the values as libpq sends and receives
// them (binary results, binary doubles and integers, text as text), and named parameters.
#include "data/store/store.h"

#include <QByteArray>
#include <QHash>
#include <QPair>
#include <QSet>
#include <QString>
#include <QtEndian>
#include <libpq-fe.h>
#include <memory>
#include <optional>
#include <vector>

namespace data::pg {

// Type numbers of PostgreSQL's built-in types (pg_type.oid), fixed since ever.
enum : Oid {
    kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kOid = 26, kName = 19, kFloat4 = 700,
    kFloat8 = 701, kUnknown = 705, kBpchar = 1042, kVarchar = 1043, kDate = 1082, kTimestamp = 1114,
    kTimestampTz = 1184, kNumeric = 1700,
};

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// A big-endian number as the server sends it in binary.
template <typename T> T big(const char* p)
{
    return qFromBigEndian<T>(reinterpret_cast<const uchar*>(p));
}

// Parameters for PQexecParams, owning their bytes.
class Params {
public:
    void addNull();
    void addText(const QString& text); // type left to the server to infer from its use
    void addDouble(double d);          // float8, binary
    void addInteger(qint64 i);         // int8, binary
    // null, qint64, double or text; a double that is not finite is refused (StoreError).
    void add(const QVariant& v);

    int count() const { return int(m_types.size()); }
    const Oid* types() const { return m_types.data(); }
    const char* const* values();
    const int* lengths() const { return m_lengths.data(); }
    const int* formats() const { return m_formats.data(); }

private:
    std::vector<Oid> m_types;
    std::vector<QByteArray> m_bytes;
    std::vector<bool> m_null;
    std::vector<const char*> m_pointers;
    std::vector<int> m_lengths;
    std::vector<int> m_formats;
};

// sql with each ":name" (outside quotes and comments, not a "::" cast) made "$n"; names
// gets the distinct names in the order of their numbers.
QString numberParameters(const QString& sql, QStringList& names);

// Reads one binary result value of type oid into v; text and numeric texts are kept in
// scratch, which must outlive v. False for a type the store does not read.
bool decodeValue(Oid oid, const char* bytes, int length, RawValue& v, QByteArray& scratch);

// The binary integer (int2, int4 or int8) at row, column of r; 0 for null.
qint64 decodeInteger(const PGresult* r, int row, int column);

// The declared type a result column of this type reports, as SQLite reports its columns.
QString declTypeOf(Oid oid, int typmod);

// Hands a query's rows on to a sink: the columns once, before the first row (or at the end when
// no row came), then each row. Rows come as libpq results or as binary COPY data; first is the
// number of leading columns that are not handed on (1: the first is the row's key).
class RowDelivery {
public:
    // server names the server in messages; identity holds (table, column) of identity columns.
    RowDelivery(const QString& server, const QSet<QPair<Oid, int>>& identity, int first, ResultSink& sink)
        : m_server(server), m_identity(identity), m_first(first), m_sink(sink)
    {
    }
    // Whether the sink was given anything: the read cannot then simply be run again.
    bool handedOn() const { return m_handedOn; }
    // The columns of a result (of no rows, for COPY), kept until the first row or finish().
    void shape(const PGresult* r);
    void take(const PGresult* r);
    // One message of COPY ... (FORMAT binary) data, as libpq hands it; rows split across
    // messages are put together. Throws StoreError for data it cannot read.
    void takeCopy(const char* data, int size);
    // After the last result or COPY message: the columns, if no row handed them on; a COPY that
    // ended without its end mark is an error.
    void finish();

private:
    void handOnColumns();
    void decode(int column, const char* p, int length);
    void decodeCommon(int column, const char* p, int length);
    qsizetype parseCopy(const char* p, qsizetype n);

    QString m_server;
    const QSet<QPair<Oid, int>>& m_identity;
    int m_first;
    ResultSink& m_sink;
    bool m_shaped = false;
    bool m_handedOn = false;
    std::vector<StoreColumn> m_columns;
    std::vector<Oid> m_types;              // every column's, the leading ones too
    std::vector<Oid> m_common;             // the type where decodeCommon reads it itself, else 0
    std::vector<RawValue> m_values;
    std::vector<QByteArray> m_scratch;     // dates' texts, one per column
    bool m_copyHeader = false, m_copyEnded = false, m_copying = false;
    QByteArray m_carry;                    // the start of a row the next message completes
};

// A server session as a store connection leaves it: set up for the store, no transaction open,
// and the statements it has prepared (SQL and parameter types: the statement's name).
struct Session {
    PGconn* conn = nullptr;
    QHash<QByteArray, QByteArray> prepared;
    qint64 preparedCount = 0;
};
// How long a desk waits for the server's next word on a statement (its answer, or the next
// rows of a COPY) before it takes the server for gone: a session whose process was paused, or
// a network that died without a word, would otherwise hold the window for as long as TCP's
// retries. The same as the wait for a new connection.
inline constexpr int kAnswerMs = 10000;
inline constexpr char kConnectTimeout[] = "10";

// The keywords every connection of a desk opens with: the connect timeout above, keepalives (so
// that a server gone from the network is noticed within a minute, idle or not; sockets of a
// local server ignore them), and a name the server shows for the session; what the connection
// string itself says comes last and wins.
class ConnectParams {
public:
    ConnectParams(const QString& conninfo, const char* applicationName);
    ConnectParams(const ConnectParams&) = delete;
    ConnectParams& operator=(const ConnectParams&) = delete;
    const char* const* keywords() const { return m_keys; }
    const char* const* values() const { return m_values; }

private:
    QByteArray m_conninfo;
    const char* m_keys[9] = {};
    const char* m_values[9] = {};
};

// Waits at most ms for the server to send something on conn and takes it in; false when it
// sent nothing that long. A broken connection counts as having answered: libpq then says so.
bool awaitInput(PGconn* conn, int ms);

// The answer to what was just sent on conn, each part of it waited for at most ms: the last
// result (the first error in place of any after it), or the start of a COPY. Null, with
// silent set, when the server said nothing that long, which leaves the connection fit only
// for PQreset or PQfinish; a connection that broke gives libpq's error result.
Result awaitResult(PGconn* conn, int ms, bool& silent);

// Whether the server closed conn while it was idle (ended the session, or stopped): what it
// sent meanwhile is taken in without waiting, and false means nothing says it is gone.
bool closedWhileIdle(PGconn* conn);

// The idle session kept for this connection string, if any (pgpool.cpp).
std::optional<Session> takeIdleSession(const QString& conninfo);
// Keeps a session for the next store connection to the same server, or closes it.
void keepIdleSession(const QString& conninfo, Session session) noexcept;
// Sends sql (statements that return no rows) and waits at most ms for every answer; false when
// one failed or none came in time, which leaves the connection fit only for PQfinish.
bool runsWithin(PGconn* conn, const QByteArray& sql, int ms);

// Why the connection conn could not be made (connectFailure, connectfailure.h), thrown as
// ServerNoAnswerError (no answer), StoreBusyError (starting or stopping) or StoreError (every
// other kind). waitedMs is how long the attempt took.
[[noreturn]] void throwConnectFailure(PGconn* conn, const QString& conninfo, qint64 waitedMs);
// A failed statement's result as StoreBusyError (locked) or StoreError; table, when known, is
// the one named for a missing table.
[[noreturn]] void throwStatementError(const PGresult* r, PGconn* conn, const QString& server, const QString& table);

// A timestamp as the SQLite store holds dates: "YYYY-MM-DD HH:MM:SS".
QByteArray timestampText(qint64 microsSince2000);

} // namespace data::pg
