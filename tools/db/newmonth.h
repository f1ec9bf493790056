#pragma once
// quorvel-db new-month: a month's pay records made from a source month's (data/payroll/monthrun.h),
// the list printed first; and the undo of such a run.
#include <QStringList>

namespace dbtool {

// args: what follows "new-month" on the command line. Prints the list to stdout, one line a
// row separated by tabs (number, name, serial, mark, date, the sixteen approved amounts), then a
// total line, then what was made. Throws std::invalid_argument for a bad command line and
// DataError for a refusal; returns the exit code.
int runNewMonth(const QStringList& args);

} // namespace dbtool
