#pragma once
// Shared test helpers: database files in temporary folders and direct SQLite access.
#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>

namespace testsupport {

// A temporary folder that is the working directory while the object lives,
// so data sets find "pexlyacc.mdb" there.
class WorkDir {
public:
    WorkDir();
    ~WorkDir();
    QString path() const { return m_dir.path(); }
    QString dbPath() const { return m_dir.filePath(QStringLiteral("pexlyacc.mdb")); }
    // A new empty database with both tables, made by the database tool's own code.
    QString makeEmptyDb() const;

private:
    QTemporaryDir m_dir;
    QString m_previous;
};

// quorvel-db (the one the tests' environment names in QUORVEL_DB_TOOL) run with args: its exit
// code (-1 when it did not end by itself), what it wrote to stdout and to stderr.
struct ToolRun {
    int exitCode = -1;
    QString out, err;
};
ToolRun runDbTool(const QStringList& args);

// The first folder on the way to path (path itself when a folder) that users other than its
// owner may not enter; empty when every one is open to them.
QString closedToOthers(const QString& path);

// A program the test runs either as its own user or as another one. Run as root, "another user"
// is nobody (uid and gid 65534, no supplementary groups), for whom a folder's permissions bind;
// otherwise both are the test's own user. That user cannot reach a build tree inside a private
// folder (a checkout under /root or in any folder only its owner may enter), so every run starts
// a copy of the program in a folder of the object's own that everyone may enter, as an installed
// program is. As nobody, the program gets a home and an XDG runtime folder of its own, as a
// login gives, rather than root's.
class AnyUserProgram {
public:
    explicit AnyUserProgram(const QString& program);
    // Empty when the copy is ready for every user; otherwise why it is not.
    QString error() const { return m_error; }
    QString path() const { return m_path; }
    // Runs the copy with args, as nobody when asOther; exit code -1 (and the reason in err) when
    // it did not start or did not end by itself within timeoutMs.
    ToolRun run(const QStringList& args, bool asOther, int timeoutMs) const;

private:
    QTemporaryDir m_dir;
    QString m_path, m_home, m_error;
};

// Runs SQL statements on a file directly (no data set); fails the test on error.
void exec(const QString& file, const QString& sql);
// The first column of the first row of a query, or an invalid QVariant without rows.
QVariant scalar(const QString& file, const QString& sql);

// Root may write into any folder and file. While this lives the calling thread (the one SQLite
// and the application's start run on) works without that override, so permission bits count as
// for any clerk.
class WithoutWriteOverride {
public:
    WithoutWriteOverride();
    ~WithoutWriteOverride();
    WithoutWriteOverride(const WithoutWriteOverride&) = delete;
    WithoutWriteOverride& operator=(const WithoutWriteOverride&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> m_saved;
};

} // namespace testsupport
