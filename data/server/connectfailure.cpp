// Why a new connection failed, in the clerk's words. libpq's texts are not meant to be read by
// programs: the server is asked whether it answers at all, and libpq says whether it was asked
// for a password; only what neither tells is read from the server's words (refusalInWords).
#include "data/server/connectfailure.h"
#include "data/store/storelink.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <libpq-fe.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace data {
namespace {

using Kind = ConnectFailureKind;

struct ConninfoOwner {
    void operator()(PQconninfoOption* o) const { PQconninfoFree(o); }
};
using Options = std::unique_ptr<PQconninfoOption, ConninfoOwner>;

QString text(const char* v)
{
    return v ? QString::fromUtf8(v) : QString();
}

QByteArray bytesOf(const Options& options, const char* keyword)
{
    for (const PQconninfoOption* o = options.get(); o && o->keyword; ++o)
        if (qstrcmp(o->keyword, keyword) == 0 && o->val)
            return o->val;
    return {};
}

QString optionOf(const Options& options, const char* keyword)
{
    return QString::fromUtf8(bytesOf(options, keyword));
}

// The connect timeout in effect for conn, in seconds as libpq takes it (under 2 is 2); 0 for none.
int connectTimeoutOf(PGconn* conn)
{
    const int seconds = optionOf(Options(PQconninfo(conn)), "connect_timeout").toInt();
    return seconds > 0 ? std::max(seconds, 2) : 0;
}

// libpq's message on one line: without the "connection to server ... failed:" preamble that
// repeats the address the message names already, nor the severity.
QString serverWords(PGconn* conn)
{
    static const QRegularExpression preamble(QStringLiteral("^connection to server (at|on) .*? failed: "));
    static const QRegularExpression severity(QStringLiteral("^(FATAL|ERROR|致命錯誤|錯誤):\\s*"));
    QStringList parts;
    for (QString line : QString::fromUtf8(PQerrorMessage(conn)).split(QLatin1Char('\n'))) {
        line = line.simplified();
        line.remove(preamble);
        line.remove(severity);
        if (!line.isEmpty())
            parts << line;
    }
    return parts.join(QLatin1Char(' '));
}

// The server's refusal of a new session reaches the client as text only: the refusal's SQLSTATE
// stays inside libpq. So these three causes are told by the server's English words, here and
// nowhere else; a server set to answer in another language gives Other, whose sentence carries
// its words.
Kind refusalInWords(PGconn* conn)
{
    const QString words = text(PQerrorMessage(conn));
    if (words.contains(QStringLiteral("database \"%1\" does not exist").arg(text(PQdb(conn)))))
        return Kind::NoSuchDatabase;
    if (words.contains(QStringLiteral("role \"%1\" does not exist").arg(text(PQuser(conn)))))
        return Kind::NoSuchRole;
    if (words.contains(QLatin1String("pg_hba.conf")))
        return Kind::HostNotAllowed;
    return Kind::Other;
}

// The password file libpq looked in: the connection's passfile, $PGPASSFILE or ~/.pgpass.
QString passwordFileOf(PGconn* conn)
{
    return QFile::decodeName(bytesOf(Options(PQconninfo(conn)), "passfile"));
}

QString shownFile(const QString& file)
{
    return file == QDir::home().filePath(QStringLiteral(".pgpass")) ? QStringLiteral("~/.pgpass") : file;
}

// The server asks for a password libpq did not find: the file it looked in, and why that file
// gave none.
QString passwordFileProblem(PGconn* conn, const QString& server)
{
    const QString file = passwordFileOf(conn);
    const QString user = text(PQuser(conn));
    const QString shown = shownFile(file);
    // libpq matches the default socket folder as "localhost"; a ':' in a field is written "\:".
    const QString host = text(PQhost(conn));
    QString lineHost = host == QLatin1String("/var/run/postgresql") || host == QLatin1String("/run/postgresql")
                           ? QStringLiteral("localhost")
                           : host;
    lineHost.replace(QLatin1Char(':'), QLatin1String("\\:"));
    const QString line = QStringLiteral("%1:%2:%3:%4:密碼").arg(lineHost, text(PQport(conn)), text(PQdb(conn)), user);
    const QString asks = QStringLiteral("%1要求使用者「%2」的密碼，").arg(server, user);

    struct stat st {};
    if (file.isEmpty() || ::stat(QFile::encodeName(file).constData(), &st) != 0)
        return asks + QStringLiteral("但這台電腦沒有密碼檔 %1：請建立它，寫入一行 %2，再設定只有自己能讀（chmod 600 %1）")
                          .arg(shown, line);
    if (!S_ISREG(st.st_mode))
        return asks + QStringLiteral("但密碼檔 %1 不是一般的檔案，PostgreSQL 不讀它：請換成一個檔案，寫入一行 %2").arg(shown, line);
    if (st.st_mode & (S_IRWXG | S_IRWXO))
        return asks + QStringLiteral("但密碼檔 %1 的權限是 %2，別人也讀得到，所以 PostgreSQL 不使用它（裡面的密碼都不算）："
                                     "請執行 chmod 600 %1 再試一次")
                          .arg(shown, QString::number(st.st_mode & 0777, 8).rightJustified(4, QLatin1Char('0')));
    if (::access(QFile::encodeName(file).constData(), R_OK) != 0)
        return asks + QStringLiteral("但密碼檔 %1 無法讀取：請確認它屬於您自己（chmod 600 %1）").arg(shown);
    return asks + QStringLiteral("但密碼檔 %1 裡沒有這台伺服器、資料庫與使用者的一行：請加上 %2（權限保持 0600）").arg(shown, line);
}

QString noAnswer(const QString& server, const QString& within, const QString& words)
{
    QString said = QStringLiteral("%1%2沒有回應：請確認伺服器已開機、PostgreSQL 正在執行、伺服器名稱與埠號正確，網路也通")
                       .arg(server, within);
    if (!words.isEmpty())
        said += QStringLiteral("（%1）").arg(words);
    return said;
}

} // namespace

