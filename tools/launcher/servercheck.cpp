#include "tools/launcher/servercheck.h"
#include "data/store/storelink.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <libpq-fe.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace launcher {

namespace {

// The database the README's set-up creates on the office's server.
const char* const kDefaultDatabase = "quorvel";

// Asked once connected: the application reads these two tables.
const char* const kTablesQuery = "SELECT to_regclass('t_user') IS NOT NULL, to_regclass('m_money') IS NOT NULL";

struct HostPort {
    QString host, port;
};

// "name:5433" and "[::1]:5433" carry a port; a socket's folder and a bare IPv6 address do not.
HostPort splitHost(const QString& typed)
{
    const QString host = typed.trimmed();
    static const QRegularExpression bracketed(QStringLiteral("^\\[([^\\]]+)\\]:([^:]*)$"));
    if (const auto m = bracketed.match(host); m.hasMatch())
        return {m.captured(1), m.captured(2)};
    if (host.startsWith(QLatin1Char('/')) || host.startsWith(QLatin1Char('@')) || host.count(QLatin1Char(':')) != 1)
        return {host, {}};
    const qsizetype colon = host.indexOf(QLatin1Char(':'));
    return {host.left(colon), host.mid(colon + 1)};
}

bool validPort(const QString& port)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    return digits.match(port).hasMatch() && port.toInt() >= 1 && port.toInt() <= 65535;
}

QString quoted(QString v)
{
    static const QRegularExpression plain(QStringLiteral("^[^\\s'\\\\=]+$"));
    if (plain.match(v).hasMatch())
        return v;
    v.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + v + QLatin1Char('\'');
}

// libpq's message on one line, without the "connection to server ... failed:" preamble that
// repeats the address the clerk already sees.
QString detailOf(PGconn* conn)
{
    QString s = QString::fromUtf8(PQerrorMessage(conn)).simplified();
    static const QRegularExpression preamble(QStringLiteral("^connection to server (at|on) .*? failed: "));
    s.remove(preamble);
    return s;
}

// What the clerk is told when the server wants a password that libpq did not find: the file it
// looked in, and why that file gave none.
// The password file libpq looked in: the connection's passfile, $PGPASSFILE or ~/.pgpass.
QString passwordFileOf(PGconn* conn)
{
    std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(PQconninfo(conn), &PQconninfoFree);
    for (const PQconninfoOption* o = options.get(); o && o->keyword; ++o)
        if (qstrcmp(o->keyword, "passfile") == 0 && o->val)
            return QString::fromLocal8Bit(o->val);
    return {};
}

QString shownFile(const QString& file)
{
    return file == QDir::home().filePath(QStringLiteral(".pgpass")) ? QStringLiteral("~/.pgpass") : file;
}

QString passwordFileProblem(PGconn* conn, const QString& server, const QString& host, const QString& port)
{
    const QString file = passwordFileOf(conn);
    const QString user = QString::fromUtf8(PQuser(conn));
    const QString shown = shownFile(file);
    // A socket in the default folder is "localhost" in the file; a ':' in a field is written "\:".
    QString lineHost = host == QLatin1String("/var/run/postgresql") || host == QLatin1String("/run/postgresql")
                           ? QStringLiteral("localhost")
                           : host;
    lineHost.replace(QLatin1Char(':'), QLatin1String("\\:"));
    const QString line = QStringLiteral("%1:%2:%3:%4:密碼").arg(lineHost, port, QString::fromUtf8(PQdb(conn)), user);
    const QString asks = QStringLiteral("資料庫伺服器「%1」要求使用者「%2」的密碼，").arg(server, user);

    struct stat st {};
    if (file.isEmpty() || ::stat(QFile::encodeName(file).constData(), &st) != 0)
        return asks + QStringLiteral("但這台電腦沒有密碼檔 %1：請建立它，寫入一行 %2，再設定只有自己能讀（chmod 600 %1）。")
                          .arg(shown, line);
    if (!S_ISREG(st.st_mode))
        return asks + QStringLiteral("但密碼檔 %1 不是一般的檔案，PostgreSQL 不讀它：請換成一個檔案，寫入一行 %2。").arg(shown, line);
    if (st.st_mode & (S_IRWXG | S_IRWXO))
        return asks + QStringLiteral("但密碼檔 %1 的權限是 %2，別人也讀得到，所以 PostgreSQL 不使用它（裡面的密碼都不算）："
                                     "請執行 chmod 600 %1，再按「連接」。")
                          .arg(shown, QString::number(st.st_mode & 0777, 8).rightJustified(4, QLatin1Char('0')));
    if (::access(QFile::encodeName(file).constData(), R_OK) != 0)
        return asks + QStringLiteral("但密碼檔 %1 無法讀取：請確認它屬於您自己（chmod 600 %1）。").arg(shown);
    return asks + QStringLiteral("但密碼檔 %1 裡沒有這台伺服器、資料庫與使用者的一行：請加上 %2（權限保持 0600）。").arg(shown, line);
}

} // namespace

