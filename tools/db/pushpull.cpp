#include "tools/db/pushpull.h"
#include "data/files/inuselock.h"
#include "data/files/publishfile.h"
#include "data/store/storelink.h"
#include "data/transfer/backup.h"
#include "data/transfer/serverpull.h"
#include "tools/access/accessimport.h"
#include "tools/db/serverpush.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <optional>
#include <stdexcept>

namespace dbtool {
namespace {

[[noreturn]] void usageError(const QString& message)
{
    throw std::invalid_argument(message.toStdString());
}

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

QString shown(const QString& file)
{
    return QDir::toNativeSeparators(file);
}

void refuseOptions(const QString& command, const QStringList& options, const QStringList& allowed = {})
{
    for (const QString& o : options)
        if (!allowed.contains(o))
            usageError(QStringLiteral("%1 不用於 %2").arg(o, command));
}

void needNames(const QStringList& positional, const QString& usage)
{
    if (positional.size() < 3 || positional[1].isEmpty() || positional[2].isEmpty())
        usageError(usage);
    if (positional.size() > 3)
        usageError(QStringLiteral("多餘的參數「%1」").arg(positional[3]));
}

} // namespace

int runPush(const QStringList& positional, const QStringList& options)
{
    refuseOptions(QStringLiteral("push"), options);
    needNames(positional, QStringLiteral("push 需要資料庫檔案與連線設定：quorvel-db push pexlyacc.mdb \"host=伺服器 dbname=資料庫 user=使用者\""));
    const PushResult result = pushToServer(positional[1], positional[2]);
    std::fputs(result.report.toUtf8().constData(), stdout);
    if (!result.proven)
        fail(QStringLiteral("核對不符：伺服器上的數字與本機檔不同，沒有上傳"));
    return 0;
}

int runPull(const QStringList& positional, bool force, const QStringList& options)
{
    refuseOptions(QStringLiteral("pull"), options, {QStringLiteral("--force")});
    needNames(positional, QStringLiteral("pull 需要連結檔與新檔名稱：quorvel-db pull pexlyacc.mdb 副本.mdb"));
    const QString& link = positional[1];
    const QString& target = positional[2];
    if (!QFileInfo::exists(link))
        fail(QStringLiteral("找不到連結檔「%1」").arg(shown(link)));
    const std::optional<QString> conninfo = data::readLinkFile(link);
    if (!conninfo)
        fail(QStringLiteral("「%1」不是連到資料庫伺服器的連結檔；本機的資料庫請用 quorvel-db backup 複製").arg(shown(link)));
    refuseToReplaceOthers(target, force);
    std::optional<data::ReplacingDatabase> alone; // as create --force
    if (force)
        alone.emplace(target, QStringLiteral("覆寫"));
    data::CopyResult result;
    try {
        result = data::pullToFile(*conninfo, target, force ? data::Replace::Allow : data::Replace::Refuse);
    } catch (const data::PublishError& e) {
        if (e.reason() == data::PublishError::TargetExists)
            fail(QStringLiteral("檔案「%1」已存在；要覆寫請加上 --force").arg(shown(target)));
        if (e.reason() == data::PublishError::TargetIsFolder)
            fail(QStringLiteral("「%1」是資料夾，不是資料庫檔案").arg(shown(target)));
        throw;
    }
    std::fputs(result.report.toUtf8().constData(), stdout);
    if (!result.proven)
        fail(QStringLiteral("核對不符：新檔與伺服器的數字不同，沒有寫出新檔"));
    return 0;
}

} // namespace dbtool
