#include "data/files/publishfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace data {

// ---------------------------------------------------------------- live temporary files

struct LiveTempFile {
    const char* path = nullptr; // the owner's encoded path, unchanged while listed
    LiveTempFile* prev = nullptr;
    LiveTempFile* next = nullptr;
};

namespace {

constexpr std::array<int, 3> kEndingSignals = {SIGINT, SIGTERM, SIGHUP};

// The list and what it replaced, read by the handler. Changed only under RegistryLock, which
// holds the ending signals back in the changing thread and keeps a handler in any other thread
// waiting until the change is done, so the handler never sees a list half changed.
std::atomic_flag g_busy = ATOMIC_FLAG_INIT;
LiveTempFile* g_head = nullptr;
pid_t g_owner = 0; // a forked child ending by a signal leaves its parent's files alone
std::array<struct sigaction, kEndingSignals.size()> g_previous{};

class RegistryLock {
public:
    RegistryLock()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : kEndingSignals)
            sigaddset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, &m_previous);
        while (g_busy.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~RegistryLock()
    {
        g_busy.clear(std::memory_order_release);
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;

private:
    sigset_t m_previous;
};

// Async-signal-safe only: unlink, sigaction, raise.
extern "C" void removeLiveAndEnd(int sig)
{
    const int savedErrno = errno;
    while (g_busy.test_and_set(std::memory_order_acquire)) {
    }
    if (::getpid() == g_owner)
        for (const LiveTempFile* live = g_head; live; live = live->next)
            ::unlink(live->path);
    // End as the signal would have ended the program, so the caller sees how it ended: the
    // action that was there before takes the signal raised again once this handler returns.
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i)
        if (kEndingSignals[i] == sig)
            ::sigaction(sig, &g_previous[i], nullptr);
    g_busy.clear(std::memory_order_release);
    ::raise(sig);
    errno = savedErrno;
}

// Both under RegistryLock.
void addLive(LiveTempFile* live)
{
    if (!g_head) {
        g_owner = ::getpid();
        struct sigaction action {};
        action.sa_handler = removeLiveAndEnd;
        sigemptyset(&action.sa_mask);
        for (int sig : kEndingSignals)
            sigaddset(&action.sa_mask, sig);
        for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
            ::sigaction(kEndingSignals[i], nullptr, &g_previous[i]);
            if (g_previous[i].sa_handler != SIG_IGN)
                ::sigaction(kEndingSignals[i], &action, nullptr);
        }
    }
    live->prev = nullptr;
    live->next = g_head;
    if (g_head)
        g_head->prev = live;
    g_head = live;
}

void removeLive(LiveTempFile* live)
{
    (live->prev ? live->prev->next : g_head) = live->next;
    if (live->next)
        live->next->prev = live->prev;
    live->prev = live->next = nullptr;
    if (!g_head)
        for (std::size_t i = 0; i < kEndingSignals.size(); ++i)
            ::sigaction(kEndingSignals[i], &g_previous[i], nullptr);
}

// ---------------------------------------------------------------- names and leftovers

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// ".NAME.PID-N.tmp" for NAME: true when entry is one of those.
bool isTempNameOf(const char* entry, const QByteArray& name)
{
    const std::size_t length = std::strlen(entry);
    const std::size_t head = std::size_t(name.size()) + 2;
    static constexpr char kTail[] = ".tmp";
    const std::size_t tail = sizeof kTail - 1;
    if (length < head + 3 + tail || entry[0] != '.' || std::memcmp(entry + 1, name.constData(), std::size_t(name.size())) != 0
        || entry[head - 1] != '.' || std::memcmp(entry + length - tail, kTail, tail) != 0)
        return false;
    // PID-N between them: digits, one dash, digits.
    const char* p = entry + head;
    const char* end = entry + length - tail;
    const char* dash = static_cast<const char*>(std::memchr(p, '-', std::size_t(end - p)));
    if (!dash || dash == p || dash + 1 == end)
        return false;
    for (const char* c = p; c < end; ++c)
        if (c != dash && (*c < '0' || *c > '9'))
            return false;
    return true;
}

