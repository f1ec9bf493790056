#include "testsupport.h"
#include "tools/sample/dbmaker.h"

#include <QProcess>
#include <QTest>
#include <grp.h>
#include <linux/capability.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testsupport {

WorkDir::WorkDir() : m_previous(QDir::currentPath())
{
    QDir::setCurrent(m_dir.path());
}

WorkDir::~WorkDir() { QDir::setCurrent(m_previous); }

QString WorkDir::makeEmptyDb() const
{
    dbtool::createEmpty(dbPath(), true);
    return dbPath();
}

ToolRun runDbTool(const QStringList& args)
{
    ToolRun r;
    const QString tool = qEnvironmentVariable("QUORVEL_DB_TOOL");
    if (tool.isEmpty()) {
        r.err = QStringLiteral("QUORVEL_DB_TOOL is not set");
        return r;
    }
    QProcess p;
    p.start(tool, args);
    if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit) {
        r.err = QStringLiteral("quorvel-db did not finish: ") + p.errorString();
        return r;
    }
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QString closedToOthers(const QString& path)
{
    const QFileInfo info(path);
    for (QDir dir = info.isDir() ? QDir(info.absoluteFilePath()) : info.absoluteDir();; dir.cdUp()) {
        if (!(QFile::permissions(dir.path()) & QFile::ExeOther))
            return dir.path();
        if (dir.isRoot())
            return {};
    }
}

namespace {
constexpr uid_t kNobody = 65534;
constexpr auto kOpen = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                       | QFile::ReadOther | QFile::ExeOther;
} // namespace

AnyUserProgram::AnyUserProgram(const QString& program)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder: ") + m_dir.errorString();
        return;
    }
    m_path = m_dir.filePath(QFileInfo(program).fileName());
    if (!QFile::copy(program, m_path)) {
        m_error = QStringLiteral("cannot copy %1 to %2").arg(program, m_path);
        return;
    }
    if (!QFile::setPermissions(m_dir.path(), kOpen) || !QFile::setPermissions(m_path, kOpen & ~QFile::WriteOwner)) {
        m_error = QStringLiteral("cannot open %1 to other users").arg(m_path);
        return;
    }
    if (const QString closed = closedToOthers(m_path); !closed.isEmpty()) {
        m_error = QStringLiteral("other users cannot enter %1 (the temporary folder): %2 cannot be run by them")
                      .arg(closed, m_path);
        return;
    }
    if (::geteuid() == 0) {
        m_home = m_dir.filePath(QStringLiteral("home"));
        const QString runtime = m_home + QStringLiteral("/run");
        const auto own = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        if (!QDir().mkpath(runtime) || ::chown(QFile::encodeName(m_home).constData(), kNobody, kNobody) != 0
            || ::chown(QFile::encodeName(runtime).constData(), kNobody, kNobody) != 0
            || !QFile::setPermissions(m_home, own) || !QFile::setPermissions(runtime, own))
            m_error = QStringLiteral("cannot make a home for nobody in %1").arg(m_home);
    }
}

ToolRun AnyUserProgram::run(const QStringList& args, bool asOther, int timeoutMs) const
{
    ToolRun r;
    if (!m_error.isEmpty()) {
        r.err = m_error;
        return r;
    }
    QProcess p;
    if (asOther && !m_home.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
            env.remove(QLatin1String(name));
        env.insert(QStringLiteral("HOME"), m_home);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home + QStringLiteral("/run"));
        env.insert(QStringLiteral("USER"), QStringLiteral("nobody"));
        env.insert(QStringLiteral("LOGNAME"), QStringLiteral("nobody"));
        p.setProcessEnvironment(env);
        p.setChildProcessModifier([] {
            // Root's supplementary groups go first: they would still open group-owned folders.
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(99);
        });
    }
    p.start(m_path, args);
    if (!p.waitForStarted()) {
        r.err = QStringLiteral("%1 did not start: %2").arg(m_path, p.errorString());
        return r;
    }
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("%1 did not end within %2 ms").arg(m_path).arg(timeoutMs);
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

void exec(const QString& file, const QString& sql)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &err);
    const QString message = err ? QString::fromUtf8(err) : QString();
    sqlite3_free(err);
    sqlite3_close(db);
    if (rc != SQLITE_OK)
        qFatal("SQL failed: %s: %s", qPrintable(sql), qPrintable(message));
}

QVariant scalar(const QString& file, const QString& sql)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    QVariant out;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
        switch (sqlite3_column_type(st, 0)) {
        case SQLITE_INTEGER: out = qint64(sqlite3_column_int64(st, 0)); break;
        case SQLITE_FLOAT: out = sqlite3_column_double(st, 0); break;
        case SQLITE_TEXT: out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))); break;
        default: break;
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

struct WithoutWriteOverride::Saved {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
};

WithoutWriteOverride::WithoutWriteOverride()
    : m_saved(std::make_unique<Saved>())
{
    syscall(SYS_capget, &m_saved->header, m_saved->data);
    __user_cap_data_struct reduced[2] = {m_saved->data[0], m_saved->data[1]};
    reduced[CAP_DAC_OVERRIDE / 32].effective &= ~(1u << (CAP_DAC_OVERRIDE % 32));
    if (syscall(SYS_capset, &m_saved->header, reduced) != 0)
        qFatal("capset failed");
}

WithoutWriteOverride::~WithoutWriteOverride()
{
    syscall(SYS_capset, &m_saved->header, m_saved->data);
}

} // namespace testsupport
