#include "backup.h"
#include "columncheck.h"
#include "errors.h"
#include "publishfile.h"
#include "serverpull.h"
#include "storelink.h"
#include "tables.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace data {
namespace {

constexpr int kBusyTimeoutMs = 1500;

[[noreturn]] void fail(const QString& message)
{
    throw StoreError(message);
}

QString shown(const QString& file)
{
    return QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath());
}

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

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

// The database stayed locked by another program's write: nothing wrong with it or the copy.
class FileBusy : public StoreError {
public:
    using StoreError::StoreError;
};

// An sqlite3 handle and its statements, closed on every path.
class Db {
public:
    Db(const QString& file, int flags, QString shownAs, const char* vfs = nullptr) : m_shown(std::move(shownAs))
    {
        const int rc = sqlite3_open_v2(QFile::encodeName(file).constData(), &m_db, flags | SQLITE_OPEN_NOMUTEX, vfs);
        if (rc != SQLITE_OK) {
            const auto close = qScopeGuard([this] { sqlite3_close_v2(m_db); });
            failed(rc);
        }
        sqlite3_extended_result_codes(m_db, 1);
        sqlite3_busy_handler(m_db, &Db::retryBusy, nullptr);
    }
    ~Db() { sqlite3_close_v2(m_db); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    sqlite3* handle() const { return m_db; }
    void exec(const char* sql) { check(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr)); }

    // The rows of a query, each column as text.
    std::vector<QStringList> rows(const QString& sql)
    {
        sqlite3_stmt* st = nullptr;
        check(sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &st, nullptr));
        std::vector<QStringList> result;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            QStringList row;
            for (int c = 0; c < sqlite3_column_count(st); ++c)
                row << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c)));
            result.push_back(row);
        }
        sqlite3_finalize(st);
        check(rc);
        return result;
    }

    void check(int rc) const
    {
        if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
            failed(rc);
    }

    [[noreturn]] void failed(int rc) const
    {
        const QString detail = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(rc));
        if (rc == SQLITE_READONLY_ROLLBACK)
            fail(QStringLiteral("資料庫檔案「%1」有一次沒有完成的寫入，要寫入檔案才能復原，但檔案是唯讀的；請給檔案寫入權限後再試，不要刪除同一資料夾的「%2」")
                     .arg(m_shown, QFileInfo(m_shown).fileName() + QStringLiteral("-journal")));
        switch (rc & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            throw FileBusy(QStringLiteral("資料庫檔案「%1」正被其他程式鎖定，請稍後再試").arg(m_shown));
        case SQLITE_FULL:
            fail(QStringLiteral("磁碟已滿，無法寫入「%1」；沒有留下不完整的檔案").arg(m_shown));
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            fail(QStringLiteral("資料庫檔案「%1」已損壞（%2）").arg(m_shown, detail));
        default:
            fail(QStringLiteral("資料庫錯誤（%1）：%2").arg(m_shown, detail));
        }
    }

private:
    // Another clerk's save locks the file only while it writes. SQLite's own busy wait sleeps
    // ever longer and may miss each short gap between saves; a copy tries again every
    // millisecond instead, for as long as the application waits on a locked file elsewhere.
    static int retryBusy(void*, int count)
    {
        if (count >= kBusyTimeoutMs)
            return 0;
        QThread::usleep(1000);
        return 1;
    }

    sqlite3* m_db = nullptr;
    QString m_shown;
};

