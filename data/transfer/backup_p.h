#pragma once
// For the backup's own files (backup*.cpp) only: the wording of their failures, the SQLite
// handle they read and copy through, the read-ahead files a copy reads from, and the checked copy
// that a backup and a restore both make. Not part of the data layer's API.
#include "data/files/publishfile.h"
#include "data/sqlite/sqlitedb.h"
#include "data/values/errors.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <cstring>

namespace data::backups {

[[noreturn]] inline void fail(const QString& message)
{
    throw StoreError(message);
}

inline QString shown(const QString& file)
{
    return QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath());
}

inline QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// How a copy opens its files (the one SQLite handle, sqlitedb.h): failures name shownAs, and a
// file another clerk's save holds locked is tried again every millisecond, for a save locks it
// only while it writes and SQLite's own ever longer sleeps may miss each short gap between saves.
inline SqliteOptions copying(const QString& shownAs, const char* vfs = nullptr)
{
    return SqliteOptions{shownAs, {}, vfs, true};
}

// The files a copy reads from, read ahead: SQLite reads a database one page per system call,
// and a copy reads every page in order, so a read that goes on where the last one ended is
// served from one read of kReadAhead bytes instead (a read elsewhere, as a query's, is passed
// on). What was read ahead is kept only while the file's lock stays as it was: every lock
// change (where another program's write may come in between, in WAL mode a transaction's start
// or end) and every write of our own drops it.
namespace readahead {
// The name to open a file to copy from with; registered at its first use.
const char* vfs();
} // namespace readahead

// The publishing owner's failure, worded as the copies' other failures are.
[[noreturn]] void publishFailed(const PublishError& e);
// A database file to copy from: present, a file, an SQLite database.
void requireDatabase(const QString& file, const QString& what);
// Copies source into a checked temporary file for target; the caller publishes it.
void copyChecked(SqliteDb& source, PublishFile& temp, const QString& target);

} // namespace data::backups
