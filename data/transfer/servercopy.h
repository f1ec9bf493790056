#pragma once
// Moving whole tables between a SQLite file and the office's PostgreSQL server, for the
// commands that copy a database up (push), down (pull) and the backup of a server database.
// Rows travel in PostgreSQL's binary COPY format, so every double arrives bit for bit, and the
// proof the import gives is taken on both sides: per table the row count, the sum of every
// number column (added in key order, compared bit for bit) and the first and last date.
//
// Never opens a data set and keeps no connection beyond a ServerSession's life. Every failure
// is a StoreError (errors.h), one line in Traditional Chinese naming the server or the file;
// not reaching the server at all is a ServerUnreachable.
#include "data/values/errors.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

typedef struct pg_conn PGconn;
struct sqlite3_stmt;

namespace data {

// The server could not be reached or would not let us in (not answering, no such database or
// role, a password needed or refused); the message says which and what to do.
class ServerUnreachable : public StoreError {
public:
    using StoreError::StoreError;
};

// One value as the copy carries it. Dates travel as the SQLite file stores them
// ("YYYY-MM-DD HH:MM:SS").
struct Cell {
    enum Type : unsigned char { Null, Int, Real, Text } type = Null;
    qint64 i = 0;
    double d = 0;
    QByteArray text;
};
using Row = std::vector<Cell>;

// A column of a server table, with its type as PostgreSQL numbers it.
struct ServerColumn {
    QString name;
    unsigned type = 0; // pg_type oid
    int typmod = -1;
    bool identity = false;
};

// A connection to the server, in UTF-8, closed by the destructor (an open transaction is rolled
// back by the server then).
class ServerSession {
public:
    // Refuses a password in conninfo (checkLinkConninfo); a connection not made is a
    // ServerUnreachable saying why, in the sentence every program says it with (connectFailure,
    // connectfailure.h).
    explicit ServerSession(const QString& conninfo);
    ~ServerSession();
    ServerSession(const ServerSession&) = delete;
    ServerSession& operator=(const ServerSession&) = delete;

    const QString& name() const { return m_name; } // as every message names it (serverNamed)
    PGconn* handle() const { return m_conn; }

    // One statement; parameters bound as text, never spliced in. Rows as text, null as a null
    // QString.
    QList<QStringList> rows(const QString& sql, const QStringList& params = {});
    void exec(const QString& sql) { rows(sql); }

    // The table's columns in table order; empty when there is no such table.
    std::vector<ServerColumn> columns(const QString& table);
    // The table's primary key columns, in key order.
    QStringList primaryKey(const QString& table);

    // COPY table (names) FROM STDIN: each call of feed(add) hands rows to add until it returns;
    // every cell must already fit its column (fitCell).
    void copyIn(const QString& table, const std::vector<ServerColumn>& columns,
                const std::function<void(const std::function<void(const Row&)>& add)>& feed);
    // COPY (query) TO STDOUT: each row to take, decoded by the columns' types.
    void copyOut(const QString& query, const std::vector<ServerColumn>& columns,
                 const std::function<void(const Row&)>& take);

    // The server's words for the last failure, one line.
    QString lastError() const;
    [[noreturn]] void fail(const QString& what) const;

private:
    PGconn* m_conn = nullptr;
    QString m_name;
};

// Makes cell fit a server column of the given type exactly, or says why it cannot (empty when
// it fits): an integer in a float8 column is made a double when that is exact, a date checked.
QString fitCell(Cell& cell, const ServerColumn& column);

// A SQLite result column as a cell (a blob is refused: no column of ours holds one), and a cell
// bound to a statement's parameter.
Cell sqliteCell(sqlite3_stmt* statement, int column, const QString& where);
void bindCell(sqlite3_stmt* statement, int parameter, const Cell& cell);

// The proof's figures of one table.
struct TableFigures {
    qint64 rows = 0;
    std::vector<double> realSums;
    std::vector<qint64> intSums;
    std::vector<bool> hasReal, hasInt;
    QByteArray firstDate, lastDate;
};

class Tally {
public:
    // names: the columns of the rows added; dateColumn: the index of the date of the proof, or -1.
    Tally(QString table, QStringList names, int dateColumn);
    void add(const Row& row);
    const QString& table() const { return m_table; }
    const QStringList& names() const { return m_names; }
    int dateColumn() const { return m_dateColumn; }
    const TableFigures& figures() const { return m_figures; }

private:
    QString m_table;
    QStringList m_names;
    int m_dateColumn;
    TableFigures m_figures;
};

// The proof as report lines, one per figure, each 相符 or 不符; proven is false when any
// differs. source and copy are Tallys of the same tables in the same order.
QStringList proofLines(const std::vector<Tally>& source, const std::vector<Tally>& copy, bool& proven);

// SQLite declared types for server columns and back, for a table copied as it is (q_changes).
QString sqliteTypeFor(const ServerColumn& column);
QString serverTypeFor(const QString& sqliteDeclaredType);

} // namespace data
