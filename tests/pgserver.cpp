#include "pgserver.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {
namespace {

bool isRoot() { return ::geteuid() == 0; }

// Gives path to the server's user, so that a server run as postgres may write there.
bool handOver(const QString& path)
{
    if (!isRoot())
        return true;
    const passwd* pw = ::getpwnam("postgres");
    return pw && ::chown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid) == 0;
}

QString findBinDir()
{
    // Debian keeps the server's programs out of PATH, one folder a major version.
    const QDir lib(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = lib.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(versions.begin(), versions.end(), [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
    for (const QString& v : versions) {
        const QString bin = lib.filePath(v + QStringLiteral("/bin"));
        if (QFile::exists(bin + QStringLiteral("/initdb")))
            return bin;
    }
    return {};
}

} // namespace

PgServer::PgServer(const QStringList& settings) : m_settings(settings)
{
    m_binDir = findBinDir();
    if (m_binDir.isEmpty()) {
        m_error = QStringLiteral("no PostgreSQL server programs under /usr/lib/postgresql (install postgresql)");
        return;
    }
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    startGuardian();
    ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
    QDir(m_dir.path()).mkpath(QStringLiteral("sock"));
    QDir(m_dir.path()).mkpath(QStringLiteral("cluster"));
    if (!handOver(socketDir()) || !handOver(m_dir.filePath(QStringLiteral("cluster")))) {
        m_error = QStringLiteral("cannot hand the folder to the postgres user");
        return;
    }
    QString out;
    if (!runAsServerUser({binary(QStringLiteral("initdb")), QStringLiteral("-D"), m_dir.filePath(QStringLiteral("cluster/data")),
                          QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("--auth=trust"),
                          QStringLiteral("--encoding=UTF8"), QStringLiteral("--locale=C"), QStringLiteral("--no-sync")},
                         &out)) {
        m_error = QStringLiteral("initdb failed: ") + m_error + out;
        return;
    }
    const QString hba = m_dir.filePath(QStringLiteral("cluster/data/pg_hba.conf"));
    QFile f(hba);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || f.write(QStringLiteral("local all %1 scram-sha-256\nlocal all all trust\n").arg(QLatin1String(kPasswordRole)).toUtf8()) < 0) {
        m_error = QStringLiteral("cannot write %1").arg(hba);
        return;
    }
    f.close();
    if (!start())
        return;
    if (!psql(QStringLiteral("postgres"), QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'").arg(QLatin1String(kPasswordRole), QLatin1String(kPassword))))
        m_error = QStringLiteral("cannot make role %1: ").arg(QLatin1String(kPasswordRole)) + m_error;
}

PgServer::~PgServer()
{
    // A server whose start was given up on may be up all the same: its pid file says so.
    if (m_running || QFile::exists(m_dir.filePath(QStringLiteral("cluster/data/postmaster.pid"))))
        stop(true);
    endGuardian();
}

// The guardian: a shell in a session of its own (a signal for the test's process group does not
// reach it), its standard input the read end of a pipe whose only write end the test holds
// (close-on-exec, so no program the test starts inherits it). Reading it ends when the test
// closes it or dies; then the shell stops the server, if one runs, and removes the folder.
void PgServer::startGuardian()
{
    const QByteArray data = QFile::encodeName(m_dir.filePath(QStringLiteral("cluster/data")));
    const QByteArray stop = QFile::encodeName(binary(QStringLiteral("pg_ctl")));
    const QByteArray script = QByteArrayLiteral("cat >/dev/null; [ -f \"$2/postmaster.pid\" ] && ")
        + (isRoot() ? QByteArrayLiteral("runuser -u postgres -- ") : QByteArray())
        + QByteArrayLiteral("\"$3\" -D \"$2\" -m immediate -w stop; rm -rf -- \"$1\"");
    const QByteArray folder = QFile::encodeName(m_dir.path());
    const char* argv[] = {"/bin/sh", "-c", script.constData(), "pgserver-guardian", folder.constData(), data.constData(),
                          stop.constData(), nullptr};
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        qFatal("pipe2 failed");
    const pid_t pid = ::fork();
    if (pid < 0)
        qFatal("fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::setsid();
        ::dup2(fds[0], 0);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::close_range(3, ~0u, 0);
        ::signal(SIGINT, SIG_IGN);
        ::signal(SIGHUP, SIG_IGN);
        ::execv("/bin/sh", const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(fds[0]);
    m_guardianPipe = fds[1];
    m_guardianPid = pid;
}

// Lets the guardian do its part now and waits for it: the folder is gone when this returns.
void PgServer::endGuardian()
{
    if (m_guardianPid < 0)
        return;
    ::close(m_guardianPipe);
    while (::waitpid(m_guardianPid, nullptr, 0) < 0 && errno == EINTR) {
    }
    m_guardianPid = -1;
}

QString PgServer::binary(const QString& name) const { return m_binDir + QLatin1Char('/') + name; }

QString PgServer::conninfo(const QString& database, const QString& user) const
{
    return QStringLiteral("host=%1 port=%2 dbname=%3 user=%4").arg(socketDir()).arg(m_port).arg(database, user);
}

bool PgServer::runAsServerUser(const QStringList& command, QString* output)
{
    QStringList args = command;
    QString program = args.takeFirst();
    if (isRoot()) {
        args = QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), program} + args;
        program = QStringLiteral("runuser");
    }
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setWorkingDirectory(m_dir.filePath(QStringLiteral("cluster")));
    p.start(program, args);
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        m_error = QStringLiteral("%1 did not finish").arg(command.first());
        return false;
    }
    const QString out = QString::fromUtf8(p.readAll());
    if (output)
        *output = out;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_error = QStringLiteral("%1 failed: %2").arg(command.first(), out);
        return false;
    }
    return true;
}

bool PgServer::start()
{
    QStringList options = {QStringLiteral("-k %1").arg(socketDir()), QStringLiteral("-c listen_addresses=''"),
                           QStringLiteral("-p %1").arg(m_port), QStringLiteral("-c fsync=off"),
                           QStringLiteral("-c full_page_writes=off"), QStringLiteral("-c max_connections=100")};
    for (const QString& s : m_settings)
        options << QStringLiteral("-c %1").arg(s);
    m_running = runAsServerUser({binary(QStringLiteral("pg_ctl")), QStringLiteral("-D"), m_dir.filePath(QStringLiteral("cluster/data")),
                                 QStringLiteral("-l"), m_dir.filePath(QStringLiteral("cluster/log")), QStringLiteral("-w"),
                                 QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-o"), options.join(QLatin1Char(' ')),
                                 QStringLiteral("start")});
    if (!m_running)
        m_error += log();
    return m_running;
}

bool PgServer::stop(bool immediate)
{
    const bool ok = runAsServerUser({binary(QStringLiteral("pg_ctl")), QStringLiteral("-D"), m_dir.filePath(QStringLiteral("cluster/data")),
                                     QStringLiteral("-m"), immediate ? QStringLiteral("immediate") : QStringLiteral("fast"),
                                     QStringLiteral("-w"), QStringLiteral("stop")});
    m_running = !ok && m_running;
    return ok;
}

bool PgServer::psql(const QString& database, const QString& sql, QString* output)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(binary(QStringLiteral("psql")),
            {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"), QStringLiteral("-v"),
             QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"), socketDir(), QStringLiteral("-p"), QString::number(m_port),
             QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-d"), database, QStringLiteral("-c"), sql});
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        m_error = QStringLiteral("psql did not finish: ") + sql;
        return false;
    }
    if (output)
        *output = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_error = QStringLiteral("psql failed on %1: %2").arg(sql, QString::fromUtf8(p.readAllStandardError()));
        return false;
    }
    return true;
}

bool PgServer::createDatabase(const QString& name)
{
    return psql(QStringLiteral("postgres"),
                QStringLiteral("CREATE DATABASE \"%1\" TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'").arg(name));
}

bool PgServer::createRole(const QString& name, bool readOnly, const QString& database)
{
    if (!psql(QStringLiteral("postgres"), QStringLiteral("CREATE ROLE \"%1\" LOGIN").arg(name)))
        return false;
    if (database.isEmpty())
        return true;
    const QString grants = readOnly
        ? QStringLiteral("GRANT SELECT ON ALL TABLES IN SCHEMA public TO \"%1\"; "
                         "ALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT SELECT ON TABLES TO \"%1\";")
        : QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO \"%1\"; "
                         "GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO \"%1\"; "
                         "ALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT SELECT, INSERT, UPDATE, DELETE ON TABLES TO \"%1\"; "
                         "ALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT USAGE ON SEQUENCES TO \"%1\";");
    return psql(database, grants.arg(name));
}

QString PgServer::log() const
{
    QFile f(m_dir.filePath(QStringLiteral("cluster/log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace testsupport
