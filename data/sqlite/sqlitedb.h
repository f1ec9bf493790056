#pragma once
// The one SQLite handle: every sqlite3* of the program is a SqliteDb, whoever opens it (the store
// of the data sets, sqlitestore.cpp; the backups, data/transfer/backup*.cpp; quorvel-db and the
// copy of a server's data into a file, serverpull.h). It owns the handle and its statements,
// opens a file with the caller's flags and VFS, waits on a file another program holds locked,
// and says every failure of SQLite in one wording per kind, naming the file: a damaged file reads
// the same to the clerk whether a data set, a backup or a tool met it. Built on the former
// whole-file handle rather than beside it, as its statements were already the owned kind every
// user needs and the tools' code keeps its shape. Never creates a file unless the flags ask for
// it; never reads a file's header before SQLite does (the store's own refusals: sqlitestore.cpp).
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace data {

// How long a statement waits on a file another program holds locked, before it fails as busy.
inline constexpr int kSqliteBusyMs = 1500;

struct SqliteOptions {
    // The file as failures name it; the file's absolute path when empty (a temporary file or a
    // database in memory names the file it becomes instead).
    QString shownAs;
    // What the caller was doing, put before each failure: "無法讀回剛寫好的資料庫". Empty for
    // the data sets and the backups, whose failures are the sentence alone.
    QString doing;
    // The VFS to open through (the backup's read-ahead files); the system's when null.
    const char* vfs = nullptr;
    // Try again every millisecond rather than SQLite's own wait, which sleeps ever longer and
    // may miss each short gap between another program's saves (a backup's copy).
    bool pollWhenBusy = false;
};

// The failure of a file that is no SQLite database at all, shown as shown: said the same by
// the handle and by those that look at a file's header before opening it.
QString notSqliteMessage(const QString& shown);

class SqliteDb {
public:
    enum class Mode { ReadOnly, ReadWrite };
    // Opens file (SQLITE_OPEN_* flags; the handle is always used by one thread at a time).
    // Every failure, here and in the statements, throws StoreError (StoreBusyError when the file
    // stayed locked for kSqliteBusyMs) with the sentence of its kind, as fail() words it.
    SqliteDb(const QString& file, int flags, const SqliteOptions& options = {});
    // Opens an existing file; never creates one.
    SqliteDb(const QString& file, Mode mode, const SqliteOptions& options = {});
    ~SqliteDb(); // closes, whatever is left unfinished
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    sqlite3* handle() const { return m_db; }
    const QString& shownAs() const { return m_shown; }
    // Runs statements without results ("BEGIN", "CREATE TABLE …").
    void exec(const QString& sql);
    // The rows of a query, each column as text.
    QList<QStringList> rows(const QString& sql);
    // Closes now, so an error in the last write is thrown rather than lost in the destructor.
    void close();
    // Throws unless rc is SQLITE_OK, SQLITE_ROW or SQLITE_DONE.
    void check(int rc, const QString& table = {}) const;
    // Throws the failure rc stands for, in the one wording of its kind: locked (StoreBusyError),
    // disk full, damaged, not a database, read-only (each cause with its remedy, the hot journal
    // in a read-only file among them), cannot open, a missing table (table, when the caller
    // knows which it asked for), and any other with SQLite's own words.
    [[noreturn]] void fail(int rc, const QString& table = {}) const;

private:
    sqlite3* m_db = nullptr;
    QString m_file;
    QString m_shown;
    QString m_doing;
};

// A prepared statement of a SqliteDb, finalized by its destructor. Columns and parameters
// count as SQLite counts them: parameters from 1, result columns from 0.
class SqliteStatement {
public:
    // persistent: kept for many runs (an insert per row) rather than one. table: the one the
    // statement reads or writes, for a failure to name when SQLite does not have it.
    SqliteStatement(SqliteDb& db, const QString& sql, bool persistent = false, const QString& table = {});
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    void bindText(int i, const QByteArray& utf8);
    void bindReal(int i, std::optional<double> value); // null when empty
    void bindInteger(int i, qint64 value);
    void bindNull(int i);
    // The next row: false when there is none left.
    bool step();
    // Steps once for a statement without rows, and resets it for the next run, failed or not.
    void run();
    // Ready for a new run: reset, every parameter null.
    void clear();
    // Throws the failure rc stands for, naming the statement's table.
    void check(int rc) const { m_db.check(rc, m_table); }

    bool isNull(int column) const;
    double real(int column) const;
    qint64 integer(int column) const;
    QByteArray text(int column) const;
    // The statement itself, for reading cells of any type as they come.
    sqlite3_stmt* handle() const { return m_st; }

private:
    SqliteDb& m_db;
    sqlite3_stmt* m_st = nullptr;
    QString m_table;
};

} // namespace data
