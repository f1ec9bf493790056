#pragma once
// Copies of a database file, made while other clerks keep working on it, and putting one back.
//
// A backup is an SQLite online backup of the whole file into a folder, named after the file
// and the moment it was taken: pexlyacc.mdb at 2026-01-31 08:30:00 (local time) becomes
// pexlyacc_2026-01-31_083000.mdb. It is written under a hidden temporary name (publishfile.h:
// removed on failure and on an ending signal, a kill -9's leftover by the next backup), checked
// (PRAGMA integrity_check, and every table's row count against the source read in the same
// transaction as the copy) and only then renamed to its name; a failure at any step leaves no
// file behind. A backup never replaces an existing file. The database itself is only read, but
// for the playback of a write a crash left unfinished (its hot journal), as any opening does.
// The copy is built in memory (as large as the database) and written out whole; a copy of a
// WAL database gets a rollback journal, as the application's own files have.
//
// Files in the folder whose names are not a backup of this database are never touched.
// Every failure is a StoreError whose message (one line, for the clerk) names the file.
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace data {

// The folder beside the database that the application keeps its daily backups in: 備份.
QString backupFolderOf(const QString& databaseFile);

// The name of the backup of databaseFile taken at `at` (its local time, to the second).
QString backupNameFor(const QString& databaseFile, const QDateTime& at);

// The moment a backup name stands for, when name is a backup of databaseFile (its base name,
// then _YYYY-MM-DD_HHMMSS, then its suffix, with a real date and time); invalid otherwise.
QDateTime backupTimeOf(const QString& databaseFile, const QString& name);

// Whether a new backup is due among the files names (bare names, as a folder lists them): the
// newest backup of databaseFile is from an earlier day than now's (or there is none), so every
// day the application is used gets its copy, whatever the hour of each start. Backups named
// after now (a clock set back) do not count.
bool backupDue(const QString& databaseFile, const QStringList& names, const QDateTime& now);

// The keeping rule: which of names to remove. Kept are the newest backup of each of the 30
// latest days that have one, and the first backup of each of the 12 latest months that have
// one; every other backup of databaseFile is removed. Backups named after now are kept and
// take no place among the 30 or the 12; names that are no backup of databaseFile are kept.
// Pure: reads no clock and no folder. The result keeps the order of names.
QStringList backupsToRemove(const QString& databaseFile, const QStringList& names, const QDateTime& now);

// Copies databaseFile into folder as backupNameFor(databaseFile, now), checked before it is
// kept; returns the backup's path. The folder is made when missing (its parent must exist).
// A database left with a hot journal (a crash in the middle of a save) is first brought back to
// its last save, as the application's start does; a read-only one is refused then, journal kept.
// Refuses a file that is missing, a folder, not an SQLite database or locked by a writer for
// longer than about 1.5 s, a name already taken, and reports a full disk, an unwritable folder
// and a copy that fails its check (nothing is kept then).
QString makeBackup(const QString& databaseFile, const QString& folder, const QDateTime& now);

// makeBackup's copy alone, for measuring it: databaseFile as one read transaction sees it, into
// the new file copyFile (refused when present), synced; no check, no temporary name.
void copyDatabase(const QString& databaseFile, const QString& copyFile);

// What the application's start did about the backup.
struct StartBackup {
    enum Outcome { NotDue, Skipped, Busy, Made, Failed } outcome = NotDue;
    QString file;        // Made: the new backup
    QStringList removed; // Made: the older backups the keeping rule removed
    QString message;     // Failed: what the clerk is told, once
    QString reason;      // Failed: why, alone (the middle of message)
};

// At the application's start: when backupDue over backupFolderOf(databaseFile), makes the
// backup there and applies the keeping rule to the folder. When none is due it only lists the
// folder. A database that is missing or neither an SQLite file nor a link file is Skipped, one
// that another program's write kept locked for about 1.5 s, or a server that could not be
// reached, is Busy (opening it reports either, and the next start tries again); every other
// failure is Failed with its message, unless a backup of that day is there by then (another
// start made it meanwhile, in the same second say): that is NotDue. Never throws.
StartBackup backupAtStart(const QString& databaseFile, const QDateTime& now);

// Puts backupFile in place of databaseFile; returns the name the replaced file was kept under
// (empty when there was no file to keep). The backup is checked first (integrity, both tables
// of the application with every column a data set reads, as one opening them checks them) and
// only read; its copy is written beside databaseFile under a temporary name, checked again and
// renamed into place. The current file is kept aside beside it, under a name that did not exist
// yet, its rollback journal with it. Refused while the application has the file open
// (DatabaseInUse); when the backup is the database file itself; when databaseFile is a link
// file (a desk would leave the office's server for an old copy: the message says how a server's
// data is brought back); and when the two names look swapped: databaseFile in a backup folder
// (備份), or backupFile a database the application has open.
QString restoreBackup(const QString& backupFile, const QString& databaseFile, const QDateTime& now);

} // namespace data
