#include "data/files/inuselock.h"
#include "data/values/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace data {
using namespace inuse;
namespace {

QString lockFileOf(const QString& databaseFile)
{
    const QFileInfo info(databaseFile);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".inuse");
}

} // namespace

namespace inuse {

int openLockFile(const QString& databaseFile)
{
    const QByteArray path = QFile::encodeName(lockFileOf(databaseFile));
    int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        const int err = errno;
        fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            errno = err; // why it could not be made, not that it is missing
    }
    return fd;
}

int openExistingLockFile(const QString& databaseFile)
{
    return ::open(QFile::encodeName(lockFileOf(databaseFile)).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
}

void takeAlone(int lock, const QString& databaseFile, const QString& action)
{
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0)
        throw StoreError(QStringLiteral("資料庫檔案「%1」正在薪資程式中開啟；請先關閉程式再%2")
                             .arg(QDir::toNativeSeparators(QFileInfo(databaseFile).absoluteFilePath()), action));
}

} // namespace inuse

DatabaseInUse::DatabaseInUse(const QString& databaseFile)
{
    const int fd = openLockFile(databaseFile);
    if (fd < 0)
        return;
    // A restore holds the lock for a moment; wait that out rather than run unmarked.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
            m_fd = fd;
            return;
        }
        QThread::msleep(30);
    }
    ::close(fd);
}

DatabaseInUse::~DatabaseInUse()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

ReplacingDatabase::ReplacingDatabase(const QString& databaseFile, const QString& action)
{
    const int fd = openExistingLockFile(databaseFile);
    if (fd < 0)
        return;
    auto close = qScopeGuard([fd] { ::close(fd); });
    takeAlone(fd, databaseFile, action);
    close.dismiss();
    m_fd = fd;
}

ReplacingDatabase::~ReplacingDatabase()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace data
