#include "reportfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace reportfiles {

namespace {

constexpr std::array<int, 3> kEndingSignals = {SIGINT, SIGTERM, SIGHUP};

// The temporary files in the making, for the signal handler, which may only call
// async-signal-safe functions: fixed buffers, empty when free.
char g_paths[8][PATH_MAX];

void removeAllAndEnd(int sig)
{
    for (auto& path : g_paths)
        if (path[0])
            ::unlink(path);
    // End as the signal would have ended the program, so the caller sees how it ended.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Holds the ending signals back while a path the handler reads changes.
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : kEndingSignals)
            sigaddset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, &m_previous);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t m_previous;
};

// Installed once, for the program's life; a signal the caller ignores (nohup) stays ignored.
void installHandlers()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    for (int sig : kEndingSignals) {
        struct sigaction previous {}, action {};
        action.sa_handler = removeAllAndEnd;
        sigemptyset(&action.sa_mask);
        sigaction(sig, nullptr, &previous);
        if (previous.sa_handler != SIG_IGN)
            sigaction(sig, &action, nullptr);
    }
}

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

QString errnoText(int err)
{
    switch (err) {
    case EACCES:
    case EPERM: return QStringLiteral("沒有寫入權限");
    case EROFS: return QStringLiteral("檔案系統是唯讀的");
    case ENOSPC: return QStringLiteral("磁碟空間不足");
    case EDQUOT: return QStringLiteral("超過磁碟配額");
    case ENOENT: return QStringLiteral("資料夾不存在");
    case ENOTDIR: return QStringLiteral("路徑中有一部分不是資料夾");
    default: return QString::fromLocal8Bit(std::strerror(err));
    }
}

PendingFile::PendingFile(const QString& target)
    : m_target(target.isEmpty() ? QString() : QFileInfo(target).absoluteFilePath())
{
    installHandlers();
    const QString folder = m_target.isEmpty() ? QDir::tempPath() : QFileInfo(m_target).absolutePath();
    const QString name = m_target.isEmpty() ? QStringLiteral("quorvel-reports-job.pdf") : QFileInfo(m_target).fileName();
    for (int attempt = 0;; ++attempt) {
        const QString temp = QStringLiteral("%1/.%2.%3-%4.tmp").arg(folder, name).arg(::getpid()).arg(attempt);
        const QByteArray encoded = QFile::encodeName(temp);
        // From its making on, an ending signal removes the file: none comes in between.
        SignalsHeld held;
        const int fd = ::open(encoded.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        const int err = errno;
        if (fd >= 0) {
            ::close(fd);
            m_temp = temp;
            for (int s = 0; s < int(std::size(g_paths)); ++s) {
                if (!g_paths[s][0] && encoded.size() < qsizetype(sizeof g_paths[s])) {
                    std::memcpy(g_paths[s], encoded.constData(), std::size_t(encoded.size()) + 1);
                    m_slot = s;
                    break;
                }
            }
            return;
        }
        if (err != EEXIST || attempt > 100)
            fail(QStringLiteral("無法在資料夾「%1」寫入檔案：%2").arg(shown(folder), errnoText(err)));
    }
}

PendingFile::~PendingFile()
{
    SignalsHeld held;
    if (!m_temp.isEmpty())
        ::unlink(QFile::encodeName(m_temp).constData());
    if (m_slot >= 0)
        g_paths[m_slot][0] = '\0';
}

void PendingFile::finish() const
{
    const int fd = ::open(QFile::encodeName(m_temp).constData(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::fsync(fd) == 0 && QFileInfo(m_temp).size() > 0;
    const int err = errno;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        fail(QStringLiteral("無法寫入檔案「%1」：%2").arg(shown(m_target), errnoText(err)));
}

void PendingFile::publish(bool force)
{
    const QByteArray temp = QFile::encodeName(m_temp), target = QFile::encodeName(m_target);
    int rc = force ? std::rename(temp.constData(), target.constData())
                   : ::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE);
    if (rc != 0 && !force && (errno == EINVAL || errno == ENOSYS)) { // a file system without it
        if (QFileInfo::exists(m_target))
            errno = EEXIST;
        else
            rc = std::rename(temp.constData(), target.constData());
    }
    if (rc != 0) {
        const int err = errno;
        if (err == EEXIST)
            fail(QStringLiteral("檔案「%1」已存在；要覆寫請加上 --force").arg(shown(m_target)));
        fail(QStringLiteral("無法寫入檔案「%1」：%2").arg(shown(m_target), errnoText(err)));
    }
    SignalsHeld held;
    m_temp.clear();
    if (m_slot >= 0)
        g_paths[m_slot][0] = '\0';
    m_slot = -1;
}

} // namespace reportfiles
