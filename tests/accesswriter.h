#pragma once
// Test-only: adds tables with rows to a copy of an Access-made database (Jet 4, or Jet 3), so the
// importer can be tried on the legacy program's two tables (nobody here has Access).
//
// It writes what a reader needs and no more: a table definition page per table (no indexes),
// data pages, the usage maps, and the table's row in the system catalog MSysObjects. The
// catalog's own indexes are not updated, so Access itself may want to repair such a file;
// libmdb, mdb-tables, mdb-schema and mdb-export read it. Never shipped.
#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace testaccess {

// Access's numbers for the stored kinds (Text = 0x0a and so on, as in accessreader.h).
struct ColumnSpec {
    QString name;
    int type = 0;
    int chars = 0;          // Text: characters
    bool autoNumber = false;
};

using Field = std::optional<QByteArray>; // stored bytes; nullopt for null

struct TableSpec {
    QString name;
    std::vector<ColumnSpec> columns;
    std::vector<std::vector<Field>> rows;
};

// Stored forms.
QByteArray byteValue(int v);
QByteArray integerValue(int v);
QByteArray longValue(qint32 v);
QByteArray singleValue(float v);
QByteArray doubleValue(double v);
QByteArray currencyValue(qint64 tenThousandths);
QByteArray dateValue(const QDateTime& wallClock);
// Jet 4 text: compressed (0xFF 0xFE, Latin-1 runs as single bytes) when asked and possible.
QByteArray textValue(const QString& text, bool compressed = true);

// Appends the tables to the file (a copy of an Access-made database; Jet 3 text values are given
// in their code page). Throws
// std::runtime_error when the file is not one it can extend.
void addTables(const QString& file, const std::vector<TableSpec>& tables);

// The committed fixture: t_user and m_money as the legacy program keeps them (Chinese names,
// nulls, dates with times, negative and fractional amounts, gaps in u_sn), with the columns in
// another order, one extra column and one extra table.
std::vector<TableSpec> legacyTables();
// A large legacy file for the benchmark: employees × months pay records.
std::vector<TableSpec> generatedTables(int employees, int months);

// The t_user and m_money columns as the legacy program defined them, in its order.
std::vector<ColumnSpec> userColumnSpecs();
std::vector<ColumnSpec> moneyColumnSpecs();

} // namespace testaccess
