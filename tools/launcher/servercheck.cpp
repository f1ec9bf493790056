#include "tools/launcher/servercheck.h"
#include "data/server/connectfailure.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <libpq-fe.h>
#include <memory>
#include <pwd.h>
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

// libpq's words for what went wrong after the connection was made, on one line.
QString detailOf(PGconn* conn)
{
    return QString::fromUtf8(PQerrorMessage(conn)).simplified();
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

    void ask()
    {
        connected = true;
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
    QElapsedTimer clock;
    clock.start();
    r.conn = PQconnectStartParams(keys, values, 1);
    if (!r.conn) {
        m_message = data::connectFailure({nullptr, m_conninfo}).message;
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
        // As if PQconnectPoll had asked to write, as libpq's documentation starts the poll.
        r.watch(QSocketNotifier::Write);
        r.deadline.start(m_wait);
    }
    if (!r.done)
        r.loop.exec();
    if (r.outcome != Outcome::Refused)
        return r.outcome;

    const QString database = QString::fromUtf8(PQdb(r.conn));
    if (r.connected && PQstatus(r.conn) == CONNECTION_OK && r.tablesMissing.isEmpty() && !r.timedOut) {
        m_message = QStringLiteral("%1回答資料表的詢問時出錯：%2").arg(data::serverNamed(r.conn, m_conninfo), detailOf(r.conn));
    } else if (!r.tablesMissing.isEmpty()) {
        m_message = QStringLiteral("%1上的資料庫「%2」還沒有設定好：裡面沒有 Quorvel 的資料表 %3。\n"
                                   "請負責伺服器的管理員先建立資料表（quorvel-db create --server），"
                                   "或由保有現有資料的那台電腦用 quorvel-db push 把資料搬上去；設定好以後再按「連接」。")
                        .arg(data::serverNamed(r.conn, m_conninfo, false), database, r.tablesMissing);
    } else if (r.connected && !r.timedOut) {
        m_message = QStringLiteral("與%1的連線中斷：%2").arg(data::serverNamed(r.conn, m_conninfo), detailOf(r.conn));
    } else {
        // Told as every program tells it. Asking the server again whether it answers takes an
        // instant after a refusal that came at once; it is bounded by what is left of the wait.
        const qint64 waited = r.timedOut ? qint64(m_wait.count()) : clock.elapsed();
        const int left = int((m_wait.count() - waited) / 1000);
        m_message = data::connectFailure({r.conn, m_conninfo, waited, r.timedOut, std::max(left, 2)}).message;
    }
    return Outcome::Refused;
}

} // namespace launcher
