#pragma once
// The rows of the demo database and of the large generated ones, written into the empty tables
// of a database being made. The same every run: the benchmarks and tests compare against them.
#include "data/sqlite/sqlitedb.h"

namespace dbtool {

// The largest generated database: employee numbers are "E" and six digits, serials nine digits.
constexpr int kMaxEmployees = 999999;
constexpr int kMaxMonths = 1200;
constexpr qint64 kMaxRecords = 999999999;

// Twelve employees; a pay record for each month of 2026 for all but the last, who joins at
// the end of the year.
void fillDemo(data::SqliteDb& db);
// employees employees with a pay record each for months months ending December 2026, every
// item in use. The counts are within the limits above.
void fillGenerated(data::SqliteDb& db, int employees, int months);

} // namespace dbtool
