#pragma once
// The quorvel-db commands that copy a database to and from the office's database server:
// push FILE CONNINFO and pull LINKFILE NEWFILE [--force]. Each prints its report and proof on
// stdout; a refusal or failure throws std::invalid_argument (a usage error, exit status 2) or
// std::runtime_error (exit status 1) with one line.
#include <QStringList>

namespace dbtool {

// positional starts with the command's name; options are every "--" option given.
int runPush(const QStringList& positional, const QStringList& options);
int runPull(const QStringList& positional, bool force, const QStringList& options);

} // namespace dbtool