ServerDetails defaultServerDetails()
{
    ServerDetails d;
    d.database = QString::fromLatin1(kDefaultDatabase);
    // The name libpq itself takes when no user is given.
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name)
        d.user = QString::fromLocal8Bit(pw->pw_name);
    return d;
}

QString checkServerDetails(const ServerDetails& details)
{
    QStringList missing;
    if (details.host.trimmed().isEmpty())
        missing << QStringLiteral("伺服器");
    if (details.database.trimmed().isEmpty())
        missing << QStringLiteral("資料庫");
    if (details.user.trimmed().isEmpty())
        missing << QStringLiteral("使用者");
    if (!missing.isEmpty())
        return QStringLiteral("請填寫%1。").arg(missing.join(QStringLiteral("、")));
    const HostPort typed = splitHost(details.host);
    const QString port = details.port.trimmed();
    for (const QString& p : {typed.port, port})
        if (!p.isEmpty() && !validPort(p))
            return QStringLiteral("埠號「%1」不是 1 到 65535 之間的數字。").arg(p);
    if (!typed.port.isEmpty() && !port.isEmpty() && typed.port.toInt() != port.toInt())
        return QStringLiteral("伺服器欄寫了埠號 %1，埠號欄寫了 %2：請只留一個。").arg(typed.port, port);
    return {};
}

QString conninfoOf(const ServerDetails& details)
{
    const HostPort typed = splitHost(details.host);
    const QString port = details.port.trimmed().isEmpty() ? typed.port : details.port.trimmed();
    QStringList parts{QStringLiteral("host=") + quoted(typed.host)};
    if (!port.isEmpty())
        parts << QStringLiteral("port=") + quoted(port);
    parts << QStringLiteral("dbname=") + quoted(details.database.trimmed())
          << QStringLiteral("user=") + quoted(details.user.trimmed());
    return parts.join(QLatin1Char(' '));
}

// One run of the check: the connection, the notifier of its socket and the deadline, all
// released together whichever way the run ends.
struct ServerCheck::Run {
    QEventLoop loop;
    QTimer deadline;
    std::unique_ptr<QSocketNotifier> notifier;
    PGconn* conn = nullptr;
    bool connected = false; // past the connection, asking for the tables
    bool reached = false;   // some server took the connection (it may still have refused us)
    bool timedOut = false;
    bool done = false;
    Outcome outcome = Outcome::Refused;
    QString tablesMissing;

    ~Run()
    {
        notifier.reset();
        PQfinish(conn);
    }

    void finish(Outcome o)
    {
        if (done)
            return;
        done = true;
        outcome = o;
        notifier.reset();
        deadline.stop();
        loop.quit();
    }

