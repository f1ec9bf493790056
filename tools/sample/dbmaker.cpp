// Makes a database: the empty tables, the rows, the indexes, in a file published whole.
#include "tools/sample/dbmaker.h"
#include "data/files/inuselock.h"
#include "data/files/publishfile.h"
#include "data/sqlite/sqlitedb.h"
#include "tools/sample/dbrows.h"
#include "tools/sample/sampledata.h"

#include <QDir>
#include <QFile>

#include <optional>
#include <stdexcept>

namespace dbtool {
namespace {

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

QString shown(const QString& file)
{
    return QDir::toNativeSeparators(file);
}

// The publisher's failures, worded for a database on the command line.
[[noreturn]] void failPublishing(const data::PublishError& e, const QString& file)
{
    switch (e.reason()) {
    case data::PublishError::TargetExists:
        fail(QStringLiteral("檔案「%1」已存在；要覆寫請加上 --force").arg(shown(file)));
    case data::PublishError::TargetIsFolder:
        fail(QStringLiteral("「%1」是資料夾，不是資料庫檔案").arg(shown(file)));
    default:
        throw;
    }
}

template <class Fill, class Verify>
void build(const QString& file, bool force, const Fill& fill, const Verify& verify)
{
    if (file.isEmpty())
        fail(QStringLiteral("缺少資料庫檔案名稱"));
    // A database the application has open is never replaced under it (its record of changes
    // would go with it); one starting meanwhile waits for the new file.
    std::optional<data::ReplacingDatabase> alone;
    if (force)
        alone.emplace(file, QStringLiteral("覆寫"));
    try {
        data::PublishFile target(file, force ? data::Replace::Allow : data::Replace::Refuse);
        const QByteArray temp = QFile::encodeName(target.tempPath());
        {
            data::SqliteDb db(target.tempPath(), data::SqliteDb::Mode::ReadWrite, {shown(file), QStringLiteral("建立資料庫檔案")});
            // The file is private until it is renamed into place, and a failure throws it away,
            // so neither a journal nor syncing every page is of any use here.
            db.exec(QStringLiteral("PRAGMA journal_mode=OFF"));
            db.exec(QStringLiteral("PRAGMA synchronous=OFF"));
            db.exec(QStringLiteral("BEGIN"));
            createTables(db);
            fill(db);
            createIndexes(db);
            db.exec(QStringLiteral("COMMIT"));
            db.close();
        }
        verify(temp);
        target.commit();
    } catch (const data::PublishError& e) {
        failPublishing(e, file);
    }
}

void noCheck(const QByteArray&) {}

} // namespace

void createFilled(const QString& file, bool force, const std::function<void(data::SqliteDb&)>& fill,
                  const std::function<void(const QByteArray& builtFile)>& verify)
{
    build(file, force, fill, verify);
}

void createEmpty(const QString& file, bool force)
{
    build(file, force, [](data::SqliteDb&) {}, noCheck);
}

void createDemo(const QString& file, bool force)
{
    build(file, force, fillDemo, noCheck);
}

void createGenerated(const QString& file, int employees, int months, bool force)
{
    if (employees < 1 || employees > kMaxEmployees)
        fail(QStringLiteral("員工人數必須在 1 到 %1 之間，收到 %2").arg(kMaxEmployees).arg(employees));
    if (months < 1 || months > kMaxMonths)
        fail(QStringLiteral("月數必須在 1 到 %1 之間，收到 %2").arg(kMaxMonths).arg(months));
    if (qint64(employees) * months > kMaxRecords)
        fail(QStringLiteral("薪資紀錄 %1 筆超過九位數薪資編號的上限 %2 筆")
                 .arg(qint64(employees) * months)
                 .arg(kMaxRecords));
    build(file, force, [&](data::SqliteDb& db) { fillGenerated(db, employees, months); }, noCheck);
}

} // namespace dbtool
