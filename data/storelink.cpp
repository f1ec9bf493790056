#include "storelink.h"
#include "errors.h"
#include "publishfile.h"

#include <QFile>
#include <libpq-fe.h>
#include <memory>

namespace data {
namespace {

const QString kPasswordAdvice = QStringLiteral(
    "資料庫伺服器的連線設定不可以含有密碼（連結檔與命令列別人都看得到）；請把密碼放在這台電腦使用者的 "
    "~/.pgpass 檔案（權限 0600），或 PostgreSQL 的服務設定檔（pg_service.conf），連線設定只寫主機、資料庫與使用者名稱");

} // namespace

void checkLinkConninfo(const QString& conninfo)
{
    if (conninfo.trimmed().isEmpty())
        throw StoreError(QStringLiteral("連結檔沒有資料庫伺服器的連線設定（第二行應是如 host=伺服器 dbname=資料庫 user=使用者 的設定）"));
    char* error = nullptr;
    const QByteArray utf8 = conninfo.toUtf8();
    std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(PQconninfoParse(utf8.constData(), &error),
                                                                           &PQconninfoFree);
    if (!options) {
        const QString detail = error ? QString::fromUtf8(error).trimmed() : QString();
        PQfreemem(error);
        throw StoreError(QStringLiteral("資料庫伺服器的連線設定「%1」無法辨識：%2").arg(conninfo, detail));
    }
    for (PQconninfoOption* o = options.get(); o->keyword; ++o)
        if (qstrcmp(o->keyword, "password") == 0 && o->val && *o->val)
            throw StoreError(kPasswordAdvice);
}

std::optional<QString> readLinkFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray first = f.readLine(64);
    QByteArray line = first;
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    if (line != kLinkFirstLine)
        return std::nullopt;
    // A link file is a line or two; anything large is not one of ours.
    QByteArray rest = f.read(64 * 1024);
    const qsizetype end = rest.indexOf('\n');
    QByteArray second = end < 0 ? rest : rest.left(end);
    if (second.endsWith('\r'))
        second.chop(1);
    const QString conninfo = QString::fromUtf8(second).trimmed();
    checkLinkConninfo(conninfo);
    return conninfo;
}

void writeLinkFile(const QString& path, const QString& conninfo, bool replace)
{
    checkLinkConninfo(conninfo);
    if (conninfo.contains(QLatin1Char('\n')) || conninfo.contains(QLatin1Char('\r')))
        throw StoreError(QStringLiteral("資料庫伺服器的連線設定必須是一行"));
    PublishFile out(path, replace ? Replace::Allow : Replace::Refuse);
    QFile f(out.tempPath());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw StoreError(QStringLiteral("無法寫入連結檔「%1」：%2").arg(path, f.errorString()));
    const QByteArray text = QByteArray(kLinkFirstLine) + '\n' + conninfo.trimmed().toUtf8() + '\n';
    if (f.write(text) != text.size() || !f.flush())
        throw StoreError(QStringLiteral("無法寫入連結檔「%1」：%2").arg(path, f.errorString()));
    f.close();
    out.commit();
}

} // namespace data
