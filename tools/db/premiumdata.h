#pragma once
// quorvel-db rates and insured: the year's insurance tables and the staff's insurance data of a
// database (data/payroll/premiumstore.h), loaded from and written to CSV files.
#include <QStringList>

namespace dbtool {

// args: what follows "rates" on the command line: import FILE.mdb TABLE.csv. Prints a line per
// scheme and date loaded. Throws std::invalid_argument for a bad command line and DataError for a
// file refused; returns the exit code.
int runRates(const QStringList& args);
// args: what follows "insured": import FILE.mdb DATA.csv, or export FILE.mdb DATA.csv [--force]
// (an existing DATA.csv replaced only with --force, never half written).
int runInsured(const QStringList& args);

} // namespace dbtool
