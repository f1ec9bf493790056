#pragma once
// The tables of pexlyacc.mdb, t_user and m_money, and the tables of ours (q_…): every
// column with its kind and size, defined once here for the tools that make files and the screens
// that declare fields, with the statements that make them in SQLite and on the database server
// (where the triggers that announce changes are the server's own, data/server/serverschema.h).
// Definitions only: never opens a file nor checks one against them.
#include "data/values/fieldkind.h"
#include <QString>
#include <QStringList>
#include <span>

namespace data {

struct ColumnDef {
    const char* name;
    FieldKind kind;
    int size; // characters, wide text only
};

std::span<const ColumnDef> userColumns();  // t_user, 10 columns
std::span<const ColumnDef> moneyColumns(); // m_money, 39 columns, in table order
// q_changes, the record of saves (data/payroll/changes.h), 11 columns
std::span<const ColumnDef> changeColumns();
std::span<const ColumnDef> rateColumns();      // q_rates, the insurance tables (premiumstore.h), 6 columns
std::span<const ColumnDef> insuredColumns();   // q_insured, the employees' insurance data (premiumstore.h), 13 columns
std::span<const ColumnDef> runColumns();       // q_runs, the months' runs (monthrun.h), 7 columns
std::span<const ColumnDef> runRecordColumns(); // q_runrecords, the pay records each run made, 4 columns
std::span<const ColumnDef> fixedItemColumns(); // q_fixeditems, the pay items a run carries as paid, 2 columns
// Our tables beside the legacy two, with their columns: made where first needed (SQLite) or with
// the schema (server), carried by push, pull, backup and restore.
struct OwnTable {
    const char* name;
    std::span<const ColumnDef> (*columns)();
};
std::span<const OwnTable> ownTables();
// The plain indexes of a SQLite file, made after its rows are in (faster than keeping them
// up to date). Not unique: two employees may share a number, two pay records a serial.
QStringList sqliteIndexSql();

// Declared column type the tool writes and the store reads back: NVARCHAR(size) (TEXT for a
// wide text of size 0), DOUBLE, INTEGER, DATETIME, or INTEGER PRIMARY KEY AUTOINCREMENT.
QString sqlType(const ColumnDef& column);
// CREATE TABLE statement for a table, columns in the order given; names are written as given,
// unquoted, so they must be plain identifiers. ifNotExists: nothing when the table is there.
QString createTableSql(const QString& table, std::span<const ColumnDef> columns, bool ifNotExists = false);

// The database server's side of the same tables. Text is varchar(size) in the C collation,
// doubles double precision, integers 32-bit, dates timestamp(0), the auto-increment column an
// identity. A table without one (m_money) gets the hidden key kServerRowKey in place of
// SQLite's rowid: bigint identity, never shown as a column.
inline constexpr char kServerRowKey[] = "q_rowid";
QString serverSqlType(const ColumnDef& column);
QString serverCreateTableSql(const QString& table, std::span<const ColumnDef> columns);
// The column that is the rowid of a table on the server: its auto-increment column, else
// kServerRowKey.
QString serverRowKey(const QString& table);

} // namespace data
