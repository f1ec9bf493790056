#include "data/store/storelink.h"
#include "data/files/publishfile.h"
#include "data/values/errors.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <libpq-fe.h>
#include <memory>

namespace data {
namespace {

const QString kPasswordAdvice = QStringLiteral(
    "資料庫伺服器的連線設定不可以含有密碼（連結檔與命令列別人都看得到）；請把密碼放在這台電腦使用者的 "
    "~/.pgpass 檔案（權限 0600），或 PostgreSQL 的服務設定檔（pg_service.conf），連線設定只寫主機、資料庫與使用者名稱");

bool isPasswordKeyword(const QByteArray& keyword)
{
    return keyword == "password" || keyword == "sslpassword";
}

bool knownKeyword(const QByteArray& keyword)
{
    static const QSet<QByteArray> known = [] {
        QSet<QByteArray> names;
        if (PQconninfoOption* defaults = PQconndefaults()) {
            for (const PQconninfoOption* o = defaults; o->keyword; ++o)
                names.insert(o->keyword);
            PQconninfoFree(defaults);
        }
        return names;
    }();
    return known.isEmpty() || known.contains(keyword);
}

// A URI with its password, in the user part or as a parameter, made "***".
QString uriWithoutPassword(const QString& uri)
{
    QString shown = uri;
    const qsizetype scheme = shown.indexOf(QLatin1String("://"));
    const qsizetype hostEnd = shown.indexOf(QRegularExpression(QStringLiteral("[/?]")), scheme + 3);
    const qsizetype at = shown.lastIndexOf(u'@', hostEnd < 0 ? -1 : hostEnd);
    if (at > scheme) {
        const qsizetype colon = shown.indexOf(u':', scheme + 3);
        if (colon >= 0 && colon < at)
            shown.replace(colon + 1, at - colon - 1, QStringLiteral("***"));
    }
    static const QRegularExpression parameter(QStringLiteral("([?&](?:ssl)?password=)[^&]*"));
    shown.replace(parameter, QStringLiteral("\\1***"));
    return shown;
}

} // namespace

QString shownConninfo(const QString& conninfo, QString* problem)
{
    const QString trimmed = conninfo.trimmed();
    if (trimmed.startsWith(QLatin1String("postgresql://")) || trimmed.startsWith(QLatin1String("postgres://")))
        return uriWithoutPassword(trimmed);
    // keyword = value pairs as libpq reads them: a value in single quotes or up to a blank, a
    // backslash taking the next character as it is.
    const QString& s = trimmed;
    QString shown;
    QString said;
    bool afterPassword = false;
    qsizetype i = 0;
    const auto blank = [&](qsizetype k) { return k < s.size() && s[k].isSpace(); };
    while (i < s.size()) {
        const qsizetype start = i;
        while (i < s.size() && s[i] != u'=' && !s[i].isSpace())
            ++i;
        const QString keyword = s.mid(start, i - start);
        while (blank(i))
            ++i;
        if (i >= s.size() || s[i] != u'=') {
            said = QStringLiteral("有一段少了「=」（每項設定應寫成 名稱=值）");
            break;
        }
        if (!knownKeyword(keyword.toUtf8())) {
            // After a password, a stray word is likely the rest of it: not named.
            said = afterPassword ? QStringLiteral("有不認得的設定名稱")
                                 : QStringLiteral("不認得設定名稱「%1」").arg(keyword);
            break;
        }
        ++i;
        while (blank(i))
            ++i;
        const qsizetype valueStart = i;
        bool closed = true;
        if (i < s.size() && s[i] == u'\'') {
            closed = false;
            for (++i; i < s.size(); ++i) {
                if (s[i] == u'\\')
                    ++i;
                else if (s[i] == u'\'') {
                    closed = true;
                    ++i;
                    break;
                }
            }
        } else {
            for (; i < s.size() && !s[i].isSpace(); ++i)
                if (s[i] == u'\\')
                    ++i;
        }
        i = std::min(i, s.size());
        afterPassword = isPasswordKeyword(keyword.toUtf8());
        if (!shown.isEmpty())
            shown += u' ';
        shown += keyword + u'=' + (afterPassword ? QStringLiteral("***") : s.mid(valueStart, i - valueStart));
        if (!closed) {
            said = QStringLiteral("引號沒有結束");
            break;
        }
        while (blank(i))
            ++i;
    }
    if (!said.isEmpty())
        shown += shown.isEmpty() ? QStringLiteral("…") : QStringLiteral(" …");
    if (problem)
        *problem = said;
    return shown;
}

void checkLinkConninfo(const QString& conninfo)
{
    if (conninfo.trimmed().isEmpty())
        throw StoreError(QStringLiteral("連結檔沒有資料庫伺服器的連線設定（第二行應是如 host=伺服器 dbname=資料庫 user=使用者 的設定）"));
    char* error = nullptr;
    const QByteArray utf8 = conninfo.toUtf8();
    std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(PQconninfoParse(utf8.constData(), &error),
                                                                           &PQconninfoFree);
    if (!options) {
        PQfreemem(error);
        // libpq's own words may quote a piece of the string, a password's included.
        QString problem;
        const QString shown = shownConninfo(conninfo, &problem);
        throw StoreError(QStringLiteral("資料庫伺服器的連線設定「%1」無法辨識：%2")
                             .arg(shown, problem.isEmpty() ? QStringLiteral("格式不對") : problem));
    }
    for (PQconninfoOption* o = options.get(); o->keyword; ++o)
        if (isPasswordKeyword(o->keyword) && o->val && *o->val)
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

QString serverShown(const QString& host, const QString& port, const QString& database)
{
    QString shown;
    if (host.startsWith(QLatin1Char('/')) || host.startsWith(QLatin1Char('@')))
        shown = QStringLiteral("%1（埠號 %2）").arg(host, port);
    else if (host.contains(QLatin1Char(':')))
        shown = QStringLiteral("[%1]:%2").arg(host, port);
    else
        shown = host + QLatin1Char(':') + port;
    return database.isEmpty() ? shown : shown + QLatin1Char('/') + database;
}

} // namespace data
