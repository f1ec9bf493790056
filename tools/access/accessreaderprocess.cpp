#include "tools/access/accessreaderprocess.h"
#include "tools/access/accessreader.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace dbtool::access {
namespace {

using accessfile::Column;

constexpr int kJet4PageSize = 4096; // the largest page: no field of a row is longer

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

QString shown(const QString& file)
{
    return QDir::toNativeSeparators(file);
}

class PipeWriter {
public:
    explicit PipeWriter(int fd) : m_fd(fd) { m_buf.reserve(kSize); }
    ~PipeWriter() { flush(); }
    void u8(char v) { put(&v, 1); }
    void u32(std::uint32_t v) { put(&v, 4); }
    void bytes(QByteArrayView b)
    {
        u32(std::uint32_t(b.size()));
        put(b.data(), std::size_t(b.size()));
    }
    void flush()
    {
        const char* p = m_buf.data();
        std::size_t left = m_buf.size();
        while (left > 0) {
            const ssize_t n = ::write(m_fd, p, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                ::_exit(3); // the importer has gone
            p += n;
            left -= std::size_t(n);
        }
        m_buf.clear();
    }

private:
    static constexpr std::size_t kSize = 1 << 16;
    void put(const void* p, std::size_t n)
    {
        if (m_buf.size() + n > kSize)
            flush();
        const auto* c = static_cast<const char*>(p);
        m_buf.insert(m_buf.end(), c, c + n);
    }
    int m_fd;
    std::vector<char> m_buf;
};

// Runs in the child: everything libmdb does happens here.
void readInChild(int fd, const QString& file)
{
    PipeWriter out(fd);
    try {
        accessfile::Database db(file);
        out.u8(TagHello);
        out.u8(char(db.jetVersion()));
        out.u32(std::uint32_t(db.catalogEntries()));
        out.u32(std::uint32_t(db.userTables().size()));
        for (const QByteArray& name : db.userTables())
            out.bytes(name);
        for (const QByteArray& name : db.userTables()) {
            const QByteArray lower = name.toLower();
            if (lower != "t_user" && lower != "m_money")
                continue;
            const auto table = db.openTable(name);
            out.u8(TagTable);
            out.bytes(name);
            out.u32(table->storedRowCount());
            out.u32(std::uint32_t(table->columns().size()));
            for (const Column& c : table->columns()) {
                out.bytes(c.name);
                out.u32(std::uint32_t(c.type));
                out.u32(std::uint32_t(c.size));
                out.u8(c.autoNumber ? 1 : 0);
            }
            while (table->next()) {
                out.u8(TagRow);
                for (std::size_t i = 0; i < table->columns().size(); ++i) {
                    if (table->isNull(i))
                        out.u32(kNull);
                    else
                        out.bytes(table->bytes(i));
                }
            }
            out.u8(TagTableEnd);
        }
        out.u8(TagDone);
    } catch (const accessfile::DamagedColumn& e) {
        out.u8(TagDamagedColumn);
        out.bytes(e.table);
        out.bytes(e.column);
        out.u32(std::uint32_t(e.fault));
        out.bytes(e.other);
    } catch (const std::exception& e) {
        out.u8(TagError);
        out.bytes(QByteArray(e.what()));
    }
    out.flush();
}

// libmdb may loop allocating on a damaged file: the child may take what it has at the start,
// plus room in proportion to the file, and no more, so it dies early instead of filling memory.
// The sanitizers reserve far more address space than they use, so a limit there would only
// break them.
void limitChildMemory(qint64 fileSize)
{
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    if (pages <= 0)
        return;
    const rlim_t limit = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (rlim_t(128) << 20) + rlim_t(fileSize) * 16;
    const rlimit r{limit, limit};
    ::setrlimit(RLIMIT_AS, &r);
#else
    (void)fileSize;
#endif
}

// How long the reader may stay silent: a few seconds, and a second more per megabyte, so a
// small damaged file is named at once; never more than the caller allows.
int stallLimitMs(qint64 fileSize, int mostMs)
{
    const qint64 ms = 5000 + fileSize / (1 << 20) * 1000;
    return int(std::min<qint64>(ms, mostMs));
}

} // namespace

ReaderProcess::ReaderProcess(const QString& file, int stallTimeoutMs)
    : m_file(file), m_size(QFileInfo(file).size()), m_stallMs(stallLimitMs(m_size, stallTimeoutMs))
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        fail(QStringLiteral("無法啟動讀取程序：%1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    std::fflush(nullptr);
    m_pid = ::fork();
    if (m_pid < 0) {
        const int err = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        fail(QStringLiteral("無法啟動讀取程序：%1").arg(QString::fromLocal8Bit(std::strerror(err))));
    }
    if (m_pid == 0) {
        ::close(fds[0]);
        // The reader owns no temporary file: whatever the importer set up for its own
        // signals is not the reader's business.
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
            ::signal(sig, SIG_DFL);
        // libmdb talks on stderr about what it cannot read; the importer says it in one line.
        const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (devnull >= 0) {
            ::dup2(devnull, STDOUT_FILENO);
            ::dup2(devnull, STDERR_FILENO);
        }
        limitChildMemory(m_size);
        readInChild(fds[1], file);
        ::_exit(0);
    }
    ::close(fds[1]);
    m_fd = fds[0];
}


ReaderProcess::~ReaderProcess()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}


bool ReaderProcess::field(QByteArray& into)
{
    const std::uint32_t n = u32();
    if (n == kNull)
        return false;
    // A field lies on one page; a Memo's text may span pages, but never more than the file.
    if (n > std::uint32_t(kJet4PageSize) && qint64(n) > m_size)
        damaged();
    into.resize(qsizetype(n));
    read(into.data(), n);
    return true;
}


void ReaderProcess::finish()
{
    // Everything was read. A reader that does not then exit (stuck in the library's clean-up,
    // or on a lock a thread of the importer held when it was forked) is stopped, not waited
    // for without end.
    int status = 0;
    for (int waited = 0;; ++waited) {
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid || (r < 0 && errno != EINTR))
            break;
        if (waited >= m_stallMs) {
            ::kill(m_pid, SIGKILL);
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        ::usleep(1000);
    }
    m_pid = -1;
}


void ReaderProcess::damaged(const QString& why) const
{
    fail(QStringLiteral("Access 資料庫檔案「%1」已損壞或被截斷，無法讀取%2；可先在 Access 中執行「壓縮及修復資料庫」再匯入")
             .arg(shown(m_file), why));
}


void ReaderProcess::read(void* into, std::size_t n)
{
    auto* p = static_cast<char*>(into);
    while (n > 0) {
        if (m_pos == m_end) {
            pollfd pfd{m_fd, POLLIN, 0};
            const int ready = ::poll(&pfd, 1, m_stallMs);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready == 0)
                damaged(QStringLiteral("（讀取停滯超過 %1 秒）").arg(m_stallMs / 1000.0));
            const ssize_t got = ::read(m_fd, m_buf.data(), m_buf.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                damaged(); // the reader died (libmdb crashed) or stopped short
            m_pos = 0;
            m_end = std::size_t(got);
        }
        const std::size_t take = std::min(n, m_end - m_pos);
        std::memcpy(p, m_buf.data() + m_pos, take);
        m_pos += take;
        p += take;
        n -= take;
    }
}

} // namespace dbtool::access
