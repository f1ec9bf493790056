#pragma once
// What the two programs that draw pages without a screen (quorvel-payslips, quorvel-reports)
// share: their command-line reading, their database check and their one-line failures. Each
// failure is a single line on stderr, "PROGRAM: message"; wrong use ends with status 2, every
// other failure with 1.
#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>

namespace pageprogram {

// Wrong use of the program (exit status 2).
[[noreturn]] void usageError(const QString& message);
// Anything else that stops the run (exit status 1).
[[noreturn]] void fail(const QString& message);
// A path as the user reads it.
QString shown(const QString& path);

// One option: one that takes a value (value set, given at most once) or a flag (flag set).
struct Option {
    const char* name;
    QString* value = nullptr;
    bool* flag = nullptr;
};
// Reads args into the options; returns the other arguments in order. An unknown option, a
// value missing or an option given twice is a usageError naming it.
QStringList parseOptions(const char* program, const QStringList& args, std::initializer_list<Option> options);

// The connection string of database, an existing file; fails naming it when it is missing, a
// folder, or has a path the connection string cannot hold.
QString connectionFor(const QString& database);

// Runs run with the program's arguments on an offscreen QGuiApplication (pages are drawn into
// files and print jobs only) and turns what it throws into the program's line and status.
int runProgram(const char* program, int argc, char** argv, const std::function<int(const QStringList&)>& run);

} // namespace pageprogram
