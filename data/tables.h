#pragma once
// The two tables of pexlyacc.mdb: every column with its kind and size, defined once here for
// the tools that make files and the screens that declare fields. Definitions only: never
// opens a file nor checks one against them.
#include "fieldkind.h"
#include <QString>
#include <span>

namespace data {

struct ColumnDef {
    const char* name;
    FieldKind kind;
    int size; // characters, wide text only
};

std::span<const ColumnDef> userColumns();  // t_user, 10 columns
std::span<const ColumnDef> moneyColumns(); // m_money, 39 columns, in table order
std::span<const ColumnDef> changeColumns(); // q_changes, the record of saves (changes.h), 11 columns

// Declared column type the tool writes and the store reads back: NVARCHAR(size) (TEXT for a
// wide text of size 0), DOUBLE, INTEGER, DATETIME, or INTEGER PRIMARY KEY AUTOINCREMENT.
QString sqlType(const ColumnDef& column);
// CREATE TABLE statement for a table, columns in the order given; names are written as given,
// unquoted, so they must be plain identifiers. ifNotExists: nothing when the table is there.
QString createTableSql(const QString& table, std::span<const ColumnDef> columns, bool ifNotExists = false);

} // namespace data
