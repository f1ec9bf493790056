#pragma once
// The narrow interface between the data sets and the database behind them.
// One StoreConnection per open data set; no transaction is held, every write is at once.
// It never creates a file and never keeps a row: what it reads is lent to a ResultSink.
// Every failure is a StoreError (errors.h) whose message names the file, where one is named.
#include "data/store/tables.h"

#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

namespace data {

// A value as the store holds it, borrowed for the duration of a callback. A Blob carries no
// bytes, only its kind.
struct RawValue {
    enum Type : unsigned char { Null, Integer, Real, Text, Blob } type = Null;
    qint64 i = 0;
    double d = 0;
    const char* text = nullptr; // UTF-8, not terminated
    int size = 0;
};

struct StoreColumn {
    QString name;
    QString declType; // as declared in the table, upper case ("NVARCHAR(10)", "DOUBLE", ...)
    bool autoIncrement = false;
    // Where a query's column is read from, as far as the store can tell (SQLite does): the
    // table and the column there (empty for an expression), and whether it holds that table's
    // rowid, so that a value can be named by table, rowid and column.
    QString table;
    QString origin;
    bool rowid = false;
};

// Takes a result: columns once, before any row (an empty result too), then each row.
class ResultSink {
public:
    virtual ~ResultSink() = default;
    virtual void columns(const std::vector<StoreColumn>& columns) = 0;
    // values has one entry per column; rowid is 0 for query results.
    virtual void row(qint64 rowid, const RawValue* values) = 0;
};

// Which SQL a store speaks: the few queries that differ are written once for each
// (storesql.h); everything else is plain SQL both take.
enum class StoreDialect { Sqlite, Server };

// One query written for each store, for a data set that may open either.
struct StoreSql {
    QString sqlite;
    QString server;
    const QString& of(StoreDialect d) const { return d == StoreDialect::Server ? server : sqlite; }
};

// Stored column values: null (invalid QVariant), qint64, double or QString.
struct ColumnValue {
    QString column;
    QVariant value;
};

// Rows to add to a table along with another write, each as insertRow takes its values.
struct AddedRows {
    QString table;
    std::vector<std::vector<ColumnValue>> rows;
};

class StoreConnection {
public:
    virtual ~StoreConnection() = default;
    // Whether the file was opened read-only (it could not be written when opened); every write
    // then fails with a StoreError.
    virtual bool isReadOnly() const = 0;
    // Why the file was opened read-only, as a sentence naming it; empty when it may be written.
    virtual QString readOnlyReason() const = 0;
    // The file as the connection string names it; for a database server, the server and
    // database ("資料庫伺服器 host:port/dbname"), as every message of the store names it.
    virtual const QString& fileName() const = 0;
    virtual StoreDialect dialect() const = 0;
    // The role a database server knows the connection as (its user name); empty for a file.
    virtual QString role() const { return {}; }
    // Every column of a table, each row with its rowid; a missing table is an error naming it.
    virtual void readTable(const QString& table, ResultSink& sink) = 0;
    // One row of a table by rowid, columns as readTable gives them; for no row, columns only.
    virtual void readRow(const QString& table, qint64 rowid, ResultSink& sink) = 0;
    // One SQL statement with named parameters (":name"), each bound as text, never spliced in;
    // a parameter the SQL does not name is ignored, one it names but is not given is null.
    // Rows come with rowid 0.
    virtual void runQuery(const QString& sql, const std::vector<std::pair<QString, QString>>& params,
                          ResultSink& sink) = 0;
    // Adds a row with the values given (the other columns get their defaults, an
    // auto-increment column the next number); returns its rowid.
    virtual qint64 insertRow(const QString& table, const std::vector<ColumnValue>& values) = 0;
    // Writes changed into the row, provided it still holds original (each column given holds
    // the same value as read, null as null): a row changed there or deleted since is refused
    // with RowConflictError. Nothing changed: nothing is written, nothing checked.
    virtual void updateRow(const QString& table, qint64 rowid, const std::vector<ColumnValue>& original,
                           const std::vector<ColumnValue>& changed) = 0;
    // updateRow, and with it the rows added, only when the row is written: both stored or
    // neither. Refused as updateRow is, adding nothing; nothing changed: nothing written.
    virtual void updateRowAdding(const QString& table, qint64 rowid, const std::vector<ColumnValue>& original,
                                 const std::vector<ColumnValue>& changed, const AddedRows& added) = 0;
    // Deletes the row, provided it still holds original; refused as updateRow is.
    virtual void deleteRow(const QString& table, qint64 rowid, const std::vector<ColumnValue>& original) = 0;
    // Runs work as one transaction: every write it makes is stored, or (when it raises) none.
    virtual void transaction(const std::function<void()>& work) = 0;
    // Makes the table with these columns (tables.h) unless one of that name is there; a table
    // that is there is left as it is, whatever its columns. Outside a transaction only.
    virtual void ensureTable(const QString& table, std::span<const ColumnDef> columns) = 0;
};

} // namespace data