    // Waits for the socket, then continues in step(); the step runs queued, outside the
    // notifier's own signal, so that the step may replace the notifier.
    void watch(QSocketNotifier::Type type)
    {
        notifier.reset();
        const int fd = PQsocket(conn);
        if (fd < 0) {
            finish(Outcome::Refused);
            return;
        }
        notifier = std::make_unique<QSocketNotifier>(fd, type);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &loop, [this] {
            notifier->setEnabled(false);
            QMetaObject::invokeMethod(&loop, [this] { step(); }, Qt::QueuedConnection);
        });
    }

    void step()
    {
        if (done)
            return;
        if (connected) {
            readAnswer();
            return;
        }
        const PostgresPollingStatusType polled = PQconnectPoll(conn);
        noteStatus();
        switch (polled) {
        case PGRES_POLLING_OK:
            ask();
            break;
        case PGRES_POLLING_READING:
            watch(QSocketNotifier::Read);
            break;
        case PGRES_POLLING_WRITING:
            watch(QSocketNotifier::Write);
            break;
        default:
            finish(Outcome::Refused);
            break;
        }
    }

    void noteStatus()
    {
        switch (PQstatus(conn)) {
        case CONNECTION_BAD:
        case CONNECTION_STARTED:
        case CONNECTION_NEEDED:
            break;
        default:
            reached = true;
        }
    }

    void ask()
    {
        connected = true;
        reached = true;
        if (PQsetnonblocking(conn, 1) != 0 || !PQsendQuery(conn, kTablesQuery) || PQflush(conn) < 0) {
            finish(Outcome::Refused);
            return;
        }
        watch(QSocketNotifier::Read);
    }

    void readAnswer()
    {
        // The query is a few bytes: what is left to send goes out as the answer is awaited.
        if (!PQconsumeInput(conn) || PQflush(conn) < 0) {
            finish(Outcome::Refused);
            return;
        }
        if (PQisBusy(conn)) {
            watch(QSocketNotifier::Read);
            return;
        }
        bool answered = false;
        while (PGresult* r = PQgetResult(conn)) {
            if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 && PQnfields(r) == 2) {
                answered = true;
                QStringList missing;
                if (qstrcmp(PQgetvalue(r, 0, 0), "t") != 0)
                    missing << QStringLiteral("t_user");
                if (qstrcmp(PQgetvalue(r, 0, 1), "t") != 0)
                    missing << QStringLiteral("m_money");
                tablesMissing = missing.join(QStringLiteral("、"));
            }
            PQclear(r);
        }
        finish(answered && tablesMissing.isEmpty() ? Outcome::Ready : Outcome::Refused);
    }
};

ServerCheck::ServerCheck(QString conninfo, std::chrono::milliseconds wait)
    : m_conninfo(std::move(conninfo)), m_wait(wait)
{
}

ServerCheck::~ServerCheck() = default;

void ServerCheck::cancel()
{
    if (m_run)
        m_run->finish(Outcome::Cancelled);
}