// The files a copy reads from, read ahead: SQLite reads a database one page per system call,
// and a copy reads every page in order, so a read that goes on where the last one ended is
// served from one read of kReadAhead bytes instead (a read elsewhere, as a query's, is passed
// on). What was read ahead is kept only while the file's lock stays as it was: every lock
// change (where another program's write may come in between, in WAL mode a transaction's start
// or end) and every write of our own drops it.
namespace readahead {

constexpr int kReadAhead = 1 << 20;

struct File {
    sqlite3_file base;
    sqlite3_file* real; // the system's file, allocated right after this one
    char* buffer;       // main database files only
    sqlite3_int64 at;
    int length;
    sqlite3_int64 next; // where the last read ended
};

sqlite3_vfs* g_system = nullptr;
sqlite3_vfs g_vfs;
sqlite3_io_methods g_methods;

File* of(sqlite3_file* f)
{
    return reinterpret_cast<File*>(f);
}
const sqlite3_io_methods* real(sqlite3_file* f)
{
    return of(f)->real->pMethods;
}

int close(sqlite3_file* f)
{
    const int rc = real(f)->xClose(of(f)->real);
    sqlite3_free(of(f)->buffer);
    return rc;
}

int read(sqlite3_file* f, void* out, int n, sqlite3_int64 offset)
{
    File* file = of(f);
    const auto holds = [&] { return offset >= file->at && offset + n <= file->at + file->length; };
    const bool inOrder = offset == file->next;
    file->next = offset + n;
    if (file->buffer && !holds() && inOrder && n < kReadAhead) {
        file->length = 0;
        sqlite3_int64 size = 0;
        if (real(f)->xFileSize(file->real, &size) == SQLITE_OK && size - offset >= n) {
            const int length = int(std::min<sqlite3_int64>(kReadAhead, size - offset));
            if (real(f)->xRead(file->real, file->buffer, length, offset) == SQLITE_OK) {
                file->at = offset;
                file->length = length;
            }
        }
    }
    if (file->buffer && holds()) {
        std::memcpy(out, file->buffer + (offset - file->at), size_t(n));
        return SQLITE_OK;
    }
    return real(f)->xRead(file->real, out, n, offset); // past the end, or its error said as SQLite says it
}

int write(sqlite3_file* f, const void* data, int n, sqlite3_int64 offset)
{
    of(f)->length = 0;
    return real(f)->xWrite(of(f)->real, data, n, offset);
}
int truncate(sqlite3_file* f, sqlite3_int64 size)
{
    of(f)->length = 0;
    return real(f)->xTruncate(of(f)->real, size);
}
int lock(sqlite3_file* f, int level)
{
    of(f)->length = 0;
    return real(f)->xLock(of(f)->real, level);
}
int unlock(sqlite3_file* f, int level)
{
    of(f)->length = 0;
    return real(f)->xUnlock(of(f)->real, level);
}
int sync(sqlite3_file* f, int flags) { return real(f)->xSync(of(f)->real, flags); }
int fileSize(sqlite3_file* f, sqlite3_int64* size) { return real(f)->xFileSize(of(f)->real, size); }
int checkReservedLock(sqlite3_file* f, int* out) { return real(f)->xCheckReservedLock(of(f)->real, out); }
int fileControl(sqlite3_file* f, int op, void* arg) { return real(f)->xFileControl(of(f)->real, op, arg); }
int sectorSize(sqlite3_file* f) { return real(f)->xSectorSize(of(f)->real); }
int deviceCharacteristics(sqlite3_file* f) { return real(f)->xDeviceCharacteristics(of(f)->real); }
int shmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out)
{
    return real(f)->xShmMap(of(f)->real, region, size, extend, out);
}
// In WAL mode the file stays locked between transactions; each one starts and ends here.
int shmLock(sqlite3_file* f, int offset, int n, int flags)
{
    of(f)->length = 0;
    return real(f)->xShmLock(of(f)->real, offset, n, flags);
}
void shmBarrier(sqlite3_file* f) { real(f)->xShmBarrier(of(f)->real); }
int shmUnmap(sqlite3_file* f, int remove) { return real(f)->xShmUnmap(of(f)->real, remove); }
int fetch(sqlite3_file* f, sqlite3_int64 offset, int n, void** out) { return real(f)->xFetch(of(f)->real, offset, n, out); }
int unfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) { return real(f)->xUnfetch(of(f)->real, offset, p); }

int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags)
{
    File* file = of(f);
    *file = File{};
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    const int rc = g_system->xOpen(g_system, name, file->real, flags, outFlags);
    if (rc != SQLITE_OK)
        return rc; // f->pMethods stays null: SQLite closes nothing
    if (flags & SQLITE_OPEN_MAIN_DB) {
        file->buffer = static_cast<char*>(sqlite3_malloc(kReadAhead));
        if (!file->buffer) {
            file->real->pMethods->xClose(file->real);
            return SQLITE_NOMEM;
        }
    }
    f->pMethods = &g_methods;
    return SQLITE_OK;
}

