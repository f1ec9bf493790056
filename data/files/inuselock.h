#pragma once
// The in-use lock of a database file: a hidden file beside it, .<name>.inuse, flock'ed shared by
// every application that has the file open and exclusively by whatever replaces the file (a
// restore, a command with --force, a push).
#include <QString>

namespace data {

// Marks databaseFile as open in the application for as long as the object lives: a shared lock
// (flock) on a hidden file beside it, .<name>.inuse, made when missing. Any number of
// applications may hold it at once; restoreBackup and ReplacingDatabase take it exclusively.
// When the lock file can be neither made nor opened (a read-only folder) nothing is held:
// nothing could be restored or replaced there either. Never throws.
class DatabaseInUse {
public:
    explicit DatabaseInUse(const QString& databaseFile);
    ~DatabaseInUse();
    DatabaseInUse(const DatabaseInUse&) = delete;
    DatabaseInUse& operator=(const DatabaseInUse&) = delete;
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Holds databaseFile for a command that replaces it (create, demo, generate, import and pull
// with --force), for as long as the object lives: its in-use lock taken exclusively, as
// restoreBackup takes it, so no application has the file open meanwhile and one starting
// waits. Throws StoreError while an application has it open, the message ending in
// "請先關閉程式再" + action. Without a lock file no application ever opened the file there;
// none is made then and nothing is held.
class ReplacingDatabase {
public:
    ReplacingDatabase(const QString& databaseFile, const QString& action);
    ~ReplacingDatabase();
    ReplacingDatabase(const ReplacingDatabase&) = delete;
    ReplacingDatabase& operator=(const ReplacingDatabase&) = delete;

private:
    int m_fd = -1;
};

namespace inuse {

// The in-use lock file of databaseFile (DatabaseInUse), made when missing and opened
// read-write, else read-only; -1 when neither, errno saying why it could not be made.
int openLockFile(const QString& databaseFile);
// The lock file of databaseFile when there is one, opened read-only; -1 when there is none.
int openExistingLockFile(const QString& databaseFile);
// Takes the in-use lock of databaseFile alone (lock: its lock file), or throws StoreError saying
// that the application has the file open, ending in "請先關閉程式再" + action.
void takeAlone(int lock, const QString& databaseFile, const QString& action);

} // namespace inuse
} // namespace data
