#pragma once
// Reads the user tables of a Microsoft Access database file (Jet 3 or Jet 4) through libmdb.
//
// What it is for: handing the stored bytes of every field to the importer, untouched, so that
// nothing passes through a formatted string: a Double's eight bytes, a Date/Time's eight bytes,
// a text's stored characters (Jet 4: UCS-2, possibly compressed; Jet 3: the code page's bytes).
// The importer decodes them.
//
// What it never does: write to the file (libmdb opens it read-only) or parse a page itself (libmdb
// finds the catalog, the columns and the rows; only the column count in a table definition's
// header is read here). A Memo field is followed into its long-value rows (libmdb finds them), so
// its bytes are the stored text like a Text field's; OLE fields are not.
//
// What it checks: every column of a table it opens is defined as Access defines one (its kind,
// size, flags and place in the row). A changed byte there would turn one column into another's bytes in every row; such a file is
// refused as damaged, naming the column. A changed byte inside a stored value cannot be seen: the
// format keeps no checksums.
//
// libmdb is not hardened against damaged files: it may crash or loop on one. Use this unit only
// in a process that may die; accessimport.cpp runs it in a child process with a time limit.
#include <QByteArray>
#include <QString>

#include <memory>
#include <stdexcept>
#include <vector>

namespace accessfile {

// A failure with its cause in plain words (English; the importer turns it into the user's line).
struct ReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The stored kinds, numbered as the file numbers them.
enum ColumnType : int {
    Boolean = 0x01,
    Byte = 0x02,
    Integer = 0x03,
    LongInteger = 0x04,
    Currency = 0x05,
    Single = 0x06,
    Double = 0x07,
    DateTime = 0x08,
    Binary = 0x09,
    Text = 0x0a,
    OleObject = 0x0b,
    Memo = 0x0c,
    ReplicationId = 0x0f,
    Decimal = 0x10,
};

struct Column {
    QByteArray name; // UTF-8, as libmdb decodes it
    int type = 0;    // a ColumnType, or another number the file holds
    int size = 0;    // stored size in bytes (Text: bytes, so twice the characters in Jet 4)
    bool autoNumber = false;
    // Where a row keeps it: fixed-size values at an offset of the fixed part, others by their
    // index into the row's table of variable offsets; the column number is its null-mask bit.
    bool fixed = false;
    int fixedOffset = 0;
    int varIndex = 0;
    int number = 0;
    bool guidAuto = false;
};

// How a column's definition, or a row's use of it, differs from anything Access writes.
enum class ColumnFault : int {
    UnknownKind = 1, // a kind number Access does not have
    WrongSize,       // a size its kind never has
    WrongFlags,      // fixed/variable or AutoNumber flags its kind never has
    Number,          // a column number beyond the table's or another column's
    VariableIndex,   // a variable-offset index beyond the table's or another column's
    FixedOverlap,    // a fixed-size place overlapping another column's (named in other)
    OutsideRow,      // a fixed-size place past the end of the fixed-size values
};

// A damaged column: the file is refused there.
struct DamagedColumn : ReadError {
    DamagedColumn(const QByteArray& table, const QByteArray& column, ColumnFault fault, const QByteArray& other = {})
        : ReadError("column " + column.toStdString() + " of table " + table.toStdString() + " is damaged"),
          table(table), column(column), other(other), fault(fault)
    {
    }
    QByteArray table, column, other;
    ColumnFault fault;
};

// Throws DamagedColumn for the first column whose definition Access would never write: a kind it
// does not have, a size or flags that kind never has, a column number or variable index beyond
// columnIds (the table's column numbers so far, deleted ones included) or shared with another
// column, a fixed-size place overlapping another's or past where the fixed-size values end (their
// sizes together, and a gap for each deleted column). jetVersion 3 or 4.
void checkDefinition(const QByteArray& table, const std::vector<Column>& columns, int jetVersion, int columnIds);

class Table;

// An open Access file. Owns libmdb's handle and its catalog; closes both on every path.
class Database {
public:
    // Opens the file read-only. Throws ReadError when libmdb cannot read it.
    explicit Database(const QString& file);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // 3 for Jet 3 (Access 97), 4 for Jet 4 and every later version.
    int jetVersion() const;
    // The user tables, in catalog order; system tables are left out.
    const std::vector<QByteArray>& userTables() const { return m_tables; }
    // Every table, Access's own system tables too.
    const std::vector<QByteArray>& allTables() const { return m_allTables; }
    // Every object in the catalog, system tables included: none at all is a damaged or cut-off
    // file, as even an empty database lists its system tables.
    std::size_t catalogEntries() const { return m_catalogEntries; }
    // Opens one of allTables() for a full scan. Throws ReadError when its definition is unreadable,
    // DamagedColumn when a column's is not one Access writes (checkDefinition).
    std::unique_ptr<Table> openTable(const QByteArray& name) const;

private:
    struct Handle;
    std::unique_ptr<Handle> m_handle;
    std::vector<QByteArray> m_tables;
    std::vector<QByteArray> m_allTables;
    std::size_t m_catalogEntries = 0;
};

// One table, read row by row in stored order. Owns libmdb's table definition.
class Table {
public:
    ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    const QByteArray& name() const { return m_name; }
    const std::vector<Column>& columns() const { return m_columns; }
    // The row count its definition records: for progress and a consistency check only
    // (a file that was not closed cleanly may record 0).
    quint32 storedRowCount() const;

    // Moves to the next row; false after the last. Throws ReadError when a row lies outside its page.
    bool next();
    // The current row's fields, by index into columns(). Valid until the next call of next().
    bool isNull(std::size_t column) const { return m_fields[column].null; }
    // A Boolean holds one byte, 0 or 1; every other fixed kind its stored bytes; Text and Memo their
    // stored characters.
    QByteArrayView bytes(std::size_t column) const { return m_fields[column].bytes; }

private:
    friend class Database;
    struct Def;
    explicit Table(std::unique_ptr<Def> def);
    QByteArrayView memoText(std::size_t column, QByteArrayView header);

    struct Field {
        bool null = true;
        QByteArrayView bytes;
    };
    std::unique_ptr<Def> m_def;
    QByteArray m_name;
    std::vector<Column> m_columns;
    std::vector<Field> m_fields;
    QByteArray m_boolBytes; // the "0" and "1" that Boolean fields point into
};

} // namespace accessfile
