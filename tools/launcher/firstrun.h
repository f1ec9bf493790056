#pragma once
// The launcher's first run: makes sure the user's data folder holds a database before the
// application starts there. The launcher, not the application, makes the file, and only with
// quorvel-db found beside it; it never writes a database itself, never replaces one, and asks
// nothing when the folder already has one. No Qt Widgets here: the question and the messages go
// through FirstRunUi, a dialog in the program and fixed answers in the tests.
#include "tools/launcher/servercheck.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace launcher {

// The database the application reads in its working folder.
inline constexpr char kDatabaseName[] = "pexlyacc.mdb";

// $XDG_DATA_HOME/quorvel, by default ~/.local/share/quorvel.
QString dataFolder();

// How the user wants to begin when the folder has no database.
enum class Start { Empty, Demo, Import, Server, Cancel };

class FirstRunUi {
public:
    virtual ~FirstRunUi() = default;
    // The question, asked while the folder has no database.
    virtual Start choose(const QString& folder) = 0;
    // The legacy Access file to import; empty when the user gives up.
    virtual QString legacyFile() = 0;
    // Where the server is, starting from what was typed last time; false when the user gives up.
    virtual bool serverDetails(ServerDetails& details) = 0;
    // A tool is running (what it does, for the user), and each line it writes meanwhile.
    virtual void working(const QString& what) = 0;
    virtual void toolOutput(const QString& line) = 0;
    // Something is awaited that the user may give up on: cancel, called from the event loop,
    // ends the wait (the window offers 取消). Ended by doneWorking() as working() is.
    virtual void waiting(const QString& what, const std::function<void()>& cancel) = 0;
    virtual void doneWorking() = 0;
    // A choice failed: what was tried and why. The question (or the form that was sent) comes
    // again afterwards.
    virtual void failed(const QString& message) = 0;
    // The import's report, shown once it succeeded.
    virtual void imported(const QString& report) = 0;
};

// Outcome of one run of quorvel-db.
struct ToolRun {
    bool started = false;
    int exitCode = -1;
    bool crashed = false;
    QString out;
    QString err;
    // The line to show the user when the run failed: the tool's last error line, or why it did
    // not run or did not end.
    QString failure() const;
    bool ok() const { return started && !crashed && exitCode == 0; }
};

// Runs toolsDir/quorvel-db with args, passing each output line to onLine as it comes.
ToolRun runDbTool(const QString& toolsDir, const QStringList& args,
                  const std::function<void(const QString&)>& onLine = {});

// Whether the quorvel-db beside the launcher has the import subcommand (an older one has not).
bool toolCanImport(const QString& toolsDir);

// Creates folder (owner-only access, payroll is private) if it is missing. Returns an empty
// string, or the reason it cannot be used.
QString prepareFolder(const QString& folder);

// Asks through ui until folder holds a database or the user cancels; returns whether it holds
// one. Every failure is told through ui; a file a failed tool left is moved aside unopened, and
// when that is impossible the answer is no. The server's form comes back after each of its own
// failures, with what was typed, until the server is linked or the form is cancelled.
bool ensureDatabase(const QString& folder, const QString& toolsDir, FirstRunUi& ui);

} // namespace launcher
