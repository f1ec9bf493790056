#pragma once
// What the two programs that draw pages without a screen (quorvel-payslips, quorvel-reports)
// share: their command-line reading, their database check and their one-line failures. Each
// failure is a single line on stderr, "PROGRAM: message"; wrong use ends with status 2, every
// other failure with 1.
#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>
#include <vector>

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

// One file a run writes: what names it ("--pdf", or the folder's option for a file in it) and
// its path.
struct Output {
    QString option;
    QString file;
};
// Refuses, as wrong use, two outputs that are one file or an output that is the database,
// whatever paths name them (relative, through a link, a second hard link): a run writes each
// file once and never over its database, --force or not. Call before anything is written.
void checkDistinct(const QString& database, const std::vector<Output>& outputs);

// Runs run with the program's arguments on an offscreen QGuiApplication (pages are drawn into
// files and print jobs only) and turns what it throws into the program's line and status.
int runProgram(const char* program, int argc, char** argv, const std::function<int(const QStringList&)>& run);

} // namespace pageprogram
