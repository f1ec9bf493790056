// Making a backup: the copy of one read transaction, built in memory and written out whole,
// read back and checked before it is published; and the daily backup at the application's start.
// Names and the keeping rule: backupnames.cpp; restore: backuprestore.cpp.
#include "data/transfer/backup.h"
#include "data/files/publishfile.h"
#include "data/store/storelink.h"
#include "data/transfer/backup_p.h"
#include "data/transfer/serverpull.h"
#include "data/values/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace data {
using namespace backups;
namespace {

QString quoted(const QString& name)
{
    QString q = name;
    q.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

// The failure of a write into a copy, with the remedy the clerk can act on.
[[noreturn]] void writeFailed(const QString& copy, int err)
{
    if (err == ENOSPC || err == EDQUOT || err == EFBIG)
        fail(QStringLiteral("磁碟已滿，無法寫入「%1」；沒有留下不完整的檔案").arg(shown(copy)));
    if (err == EACCES || err == EPERM || err == EROFS)
        fail(QStringLiteral("資料夾「%1」不能寫入，無法寫入「%2」").arg(shown(QFileInfo(copy).absolutePath()), shown(copy)));
    fail(QStringLiteral("無法寫入「%1」：%2").arg(shown(copy), errnoText(err)));
}

bool isSqliteFile(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) && f.read(16) == QByteArrayLiteral("SQLite format 3\0");
}

using TableCounts = std::vector<std::pair<QString, qint64>>;

// Every table's row count, in name order.
TableCounts tableCounts(SqliteDb& db)
{
    TableCounts counts;
    for (const QStringList& row : db.rows(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")))
        counts.emplace_back(row[0], 0);
    for (auto& [table, count] : counts)
        count = db.rows(QStringLiteral("SELECT count(*) FROM %1").arg(quoted(table))).at(0).at(0).toLongLong();
    return counts;
}

// Reads a finished copy back from the disk: intact, and holding the rows of its source.
void checkCopy(const QString& copy, const QString& shownTarget, const TableCounts& expected)
{
    SqliteDb db(copy, SQLITE_OPEN_READONLY, copying(shownTarget));
    // The check reads every page, most more than once: mapped, it spares a read call for each.
    db.exec(QStringLiteral("PRAGMA mmap_size=1073741824"));
    const auto integrity = db.rows(QStringLiteral("PRAGMA integrity_check(1)"));
    const QString verdict = integrity.empty() ? QString() : integrity.front().value(0);
    if (verdict != QLatin1String("ok"))
        fail(QStringLiteral("「%1」寫完後檢查不通過（%2），沒有保留；原來的資料庫檔案可能已損壞，請用 sqlite3 檢查")
                 .arg(shownTarget, verdict));
    const TableCounts got = tableCounts(db);
    if (got != expected) {
        QString table;
        for (const auto& [name, count] : expected) {
            const auto it = std::find_if(got.begin(), got.end(), [&](const auto& g) { return g.first == name; });
            if (it == got.end() || it->second != count) {
                table = name;
                break;
            }
        }
        fail(QStringLiteral("「%1」寫完後檢查不通過（資料表 %2 的筆數與原檔不同），沒有保留").arg(shownTarget, table));
    }
}

// Writes all of data into the empty file at path, in large writes; the caller syncs it.
void writeWhole(const QString& path, const unsigned char* data, qint64 size, const QString& shownTarget)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        writeFailed(shownTarget, errno);
    const auto close = qScopeGuard([fd] { ::close(fd); });
    for (qint64 done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size_t(std::min<qint64>(size - done, 1 << 20)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            writeFailed(shownTarget, n < 0 ? errno : ENOSPC);
        done += n;
    }
}

// Copies the source, in its open read transaction, into the empty file at path in one step:
// the copy is the state the source's transaction sees. It is built in memory and written out
// whole: into a file, SQLite writes one page per system call.
void copyInto(SqliteDb& source, const QString& path, const QString& shownTarget)
{
    SqliteDb image(QStringLiteral("file:backup?vfs=memdb"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI,
                   copying(shownTarget));
    // Room for the source's pages, however large (the default stops at 1 GB, as a full disk).
    const qint64 pages = source.rows(QStringLiteral("PRAGMA page_count")).at(0).at(0).toLongLong();
    const qint64 pageSize = source.rows(QStringLiteral("PRAGMA page_size")).at(0).at(0).toLongLong();
    sqlite3_int64 room = (pages + 1) * pageSize;
    image.check(sqlite3_file_control(image.handle(), "main", SQLITE_FCNTL_SIZE_LIMIT, &room));
    image.rows(QStringLiteral("PRAGMA page_size=%1").arg(pageSize)); // a copy in memory cannot change it
    sqlite3_backup* backup = sqlite3_backup_init(image.handle(), "main", source.handle(), "main");
    if (!backup)
        image.fail(sqlite3_extended_errcode(image.handle()));
    const int step = sqlite3_backup_step(backup, -1);
    const int finish = sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE)
        ((step & 0xff) == SQLITE_BUSY || (step & 0xff) == SQLITE_LOCKED ? source : image).fail(step);
    image.check(finish);
    sqlite3_int64 size = 0;
    unsigned char* data = sqlite3_serialize(image.handle(), "main", &size, SQLITE_SERIALIZE_NOCOPY);
    if (!data)
        image.fail(SQLITE_NOMEM);
    // The copy of a WAL database is one too, and every read of it, the check's first, would leave
    // -wal and -shm files beside it: it gets a rollback journal (the header's read and write versions).
    if (size >= 20 && data[18] == 2 && data[19] == 2)
        data[18] = data[19] = 1;
    writeWhole(path, data, size, shownTarget);
}

// Removes the temporary files that backups of this database left in dir when their run ended
// without cleaning up (kill -9, a crash, a power cut): each backup has a name of its own, so the
// publishing owner, which clears those of its own target only, never meets them. A run holds
// a lock on its temporary file while it lives.
void removeStaleCopies(const QString& dir, const QString& databaseFile)
{
    const QRegularExpression temporary(QStringLiteral("^\\.(.+)\\.\\d+-\\d+\\.tmp$"));
    const QStringList entries = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QString& entry : entries) {
        const auto m = temporary.match(entry);
        if (!m.hasMatch() || !backupTimeOf(databaseFile, m.captured(1)).isValid())
            continue;
        removeIfAbandoned(QFile::encodeName(dir + QLatin1Char('/') + entry));
    }
}

// A crash in the middle of a save leaves the file half written with its rollback journal beside
// it (a hot journal). SQLite plays the journal back at the first read, writing the file, which
// a read-only handle may not ("attempt to write a readonly database"). The application's start
// plays it back as it opens the file; a backup does the same first, with a handle that may write.
void finishInterruptedWrite(const QString& databaseFile)
{
    if (!QFileInfo::exists(databaseFile + QStringLiteral("-journal")))
        return;
    SqliteDb db(databaseFile, SQLITE_OPEN_READWRITE, copying(shown(databaseFile)));
    db.rows(QStringLiteral("SELECT count(*) FROM sqlite_master"));
}

} // namespace

namespace backups {

[[noreturn]] void publishFailed(const PublishError& e)
{
    if (e.reason() == PublishError::TargetExists)
        fail(QStringLiteral("「%1」已存在，沒有覆寫").arg(shown(e.target())));
    if (e.errorNumber() != 0)
        writeFailed(e.target(), e.errorNumber());
    fail(QString::fromUtf8(e.what()));
}

void requireDatabase(const QString& file, const QString& what)
{
    const QFileInfo info(file);
    if (!info.exists())
        fail(QStringLiteral("找不到%1「%2」").arg(what, shown(file)));
    if (info.isDir())
        fail(QStringLiteral("「%1」是資料夾，不是資料庫檔案").arg(shown(file)));
    if (!isSqliteFile(file))
        fail(notSqliteMessage(shown(file)));
}

void copyChecked(SqliteDb& source, PublishFile& temp, const QString& target)
{
    source.exec(QStringLiteral("BEGIN"));
    const TableCounts counts = tableCounts(source);
    copyInto(source, temp.tempPath(), shown(target));
    source.exec(QStringLiteral("COMMIT"));
    checkCopy(temp.tempPath(), shown(target), counts);
}

} // namespace backups

QString makeBackup(const QString& databaseFile, const QString& folder, const QDateTime& now)
{
    const std::optional<QString> server = readLinkFile(databaseFile);
    if (!server)
        requireDatabase(databaseFile, QStringLiteral("資料庫檔案"));
    const QString dir = QFileInfo(folder).absoluteFilePath();
    if (!QFileInfo(dir).isDir() && ::mkdir(QFile::encodeName(dir).constData(), 0777) != 0 && errno != EEXIST) {
        const int err = errno;
        if (err == EACCES || err == EPERM || err == EROFS)
            fail(QStringLiteral("資料夾「%1」不能寫入，無法建立備份資料夾「%2」").arg(shown(QFileInfo(dir).absolutePath()), shown(dir)));
        fail(QStringLiteral("無法建立備份資料夾「%1」：%2").arg(shown(dir), errnoText(err)));
    }
    if (!QFileInfo(dir).isDir())
        fail(QStringLiteral("「%1」不是資料夾").arg(shown(dir)));
    const QString name = backupNameFor(databaseFile, now);
    const QString target = dir + QLatin1Char('/') + name;
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
        fail(QStringLiteral("「%1」已存在，沒有覆寫").arg(shown(target)));

    if (server) {
        removeStaleCopies(dir, databaseFile);
        try {
            pullBackup(*server, target);
        } catch (const PublishError& e) {
            publishFailed(e);
        }
        return target;
    }
    finishInterruptedWrite(databaseFile);
    SqliteDb source(databaseFile, SQLITE_OPEN_READONLY, copying(shown(databaseFile), readahead::vfs()));
    removeStaleCopies(dir, databaseFile);
    try {
        PublishFile temp(target, Replace::Refuse);
        copyChecked(source, temp, target);
        temp.commit();
    } catch (const PublishError& e) {
        publishFailed(e);
    }
    return target;
}

void copyDatabase(const QString& databaseFile, const QString& copyFile)
{
    requireDatabase(databaseFile, QStringLiteral("資料庫檔案"));
    const QByteArray path = QFile::encodeName(copyFile);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        writeFailed(copyFile, errno);
    bool done = false;
    const auto close = qScopeGuard([&] {
        ::close(fd);
        if (!done)
            ::unlink(path.constData());
    });
    SqliteDb source(databaseFile, SQLITE_OPEN_READONLY, copying(shown(databaseFile), readahead::vfs()));
    source.exec(QStringLiteral("BEGIN"));
    copyInto(source, copyFile, shown(copyFile));
    source.exec(QStringLiteral("COMMIT"));
    if (::fsync(fd) != 0)
        writeFailed(copyFile, errno);
    done = true;
}

StartBackup backupAtStart(const QString& databaseFile, const QDateTime& now)
{
    StartBackup result;
    const QFileInfo info(databaseFile);
    if (!info.isFile() || !(isSqliteFile(databaseFile) || isLinkFile(databaseFile))) {
        result.outcome = StartBackup::Skipped;
        return result;
    }
    const QString folder = backupFolderOf(databaseFile);
    QStringList names = QDir(folder).entryList(QDir::Files, QDir::NoSort);
    if (!backupDue(databaseFile, names, now))
        return result;
    try {
        result.file = makeBackup(databaseFile, folder, now);
        result.outcome = StartBackup::Made;
    } catch (const StoreBusyError&) { // the file stayed locked by another program's write
        result.outcome = StartBackup::Busy;
        return result;
    } catch (const ServerUnreachable&) {
        result.outcome = StartBackup::Busy; // the data sets said it; the next start tries again
        return result;
    } catch (const std::exception& e) {
        // Another start (of this or another desk) may have made the day's backup meanwhile: the
        // name it took, its copy in the way of ours, is no failure of the backup.
        if (!backupDue(databaseFile, QDir(folder).entryList(QDir::Files, QDir::NoSort), now))
            return result;
        const auto* store = dynamic_cast<const StoreError*>(&e);
        result.outcome = StartBackup::Failed;
        result.reason = store ? store->message() : QString::fromUtf8(e.what());
        result.message = QStringLiteral("這次沒有備份資料庫：%1。資料照常可用，下次開啟時會再備份").arg(result.reason);
        return result;
    }
    names << QFileInfo(result.file).fileName();
    for (const QString& name : backupsToRemove(databaseFile, names, now))
        if (QFile::remove(folder + QLatin1Char('/') + name))
            result.removed << name;
    return result;
}

} // namespace data
