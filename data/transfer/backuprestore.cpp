// Restore: a backup checked as the application would open it, copied beside the database,
// checked again and put in its place, the replaced file kept aside under a new name.
#include "data/dataset/columncheck.h"
#include "data/files/inuselock.h"
#include "data/files/publishfile.h"
#include "data/store/storelink.h"
#include "data/store/tables.h"
#include "data/transfer/backup.h"
#include "data/transfer/backup_p.h"
#include "data/values/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <cerrno>
#include <span>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace data {
using namespace backups;
namespace {

// Each column of a table as a data set opening it sees it: name, declared type, auto-increment.
std::vector<StoreColumn> columnsOf(SqliteDb& db, const char* table)
{
    const SqliteStatement statement(db, QStringLiteral("SELECT * FROM \"%1\"").arg(QLatin1String(table)), false, QLatin1String(table));
    sqlite3_stmt* st = statement.handle();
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
    const int sourceLock = inuse::openExistingLockFile(backupFile);
    const auto unlockSource = qScopeGuard([sourceLock] {
        if (sourceLock >= 0)
            ::close(sourceLock);
    });
    if (sourceLock >= 0 && ::flock(sourceLock, LOCK_EX | LOCK_NB) != 0)
        fail(QStringLiteral("「%1」是薪資程式正開著的資料庫，不是備份，沒有還原；%2").arg(shown(backupFile), swapped));

    const int lock = inuse::openLockFile(databaseFile);
    if (lock < 0) {
        const int err = errno;
        if (err == EACCES || err == EPERM || err == EROFS)
            fail(QStringLiteral("資料夾「%1」不能寫入，無法還原").arg(shown(target.absolutePath())));
        fail(QStringLiteral("無法在資料夾「%1」還原：%2").arg(shown(target.absolutePath()), errnoText(err)));
    }
    const auto unlock = qScopeGuard([lock] { ::close(lock); });
    inuse::takeAlone(lock, databaseFile, QStringLiteral("還原"));

    SqliteDb source(backupFile, SQLITE_OPEN_READONLY, copying(shown(backupFile), readahead::vfs()));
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

} // namespace data