// The name to open a file to copy from with; registered at its first use.
const char* vfs()
{
    static const char* const name = [] {
        g_system = sqlite3_vfs_find(nullptr);
        g_vfs = *g_system;
        g_vfs.zName = "quorvel-readahead";
        g_vfs.szOsFile = int(sizeof(File)) + g_system->szOsFile;
        g_vfs.xOpen = &open;
        g_vfs.pNext = nullptr;
        g_methods = {3,        &close,       &read,        &write,    &truncate, &sync,    &fileSize,
                     &lock,    &unlock,      &checkReservedLock,      &fileControl,        &sectorSize,
                     &deviceCharacteristics, &shmMap,      &shmLock,  &shmBarrier,         &shmUnmap,
                     &fetch,   &unfetch};
        sqlite3_vfs_register(&g_vfs, 0);
        return g_vfs.zName;
    }();
    return name;
}

} // namespace readahead

using TableCounts = std::vector<std::pair<QString, qint64>>;

// Every table's row count, in name order.
TableCounts tableCounts(Db& db)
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
    Db db(copy, SQLITE_OPEN_READONLY, shownTarget);
    // The check reads every page, most more than once: mapped, it spares a read call for each.
    db.exec("PRAGMA mmap_size=1073741824");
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
void copyInto(Db& source, const QString& path, const QString& shownTarget)
{
    Db image(QStringLiteral("file:backup?vfs=memdb"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, shownTarget);
    // Room for the source's pages, however large (the default stops at 1 GB, as a full disk).
    const qint64 pages = source.rows(QStringLiteral("PRAGMA page_count")).at(0).at(0).toLongLong();
    const qint64 pageSize = source.rows(QStringLiteral("PRAGMA page_size")).at(0).at(0).toLongLong();
    sqlite3_int64 room = (pages + 1) * pageSize;
    image.check(sqlite3_file_control(image.handle(), "main", SQLITE_FCNTL_SIZE_LIMIT, &room));
    image.rows(QStringLiteral("PRAGMA page_size=%1").arg(pageSize)); // a copy in memory cannot change it
    sqlite3_backup* backup = sqlite3_backup_init(image.handle(), "main", source.handle(), "main");
    if (!backup)
        image.failed(sqlite3_extended_errcode(image.handle()));
    const int step = sqlite3_backup_step(backup, -1);
    const int finish = sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE)
        ((step & 0xff) == SQLITE_BUSY || (step & 0xff) == SQLITE_LOCKED ? source : image).failed(step);
    image.check(finish);
    sqlite3_int64 size = 0;
    unsigned char* data = sqlite3_serialize(image.handle(), "main", &size, SQLITE_SERIALIZE_NOCOPY);
    if (!data)
        image.failed(SQLITE_NOMEM);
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

// The publishing owner's failure, worded as the copies' other failures are.
[[noreturn]] void publishFailed(const PublishError& e)
{
    if (e.reason() == PublishError::TargetExists)
        fail(QStringLiteral("「%1」已存在，沒有覆寫").arg(shown(e.target())));
    if (e.errorNumber() != 0)
        writeFailed(e.target(), e.errorNumber());
    fail(QString::fromUtf8(e.what()));
}

// A database file to copy from: present, a file, an SQLite database.
void requireDatabase(const QString& file, const QString& what)
{
    const QFileInfo info(file);
    if (!info.exists())
        fail(QStringLiteral("找不到%1「%2」").arg(what, shown(file)));
    if (info.isDir())
        fail(QStringLiteral("「%1」是資料夾，不是資料庫檔案").arg(shown(file)));
    if (!isSqliteFile(file))
        fail(QStringLiteral("「%1」不是 Quorvel 的資料庫檔案（不是 SQLite 資料庫）").arg(shown(file)));
}

// Copies source into a checked temporary file for target; the caller publishes it.
void copyChecked(Db& source, PublishFile& temp, const QString& target)
{
    source.exec("BEGIN");
    const TableCounts counts = tableCounts(source);
    copyInto(source, temp.tempPath(), shown(target));
    source.exec("COMMIT");
    checkCopy(temp.tempPath(), shown(target), counts);
}

// A crash in the middle of a save leaves the file half written with its rollback journal beside
// it (a hot journal). SQLite plays the journal back at the first read, writing the file, which
// a read-only handle may not ("attempt to write a readonly database"). The application's start
// plays it back as it opens the file; a backup does the same first, with a handle that may write.
void finishInterruptedWrite(const QString& databaseFile)
{
    if (!QFileInfo::exists(databaseFile + QStringLiteral("-journal")))
        return;
    Db db(databaseFile, SQLITE_OPEN_READWRITE, shown(databaseFile));
    db.rows(QStringLiteral("SELECT count(*) FROM sqlite_master"));
}

// Each column of a table as a data set opening it sees it: name, declared type, auto-increment.
std::vector<StoreColumn> columnsOf(Db& db, const char* table)
{
    sqlite3_stmt* st = nullptr;
    db.check(sqlite3_prepare_v2(db.handle(), QByteArrayLiteral("SELECT * FROM \"") + table + "\"", -1, &st, nullptr));
    const auto finalize = qScopeGuard([st] { sqlite3_finalize(st); });
    std::vector<StoreColumn> columns;
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
        StoreColumn column;
        column.name = QString::fromUtf8(sqlite3_column_name(st, c));
        column.declType = QString::fromUtf8(sqlite3_column_decltype(st, c)).toUpper();
        int autoIncrement = 0;
        if (const char* origin = sqlite3_column_origin_name(st, c))
            sqlite3_table_column_metadata(db.handle(), nullptr, table, origin, nullptr, nullptr, nullptr, nullptr, &autoIncrement);
        column.autoIncrement = autoIncrement != 0;
        columns.push_back(std::move(column));
    }
    return columns;
}