// Removes the temporary files for name in folder that no live run holds.
void removeStaleTempFiles(const QByteArray& folder, const QByteArray& name)
{
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        if (!isTempNameOf(entry->d_name, name))
            continue;
        removeIfAbandoned(folder + '/' + entry->d_name);
    }
    ::closedir(dir);
}

// A run with many files open at once (a month split into a file per pay record) may pass the
// soft limit of open files; the hard one is ours to take.
bool raiseOpenFileLimit()
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return false;
    limit.rlim_cur = limit.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

QString messageFor(PublishError::Reason reason, const QString& target, int err)
{
    const QString folder = shown(QFileInfo(target).absolutePath());
    switch (reason) {
    case PublishError::TargetExists: return QStringLiteral("檔案「%1」已存在").arg(shown(target));
    case PublishError::TargetIsFolder: return QStringLiteral("「%1」是資料夾，不是檔案").arg(shown(target));
    case PublishError::NoFolder:
        return err == ENOTDIR ? QStringLiteral("「%1」不是資料夾").arg(folder) : QStringLiteral("資料夾「%1」不存在").arg(folder);
    case PublishError::CannotCreate: return QStringLiteral("無法在資料夾「%1」寫入檔案：%2").arg(folder, fileErrorText(err));
    case PublishError::CannotWrite: break;
    }
    return QStringLiteral("無法寫入檔案「%1」：%2").arg(shown(target), fileErrorText(err));
}

} // namespace

void removeIfAbandoned(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
        ::unlink(path.constData());
    ::close(fd);
}

// ---------------------------------------------------------------- errors

PublishError::PublishError(Reason reason, const QString& target, int errorNumber)
    : std::runtime_error(messageFor(reason, target, errorNumber).toStdString()), m_reason(reason),
      m_target(target), m_errno(errorNumber)
{
}

QString PublishError::folder() const
{
    return QFileInfo(m_target).absolutePath();
}

QString fileErrorText(int err)
{
    switch (err) {
    case EACCES:
    case EPERM: return QStringLiteral("沒有寫入權限");
    case EROFS: return QStringLiteral("檔案系統是唯讀的");
    case ENOSPC: return QStringLiteral("磁碟空間不足");
    case EDQUOT: return QStringLiteral("超過磁碟配額");
    case ENOENT: return QStringLiteral("資料夾不存在");
    case ENOTDIR: return QStringLiteral("路徑中有一部分不是資料夾");
    case EMFILE:
    case ENFILE: return QStringLiteral("同時開啟的檔案太多");
    case EIO: return QStringLiteral("磁碟讀寫錯誤");
    default: return QString::fromLocal8Bit(std::strerror(err));
    }
}

// ---------------------------------------------------------------- the file

void PublishFile::checkTarget(const QString& target, Replace replace)
{
    const QFileInfo info(target);
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir())
        throw PublishError(PublishError::NoFolder, target, folder.exists() ? ENOTDIR : ENOENT);
    if (info.isDir())
        throw PublishError(PublishError::TargetIsFolder, target, EISDIR);
    if (replace == Replace::Refuse && (info.exists() || info.isSymLink()))
        throw PublishError(PublishError::TargetExists, target, EEXIST);
}

