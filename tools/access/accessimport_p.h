#pragma once
// What the Access import shares between its files: the two tables it brings over, the figures of
// the proof, and the import itself, whose reading and checking of values (accessimportread.cpp)
// and proof and report (accessimportproof.cpp) live apart. Never used outside the import.
#include "data/sqlite/sqlitedb.h"
#include "data/store/tables.h"
#include "data/values/fieldkind.h"
#include "tools/access/accessimport.h"
#include "tools/access/accessreader.h"
#include "tools/access/accessreaderprocess.h"
#include "tools/access/accessvalues.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace dbtool::importer {

using accessfile::Column;
using data::FieldKind;
using namespace access;

[[noreturn]] void fail(const QString& message);
QString shown(const QString& file);

// The two tables we bring over, in the order the reader sends them.
struct TargetTable {
    const char* name;
    std::span<const data::ColumnDef> columns;
    const char* dateColumn; // first and last date of the proof
    const char* keyColumn;  // shown beside a row number in a message
};

std::array<TargetTable, 2> targetTables();

struct Figures {
    qint64 rows = 0;
    std::vector<double> realSums;  // per Double column, in table order
    std::vector<qint64> intSums;   // per Integer column
    QByteArray firstDate, lastDate;
};

void addToFigures(Figures& f, std::span<const data::ColumnDef> columns, const std::vector<Value>& row,
                  const char* dateColumn);
Figures emptyFigures(std::span<const data::ColumnDef> columns);

struct TableRun {
    QByteArray accessName;
    qint64 read = 0, written = 0;
    Figures access;
    Figures written_;
    QStringList skippedColumns;
};

class Import {
public:
    Import(const QString& accessFile, const ImportOptions& options, int jet)
        : m_file(accessFile), m_options(options), m_codePage(options.jet3Charset), m_jet(jet)
    {
    }

    void run(data::SqliteDb& db);
    void verify(const QByteArray& built);
    QString report(const QString& newFile, bool& proven) const;

private:
    [[noreturn]] void readerFailed(ReaderProcess& reader, char tag = 0);
    static QString columnFaultText(accessfile::ColumnFault fault, const QString& other);
    void checkTables(const QStringList& names);
    void readTable(ReaderProcess& reader, Converter& converter, data::SqliteDb& db);
    static QString keyText(const std::vector<Value>& row, std::size_t keyIndex, const TargetTable& target, std::size_t column);
    [[noreturn]] void valueError(const TableRun& run, const std::vector<Value>& row, std::size_t keyIndex,
                                 const TargetTable& target, std::size_t column, const Column& from, const QString& why) const;
    void refuseUnusual() const;
    void progress(const TableRun& run, std::uint32_t stored);

    QString m_file;
    const ImportOptions& m_options;
    CodePage m_codePage;
    int m_jet;
    QElapsedTimer m_timer;
    qint64 m_lastProgress = 0;
    QStringList m_skippedTables;
    QStringList m_longTexts; // one line per text longer than the application's width
    QStringList m_unusual;   // one line per value no payroll file holds (unusualValue)
    std::array<TableRun, 2> m_runs;
};

} // namespace dbtool::importer
