#pragma once
// Publishing a file whole: it is written under a hidden temporary name in its target's folder
// and renamed into place only when the writer commits, so a reader never sees half a file and a
// failure leaves any earlier file as it was. The one place the databases, the payslip PDFs of
// the application and those of quorvel-payslips are written this way.
//
// - The temporary file is ".NAME.PID-N.tmp" beside the target NAME, private (0600) while it is
//   written by whoever the caller hands tempPath() to.
// - Committed, it is flushed, gets the permissions of the file it replaces or else those a new
//   file gets there (0666 less the umask), and is renamed to the target: over a file there with
//   Replace::Allow, only while none is there with Replace::Refuse.
// - Destroyed without a commit, it is removed. Ended by SIGINT, SIGTERM or SIGHUP while any is
//   alive, the program removes every live temporary file and then ends by that signal (a signal
//   ignored, as under nohup, stays ignored). Nothing is installed while no file is alive.
// - A run holds a lock on each of its temporary files while it lives; the system drops it however
//   the run ends. The next one for the same target removes the unlocked ones (left by kill -9, a
//   crash, a power cut), never those of another target or of a run still at work.
//
// Every failure throws PublishError, which says in Traditional Chinese what went wrong and carries
// the reason, so a caller can word it for its own users.
//
// Beside it, the rename that never replaces a file and the first free name an old file is kept
// under when a new one takes its place (a restore, an import in place, a push to a server).
#include <QByteArray>
#include <QString>

#include <functional>
#include <stdexcept>

namespace data {

struct LiveTempFile; // an entry in the list of live temporary files, for the signal handler

class PublishError : public std::runtime_error {
public:
    enum Reason {
        TargetExists,   // refused: a file is there (Replace::Refuse)
        TargetIsFolder, // the target names a folder
        NoFolder,       // the target's folder is missing
        CannotCreate,   // the temporary file could not be made in the folder (errorNumber says why)
        CannotWrite,    // flushing, setting permissions or renaming failed (errorNumber says why)
    };
    PublishError(Reason reason, const QString& target, int errorNumber);

    Reason reason() const { return m_reason; }
    const QString& target() const { return m_target; } // as the caller named it
    QString folder() const;                            // absolute
    int errorNumber() const { return m_errno; }        // 0 when no system call failed

private:
    Reason m_reason;
    QString m_target;
    int m_errno;
};

// A system error number said the way a user can act on it, in Traditional Chinese where we know
// the cause (no permission, disk full, ...), the system's own text otherwise.
QString fileErrorText(int errorNumber);

// Removes the regular file at path when no live run holds its lock: a temporary file left by a
// run that was killed. Anything else, or a file still held, is left as it is.
void removeIfAbandoned(const QByteArray& path);

enum class Replace { Refuse, Allow };

// Renames from to to, never over anything there: false with errno EEXIST when to is taken, or
// with the system's reason. Where the file system has no no-replace rename, a second link and then
// removing the first name do the same; where it has no links either, the name is checked just
// before the rename.
bool moveNoReplace(const QString& from, const QString& to);

// The first free name to keep an old file under, beside it: for "NAME.EXT" and tag "-old",
// "NAME-old.EXT", then "NAME-old-2.EXT", ... up to -999, in the folder as file names it ("a.mdb"
// gives "a-old.mdb", not "./a-old.mdb"). Each is handed to take, which returns true once it took
// the name, or false with errno: EEXIST goes on to the next name, any other reason ends the search.
struct FreeName {
    QString name;  // the name taken, or the last one tried
    int error = 0; // 0 when taken; else the reason (EEXIST: all were taken)
};
FreeName takeFreeName(const QString& file, const QString& tag, const std::function<bool(const QString& name)>& take);
// takeFreeName with the file itself renamed there by moveNoReplace.
FreeName moveToFreeName(const QString& file, const QString& tag);

class PublishFile {
public:
    // target: a file name, never empty. Checks it (checkTarget), clears the stale temporary
    // files of earlier runs for it and makes this run's temporary file, empty.
    PublishFile(const QString& target, Replace replace);
    ~PublishFile(); // removes the temporary file unless committed
    PublishFile(const PublishFile&) = delete;
    PublishFile& operator=(const PublishFile&) = delete;

    // Whether target may be published: its folder exists, it is no folder itself, and with
    // Replace::Refuse nothing is there. Throws PublishError otherwise; touches nothing.
    static void checkTarget(const QString& target, Replace replace);

    const QString& target() const { return m_target; }
    QString tempPath() const; // absolute

    // Flushes the written temporary file to disk, so a run with several files can learn of a
    // full disk before it renames any. Commit flushes when this was not called.
    void flush();
    // Sets the final permissions and renames the temporary file over the target. With
    // Replace::Refuse a target that appeared meanwhile is refused (TargetExists) and the
    // temporary file stays, to be removed by the destructor.
    void commit();

private:
    QString m_target;
    Replace m_replace;
    QByteArray m_temp;  // encoded path; empty once committed
    int m_fd = -1;      // open and locked while the temporary file lives
    unsigned m_bornMode = 0; // what a new file gets in this folder
    bool m_flushed = false;
    LiveTempFile* m_live = nullptr; // listed while the temporary file lives
};

} // namespace data