ServerCheck::Outcome ServerCheck::run()
{
    Run r;
    m_run = &r;
    struct Clear {
        Run*& run;
        ~Clear() { run = nullptr; }
    } clear{m_run};
    m_message.clear();

    const QByteArray info = m_conninfo.toUtf8();
    const char* const keys[] = {"dbname", "client_encoding", "application_name", nullptr};
    const char* const values[] = {info.constData(), "UTF8", "quorvel-launcher", nullptr};
    r.conn = PQconnectStartParams(keys, values, 1);
    if (!r.conn) {
        m_message = QStringLiteral("無法連線到資料庫伺服器：記憶體不足。");
        return Outcome::Refused;
    }
    r.deadline.setSingleShot(true);
    QObject::connect(&r.deadline, &QTimer::timeout, &r.loop, [&r] {
        r.timedOut = true;
        r.finish(Outcome::Refused);
    });
    if (PQstatus(r.conn) == CONNECTION_BAD) {
        r.finish(Outcome::Refused);
    } else {
        r.noteStatus();
        // As if PQconnectPoll had asked to write, as libpq's documentation starts the poll.
        r.watch(QSocketNotifier::Write);
        r.deadline.start(m_wait);
    }
    if (!r.done)
        r.loop.exec();
    if (r.outcome != Outcome::Refused)
        return r.outcome;

    const QString host = QString::fromUtf8(PQhost(r.conn));
    const QString port = QString::fromUtf8(PQport(r.conn));
    const QString server = data::serverShown(host, port);
    const QString database = QString::fromUtf8(PQdb(r.conn));
    const QString user = QString::fromUtf8(PQuser(r.conn));
    const QString detail = detailOf(r.conn);
    if (r.timedOut) {
        m_message = QStringLiteral("資料庫伺服器「%1」在 %2 秒內沒有回應：請確認伺服器已開機、PostgreSQL 正在執行，"
                                   "伺服器名稱與埠號正確，公司網路也通。")
                        .arg(server)
                        .arg(m_wait.count() / 1000);
    } else if (r.connected && PQstatus(r.conn) == CONNECTION_OK && r.tablesMissing.isEmpty()) {
        m_message = QStringLiteral("資料庫伺服器「%1」回答資料表的詢問時出錯：%2").arg(server, detail);
    } else if (!r.tablesMissing.isEmpty()) {
        m_message = QStringLiteral("資料庫伺服器「%1」上的資料庫「%2」還沒有設定好：裡面沒有 Quorvel 的資料表 %3。\n"
                                   "請負責伺服器的管理員先建立資料表（quorvel-db create --server），"
                                   "或由保有現有資料的那台電腦用 quorvel-db push 把資料搬上去；設定好以後再按「連接」。")
                        .arg(server, database, r.tablesMissing);
    } else if (r.connected) {
        m_message = QStringLiteral("與資料庫伺服器「%1」的連線中斷：%2").arg(server, detail);
    } else if (PQconnectionNeedsPassword(r.conn)) {
        m_message = passwordFileProblem(r.conn, server, host, port);
    } else if (PQconnectionUsedPassword(r.conn)) {
        m_message = QStringLiteral("資料庫伺服器「%1」不接受使用者「%2」的密碼（或沒有這位使用者）：請更正密碼檔 %3 裡這台伺服器的那一行，"
                                   "或向管理員確認使用者名稱。")
                        .arg(server, user, shownFile(passwordFileOf(r.conn)));
    } else if (detail.contains(QLatin1String("database \"")) && detail.contains(QLatin1String("does not exist"))) {
        m_message = QStringLiteral("資料庫伺服器「%1」有回應，但上面沒有資料庫「%2」：請確認資料庫名稱，或請管理員建立它。")
                        .arg(server, database);
    } else if (detail.contains(QLatin1String("role \"")) && detail.contains(QLatin1String("does not exist"))) {
        m_message = QStringLiteral("資料庫伺服器「%1」上沒有使用者「%2」：請確認使用者名稱，或請管理員建立這位使用者。").arg(server, user);
    } else if (detail.contains(QLatin1String("pg_hba.conf"))) {
        m_message = QStringLiteral("資料庫伺服器「%1」不允許使用者「%2」從這台電腦連到資料庫「%3」：請管理員在伺服器的 pg_hba.conf "
                                   "加上這台電腦。（%4）")
                        .arg(server, user, database, detail);
    } else if (detail.contains(QLatin1String("could not translate host name"))) {
        m_message = QStringLiteral("找不到伺服器「%1」：這個名稱查不到位址，請確認伺服器名稱。（%2）").arg(host, detail);
    } else if (!r.reached) {
        m_message = QStringLiteral("資料庫伺服器「%1」沒有回應：那裡沒有 PostgreSQL 在等候連線。請確認伺服器已開機、PostgreSQL 正在執行，"
                                   "伺服器名稱與埠號正確。（%2）")
                        .arg(server, detail);
    } else {
        m_message = QStringLiteral("無法連線到資料庫伺服器「%1」：%2").arg(server, detail);
    }
    return Outcome::Refused;
}

} // namespace launcher