QString lockFileOf(const QString& databaseFile)
{
    const QFileInfo info(databaseFile);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".inuse");
}

int openLockFile(const QString& databaseFile)
{
    const QByteArray path = QFile::encodeName(lockFileOf(databaseFile));
    int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        const int err = errno;
        fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            errno = err; // why it could not be made, not that it is missing
    }
    return fd;
}

// The lock file of databaseFile when there is one, opened read-only; -1 when there is none.
int openExistingLockFile(const QString& databaseFile)
{
    return ::open(QFile::encodeName(lockFileOf(databaseFile)).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
}

// Takes the in-use lock of databaseFile alone (lock: its lock file), or says that the
// application has the file open.
void takeAlone(int lock, const QString& databaseFile, const QString& action)
{
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0)
        fail(QStringLiteral("資料庫檔案「%1」正在薪資程式中開啟；請先關閉程式再%2").arg(shown(databaseFile), action));
}

// Keeps the current database (and a journal it has) aside under a new name; returns the name.
QString keepAside(const QString& databaseFile, const QDateTime& now)
{
    const QByteArray current = QFile::encodeName(databaseFile);
    const bool hasFile = QFileInfo::exists(databaseFile);
    const FreeName aside = takeFreeName(
        QFileInfo(databaseFile).absoluteFilePath(), QStringLiteral("_還原前_") + now.toString(QStringLiteral("yyyy-MM-dd_HHmmss")),
        [&](const QString& name) {
            if (QFileInfo::exists(name + QStringLiteral("-journal")) || QFileInfo::exists(name + QStringLiteral("-wal"))) {
                errno = EEXIST;
                return false;
            }
            // A second name for the file: the database keeps its name until the copy replaces it.
            if (!hasFile || ::link(current.constData(), QFile::encodeName(name).constData()) == 0)
                return true;
            return errno != EEXIST && moveNoReplace(databaseFile, name); // no hard links here
        });
    if (aside.error == EEXIST)
        fail(QStringLiteral("無法為「%1」找到還沒有使用的保留檔名").arg(shown(databaseFile)));
    if (aside.error != 0)
        fail(QStringLiteral("無法把「%1」改名保留：%2").arg(shown(databaseFile), errnoText(aside.error)));
    // A journal left by a write that never finished belongs to the old file: beside the
    // new one SQLite would roll it into it.
    for (const char* kind : {"-journal", "-wal"}) {
        const QString journal = databaseFile + QLatin1String(kind);
        if (QFileInfo::exists(journal) && !moveNoReplace(journal, aside.name + QLatin1String(kind)))
            fail(QStringLiteral("無法把「%1」改名保留：%2").arg(shown(journal), errnoText(errno)));
    }
    return hasFile ? aside.name : QString();
}

} // namespace

QString backupFolderOf(const QString& databaseFile)
{
    return QFileInfo(databaseFile).absolutePath() + QStringLiteral("/備份");
}

