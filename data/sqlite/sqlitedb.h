#pragma once
// A SQLite file handled whole: one owned handle and its statements, every failure thrown as one
// line naming what the caller was doing. For making, copying and checking files: quorvel-db and
// its libraries (tools/), and the copy of a server's data into a new file that quorvel-db pull
// and the application's backup of a server make (data/transfer/serverpull.h). The application's
// data sets go through the store (data/store/store.h) instead.
#include <QByteArray>
#include <QString>

#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace data {

class SqliteDb {
public:
    enum class Mode { ReadOnly, ReadWrite };
    // Opens an existing file; never creates one. Every failure, here and in the statements,
    // throws std::runtime_error with errorPrefix followed by SQLite's own words, or with
    // diskFullMessage, when given, for a full disk.
    SqliteDb(const QByteArray& path, Mode mode, const QString& errorPrefix, const QString& diskFullMessage = {});
    ~SqliteDb(); // closes, whatever is left unfinished
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    sqlite3* handle() const { return m_db; }
    // Runs statements without results ("BEGIN", "CREATE TABLE …").
    void exec(const QString& sql);
    // Closes now, so an error in the last write is thrown rather than lost in the destructor.
    void close();
    // Throws unless rc is SQLITE_OK, SQLITE_ROW or SQLITE_DONE.
    void check(int rc) const;

private:
    sqlite3* m_db = nullptr;
    QString m_errorPrefix;
    QString m_diskFullMessage;
};

// A prepared statement of a SqliteDb, finalized by its destructor. Columns and parameters
// count as SQLite counts them: parameters from 1, result columns from 0.
class SqliteStatement {
public:
    // persistent: kept for many runs (an insert per row) rather than one.
    SqliteStatement(SqliteDb& db, const QString& sql, bool persistent = false);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    void bindText(int i, const QByteArray& utf8);
    void bindReal(int i, std::optional<double> value); // null when empty
    void bindInteger(int i, qint64 value);
    void bindNull(int i);
    // The next row: false when there is none left.
    bool step();
    // Steps once for a statement without rows, and resets it for the next run.
    void run();

    bool isNull(int column) const;
    double real(int column) const;
    qint64 integer(int column) const;
    QByteArray text(int column) const;
    // The statement itself, for reading cells of any type as they come.
    sqlite3_stmt* handle() const { return m_st; }

private:
    SqliteDb& m_db;
    sqlite3_stmt* m_st = nullptr;
};

} // namespace data
