#pragma once
// For the backup's own files (backup*.cpp) only: the wording of their failures, the sqlite3
// handle they read and copy through, the read-ahead files a copy reads from, and the checked copy
// that a backup and a restore both make. Not part of the data layer's API.
#include "data/files/publishfile.h"
#include "data/values/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QString>
#include <QStringList>
#include <QThread>

#include <cstring>
#include <sqlite3.h>
#include <utility>
#include <vector>

namespace data::backups {

constexpr int kBusyTimeoutMs = 1500;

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
// The name to open a file to copy from with; registered at its first use.
const char* vfs();
} // namespace readahead

// The publishing owner's failure, worded as the copies' other failures are.
[[noreturn]] void publishFailed(const PublishError& e);
// A database file to copy from: present, a file, an SQLite database.
void requireDatabase(const QString& file, const QString& what);
// Copies source into a checked temporary file for target; the caller publishes it.
void copyChecked(Db& source, PublishFile& temp, const QString& target);

} // namespace data::backups
