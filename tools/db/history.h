#pragma once
// quorvel-db history: the record of changes (q_changes) of a database file, newest first.
#include <QStringList>

namespace dbtool {

// args: what follows "history" on the command line. Prints one line per change to stdout:
// time, desk, table, action, employee number, serial, key, caption, column, old value, new
// value, separated by tabs; a null value as （空）. Throws std::invalid_argument for a bad
// command line and DataError for a file that cannot be read; returns the exit code.
int runHistory(const QStringList& args);

} // namespace dbtool