QString serverShownOf(PGconn* conn, const QString& conninfo, bool withDatabase)
{
    if (conn && !text(PQhost(conn)).isEmpty())
        return serverShown(text(PQhost(conn)), text(PQport(conn)), withDatabase ? text(PQdb(conn)) : QString());
    // libpq did not read the string (or had no memory): as written, its defaults for the rest.
    char* error = nullptr;
    const Options options(PQconninfoParse(conninfo.toUtf8().constData(), &error));
    PQfreemem(error);
    if (!options)
        return shownConninfo(conninfo);
    const Options defaults(PQconndefaults());
    const auto value = [&](const char* keyword) {
        const QString set = optionOf(options, keyword);
        return set.isEmpty() ? optionOf(defaults, keyword) : set;
    };
    QString host = value("host");
    if (host.isEmpty())
        host = value("hostaddr");
    if (host.isEmpty())
        host = QStringLiteral("localhost");
    QString port = value("port");
    if (port.isEmpty())
        port = QStringLiteral("5432");
    const QString database = value("dbname").isEmpty() ? value("user") : value("dbname");
    return serverShown(host, port, withDatabase ? database : QString());
}

QString serverNamed(PGconn* conn, const QString& conninfo, bool withDatabase)
{
    return QStringLiteral("資料庫伺服器「%1」").arg(serverShownOf(conn, conninfo, withDatabase));
}

ConnectFailure connectFailure(const FailedConnect& attempt)
{
    PGconn* const conn = attempt.conn;
    const QString server = serverNamed(conn, attempt.conninfo);
    if (!conn)
        return {Kind::Other, QStringLiteral("無法連線到%1：記憶體不足").arg(server)};
    const QString words = serverWords(conn);
    const QString user = text(PQuser(conn));

    // Asking again would only wait as long once more.
    const int timeout = connectTimeoutOf(conn);
    if (attempt.gaveUp || (timeout > 0 && attempt.waitedMs >= qint64(timeout - 1) * 1000)) {
        // libpq rounds its clock down by up to a second; the wait said is the one set.
        const qint64 seconds = attempt.gaveUp ? (attempt.waitedMs + 500) / 1000 : timeout;
        return {Kind::NoAnswer, noAnswer(server, QStringLiteral("在 %1 秒內").arg(seconds), {})};
    }
    const QByteArray info = attempt.conninfo.toUtf8();
    const QByteArray wait = QByteArray::number(std::max(attempt.pingSeconds, 2));
    // What the string sets comes last and wins, its own timeout too.
    const char* const keywords[] = {"connect_timeout", "dbname", nullptr};
    const char* const values[] = {wait.constData(), info.constData(), nullptr};
    switch (PQpingParams(keywords, values, 1)) {
    case PQPING_NO_RESPONSE:
        return {Kind::NoAnswer, noAnswer(server, {}, words)};
    case PQPING_REJECT:
        return {Kind::StartingOrStopping, QStringLiteral("%1正在啟動或關閉，暫時不接受連線，請稍後再試").arg(server)};
    case PQPING_NO_ATTEMPT: {
        QString problem;
        const QString shown = shownConninfo(attempt.conninfo, &problem);
        return {Kind::BadConninfo, QStringLiteral("資料庫伺服器的連線設定「%1」無法使用：%2").arg(shown, problem.isEmpty() ? words : problem)};
    }
    default:
        break;
    }
    if (PQconnectionNeedsPassword(conn))
        return {Kind::PasswordMissing, passwordFileProblem(conn, server)};
    switch (refusalInWords(conn)) {
    case Kind::NoSuchDatabase:
        return {Kind::NoSuchDatabase, QStringLiteral("%1有回應，但上面沒有名為「%2」的資料庫：請確認資料庫名稱，或請管理員建立這個資料庫")
                                          .arg(serverNamed(conn, attempt.conninfo, false), text(PQdb(conn)))};
    case Kind::NoSuchRole:
        return {Kind::NoSuchRole, QStringLiteral("%1上沒有使用者「%2」：請確認使用者名稱，或請管理員建立這位使用者").arg(server, user)};
    case Kind::HostNotAllowed:
        return {Kind::HostNotAllowed, QStringLiteral("%1不允許使用者「%2」從這台電腦連線：請管理員在伺服器的 pg_hba.conf 加上這台電腦（%3）")
                                          .arg(server, user, words)};
    default:
        break;
    }
    // A role that does not exist is refused as a wrong password: the server tells them not apart.
    if (PQconnectionUsedPassword(conn))
        return {Kind::PasswordRefused, QStringLiteral("%1不接受使用者「%2」的密碼（或沒有這位使用者）：請更正密碼檔 %3 裡這台伺服器的那一行，"
                                                      "或向管理員確認使用者名稱")
                                           .arg(server, user, shownFile(passwordFileOf(conn)))};
    return {Kind::Other, words.isEmpty() ? QStringLiteral("無法連線到%1").arg(server)
                                         : QStringLiteral("無法連線到%1：%2").arg(server, words)};
}

} // namespace data