QString backupNameFor(const QString& databaseFile, const QDateTime& at)
{
    const QFileInfo info(databaseFile);
    const QString stamp = at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd_HHmmss"));
    return info.completeBaseName() + QLatin1Char('_') + stamp
        + (info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix());
}

QDateTime backupTimeOf(const QString& databaseFile, const QString& name)
{
    const QFileInfo info(databaseFile);
    const QRegularExpression pattern(QStringLiteral("^%1_(\\d{4})-(\\d{2})-(\\d{2})_(\\d{2})(\\d{2})(\\d{2})%2$")
                                         .arg(QRegularExpression::escape(info.completeBaseName()),
                                              info.suffix().isEmpty() ? QString()
                                                                      : QStringLiteral("\\.") + QRegularExpression::escape(info.suffix())));
    const auto m = pattern.match(name);
    if (!m.hasMatch())
        return {};
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time);
}

bool backupDue(const QString& databaseFile, const QStringList& names, const QDateTime& now)
{
    for (const QString& name : names) {
        const QDateTime at = backupTimeOf(databaseFile, name);
        if (at.isValid() && at <= now && at.date() == now.toLocalTime().date())
            return false;
    }
    return true;
}

QStringList backupsToRemove(const QString& databaseFile, const QStringList& names, const QDateTime& now)
{
    struct Backup {
        QDateTime at;
        qsizetype index;
    };
    std::vector<Backup> past;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QDateTime at = backupTimeOf(databaseFile, names[i]);
        if (at.isValid() && at <= now)
            past.push_back({at, i});
    }
    std::sort(past.begin(), past.end(), [](const Backup& a, const Backup& b) { return a.at > b.at; });

    std::vector<bool> keep(size_t(names.size()), false);
    // Newest first: the first seen of a day is its newest.
    QDate lastDay;
    int days = 0;
    for (const Backup& b : past) {
        if (b.at.date() == lastDay)
            continue;
        lastDay = b.at.date();
        if (++days > 30)
            break;
        keep[size_t(b.index)] = true;
    }
    // Oldest first: the first seen of a month is its first.
    std::map<int, qsizetype, std::greater<int>> firstOfMonth;
    for (auto it = past.rbegin(); it != past.rend(); ++it)
        firstOfMonth.emplace(it->at.date().year() * 12 + it->at.date().month(), it->index);
    int months = 0;
    for (const auto& [month, index] : firstOfMonth) {
        if (++months > 12)
            break;
        keep[size_t(index)] = true;
    }

    std::vector<bool> remove(size_t(names.size()), false);
    for (const Backup& b : past)
        remove[size_t(b.index)] = !keep[size_t(b.index)];
    QStringList removed;
    for (qsizetype i = 0; i < names.size(); ++i)
        if (remove[size_t(i)])
            removed << names[i];
    return removed;
}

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
    Db source(databaseFile, SQLITE_OPEN_READONLY, shown(databaseFile), readahead::vfs());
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
    Db source(databaseFile, SQLITE_OPEN_READONLY, shown(databaseFile), readahead::vfs());
    source.exec("BEGIN");
    copyInto(source, copyFile, shown(copyFile));
    source.exec("COMMIT");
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
    } catch (const FileBusy&) {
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

QString restoreBackup(const QString& backupFile, const QString& databaseFile, const QDateTime& now)
{
    requireDatabase(backupFile, QStringLiteral("備份檔案"));
    const QFileInfo target(databaseFile);
    if (target.isDir())
        fail(QStringLiteral("「%1」是資料夾，不是資料庫檔案").arg(shown(databaseFile)));
    if (target.exists() && QFileInfo(backupFile).canonicalFilePath() == target.canonicalFilePath())
        fail(QStringLiteral("備份檔案與資料庫檔案是同一個檔案「%1」").arg(shown(databaseFile)));
    bool link = false;
    try {
        link = readLinkFile(databaseFile).has_value();
    } catch (const StoreError&) {
        link = true; // one that is malformed is a link file all the same
    }
    if (link)
        fail(QStringLiteral("「%1」是連到資料庫伺服器的連結檔：換成備份會讓這個座位離開伺服器、獨自用舊的資料，沒有還原。"
                            "要把伺服器上的資料還原成備份：把備份複製成新檔，用 quorvel-db push 新檔 \"連線設定\" "
                            "上傳到伺服器上一個空的資料庫，再用 quorvel-db link --force 讓每個座位連到那個資料庫")
                 .arg(shown(databaseFile)));
    // The two names swapped on the command line would bury the live data under a backup's name.
    const QString swapped = QStringLiteral("請確認兩個檔名的順序：quorvel-db restore 備份檔 檔案.mdb");
    if (target.absoluteDir().dirName() == QFileInfo(backupFolderOf(databaseFile)).fileName())
        fail(QStringLiteral("「%1」在備份資料夾裡，不是要還原的資料庫檔案，沒有還原；%2").arg(shown(databaseFile), swapped));
    const int sourceLock = openExistingLockFile(backupFile);
    const auto unlockSource = qScopeGuard([sourceLock] {
        if (sourceLock >= 0)
            ::close(sourceLock);
    });
    if (sourceLock >= 0 && ::flock(sourceLock, LOCK_EX | LOCK_NB) != 0)
        fail(QStringLiteral("「%1」是薪資程式正開著的資料庫，不是備份，沒有還原；%2").arg(shown(backupFile), swapped));

    const int lock = openLockFile(databaseFile);
    if (lock < 0) {
        const int err = errno;
        if (err == EACCES || err == EPERM || err == EROFS)
            fail(QStringLiteral("資料夾「%1」不能寫入，無法還原").arg(shown(target.absolutePath())));
        fail(QStringLiteral("無法在資料夾「%1」還原：%2").arg(shown(target.absolutePath()), errnoText(err)));
    }
    const auto unlock = qScopeGuard([lock] { ::close(lock); });
    takeAlone(lock, databaseFile, QStringLiteral("還原"));

    Db source(backupFile, SQLITE_OPEN_READONLY, shown(backupFile), readahead::vfs());
    const auto integrity = source.rows(QStringLiteral("PRAGMA integrity_check(1)"));
    const QString verdict = integrity.empty() ? QString() : integrity.front().value(0);
    if (verdict != QLatin1String("ok"))
        fail(QStringLiteral("備份檔案「%1」已損壞（%2），沒有還原").arg(shown(backupFile), verdict));
    const std::pair<const char*, std::span<const ColumnDef>> tables[] = {{"t_user", userColumns()}, {"m_money", moneyColumns()}};
    for (const auto& [table, definition] : tables) {
        if (source.rows(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND name='%1'").arg(QLatin1String(table))).empty())
            fail(QStringLiteral("備份檔案「%1」中沒有資料表 %2，沒有還原").arg(shown(backupFile), QLatin1String(table)));
        // The application would stop at the first screen that reads the table.
        const std::vector<StoreColumn> columns = columnsOf(source, table);
        for (const ColumnDef& column : definition)
            if (QString refusal; fieldColumn(QLatin1String(column.name), column.kind, columns, &refusal) < 0)
                fail(QStringLiteral("備份檔案「%1」的資料表 %2 不是薪資程式能開啟的格式（%3），沒有還原")
                         .arg(shown(backupFile), QLatin1String(table), refusal));
    }

    try {
        PublishFile temp(target.absoluteFilePath(), Replace::Allow);
        copyChecked(source, temp, databaseFile);
        const QString aside = keepAside(databaseFile, now);
        temp.commit();
        return aside;
    } catch (const PublishError& e) {
        publishFailed(e);
    }
}

DatabaseInUse::DatabaseInUse(const QString& databaseFile)
{
    const int fd = openLockFile(databaseFile);
    if (fd < 0)
        return;
    // A restore holds the lock for a moment; wait that out rather than run unmarked.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
            m_fd = fd;
            return;
        }
        QThread::msleep(30);
    }
    ::close(fd);
}

DatabaseInUse::~DatabaseInUse()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

ReplacingDatabase::ReplacingDatabase(const QString& databaseFile, const QString& action)
{
    const int fd = openExistingLockFile(databaseFile);
    if (fd < 0)
        return;
    auto close = qScopeGuard([fd] { ::close(fd); });
    takeAlone(fd, databaseFile, action);
    close.dismiss();
    m_fd = fd;
}

ReplacingDatabase::~ReplacingDatabase()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace data