PublishFile::PublishFile(const QString& target, Replace replace)
    : m_target(target), m_replace(replace)
{
    if (target.isEmpty())
        throw std::invalid_argument("PublishFile: no target");
    checkTarget(m_target, replace);
    const QFileInfo info(m_target);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const QByteArray name = QFile::encodeName(info.fileName());
    removeStaleTempFiles(folder, name);

    for (int attempt = 0;; ++attempt) {
        const QByteArray temp = folder + "/." + name + '.' + QByteArray::number(::getpid()) + '-'
            + QByteArray::number(attempt) + ".tmp";
        // From its making on, an ending signal removes the file: none comes in between.
        RegistryLock lock;
        int fd = ::open(temp.constData(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EMFILE && raiseOpenFileLimit())
            fd = ::open(temp.constData(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
        const int err = errno;
        if (fd >= 0) {
            // The lock is the mark of a run still at work. Another run clearing stale files may
            // have taken the file in the instant before it; then it is gone or going, and
            // another name is taken.
            struct stat locked {}, named {};
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &locked) == 0
                && ::stat(temp.constData(), &named) == 0 && locked.st_ino == named.st_ino
                && locked.st_dev == named.st_dev) {
                // Born with what the umask (or the folder's default ACL) gives a new file; kept
                // to oneself while it is written.
                m_bornMode = locked.st_mode & 0777;
                ::fchmod(fd, S_IRUSR | S_IWUSR);
                m_fd = fd;
                m_temp = temp;
                m_live = new LiveTempFile;
                m_live->path = m_temp.constData();
                addLive(m_live);
                return;
            }
            ::close(fd);
        }
        if ((fd < 0 && err != EEXIST) || attempt > 100)
            throw PublishError(PublishError::CannotCreate, m_target, fd < 0 ? err : EBUSY);
    }
}

PublishFile::~PublishFile()
{
    if (!m_temp.isEmpty())
        ::unlink(m_temp.constData());
    if (m_live) {
        RegistryLock lock;
        removeLive(m_live);
    }
    delete m_live;
    if (m_fd >= 0)
        ::close(m_fd);
}

QString PublishFile::tempPath() const
{
    return QFile::decodeName(m_temp);
}

void PublishFile::flush()
{
    if (::fsync(m_fd) != 0)
        throw PublishError(PublishError::CannotWrite, m_target, errno);
    m_flushed = true;
}

void PublishFile::commit()
{
    if (m_temp.isEmpty())
        return;
    if (!m_flushed)
        flush();
    const QByteArray target = QFile::encodeName(m_target);
    struct stat replaced {};
    const mode_t mode = ::stat(target.constData(), &replaced) == 0 && S_ISREG(replaced.st_mode)
        ? replaced.st_mode & 0777
        : mode_t(m_bornMode);
    if (::fchmod(m_fd, mode) != 0)
        throw PublishError(PublishError::CannotWrite, m_target, errno);

    int rc;
    if (m_replace == Replace::Allow) {
        rc = std::rename(m_temp.constData(), target.constData());
    } else {
        // The target may have appeared while the file was written; never replace it then.
        rc = moveNoReplace(QFile::decodeName(m_temp), m_target) ? 0 : -1;
    }
    if (rc != 0) {
        const int err = errno;
        if (err == EEXIST)
            throw PublishError(PublishError::TargetExists, m_target, err);
        if (err == EISDIR)
            throw PublishError(PublishError::TargetIsFolder, m_target, err);
        throw PublishError(PublishError::CannotWrite, m_target, err);
    }
    {
        RegistryLock lock;
        removeLive(m_live);
    }
    delete m_live;
    m_live = nullptr;
    m_temp.clear();
    // The new name lasts through a power cut only once the folder is on disk too.
    const int folder = ::open(QFile::encodeName(QFileInfo(m_target).absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    ::close(m_fd);
    m_fd = -1;
}

// ---------------------------------------------------------------- renaming aside

bool moveNoReplace(const QString& from, const QString& to)
{
    const QByteArray f = QFile::encodeName(from), t = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A second link fails on a taken name just the same, at once.
    if (::link(f.constData(), t.constData()) == 0) {
        ::unlink(f.constData());
        return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
        return false;
    struct stat there {};
    if (::lstat(t.constData(), &there) == 0) {
        errno = EEXIST;
        return false;
    }
    return std::rename(f.constData(), t.constData()) == 0;
}

FreeName takeFreeName(const QString& file, const QString& tag, const std::function<bool(const QString& name)>& take)
{
    const QFileInfo info(file);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    FreeName result;
    for (int n = 1; n <= 999; ++n) {
        const QString name = info.completeBaseName() + tag + (n > 1 ? QStringLiteral("-%1").arg(n) : QString()) + suffix;
        result.name = info.path() == QLatin1String(".") ? name : QDir(info.path()).filePath(name);
        if (take(result.name)) {
            result.error = 0;
            return result;
        }
        result.error = errno;
        if (result.error != EEXIST)
            return result;
    }
    return result;
}

FreeName moveToFreeName(const QString& file, const QString& tag)
{
    return takeFreeName(file, tag, [&](const QString& name) { return moveNoReplace(file, name); });
}

} // namespace data
