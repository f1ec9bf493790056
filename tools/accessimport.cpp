#include "accessimport.h"
#include "accessreader.h"
#include "dbmaker.h"
#include "fieldkind.h"
#include "tables.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <limits>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

static_assert(std::endian::native == std::endian::little, "Access stores numbers little-endian");

namespace dbtool {
namespace {

using accessfile::Column;
using data::FieldKind;

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

QString shown(const QString& file)
{
    return QDir::toNativeSeparators(file);
}

// The two tables we bring over, in the order the reader sends them.
struct TargetTable {
    const char* name;
    std::span<const data::ColumnDef> columns;
    const char* dateColumn; // first and last date of the proof
    const char* keyColumn;  // shown beside a row number in a message
};

std::array<TargetTable, 2> targetTables()
{
    return {{{"t_user", data::userColumns(), "u_indate", "u_number"},
             {"m_money", data::moneyColumns(), "m_date", "m_sn"}}};
}

// ---------------------------------------------------------------- checking the file first

constexpr int kJet3PageSize = 2048;
constexpr int kJet4PageSize = 4096;

// Only the first page is looked at: what the file is, its version and whether Access guards it
// with a password (libmdb reads such a file as if it had none; the legacy program could not).
int checkAccessFile(const QString& file)
{
    const QFileInfo info(file);
    if (!info.exists())
        fail(QStringLiteral("找不到 Access 資料庫檔案「%1」").arg(shown(file)));
    if (info.isDir())
        fail(QStringLiteral("「%1」是資料夾，不是 Access 資料庫檔案").arg(shown(file)));
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        fail(QStringLiteral("無法讀取 Access 資料庫檔案「%1」：%2").arg(shown(file), f.errorString()));
    const qint64 size = f.size();
    if (size == 0)
        fail(QStringLiteral("「%1」是空檔案，不是 Access 資料庫檔案").arg(shown(file)));
    const QByteArray head = f.read(kJet4PageSize);
    if (head.startsWith(QByteArrayLiteral("SQLite format 3\0")))
        fail(QStringLiteral("「%1」已經是 Quorvel 的資料庫檔案，不需要匯入").arg(shown(file)));
    const QByteArray magic = head.mid(4, 16);
    if (head.size() < 0x80 || head[0] != 0
        || (magic != QByteArrayLiteral("Standard Jet DB\0") && magic != QByteArrayLiteral("Standard ACE DB\0")))
        fail(QStringLiteral("「%1」不是 Microsoft Access 資料庫檔案").arg(shown(file)));

    std::uint32_t version = 0;
    std::memcpy(&version, head.constData() + 0x14, 4);
    const int jet = version == 0 ? 3 : 4;
    const int pageSize = jet == 3 ? kJet3PageSize : kJet4PageSize;
    // Access grows its files a page at a time; a cut-off copy shows as a part page or a file
    // too small for the database page, the free-page map and the system catalog.
    if (size % pageSize != 0)
        fail(QStringLiteral("Access 資料庫檔案「%1」不完整（%2 位元組，不是整數頁），可能在複製時被截斷")
                 .arg(shown(file))
                 .arg(size));
    if (size < 3 * pageSize)
        fail(QStringLiteral("Access 資料庫檔案「%1」被截斷（只有 %2 頁，連系統資料表都不完整），可能在複製時中斷")
                 .arg(shown(file))
                 .arg(size / pageSize));

    // The password sits at 0x42, masked with a fixed pattern; unguarded files hold zeros there.
    const auto* p = reinterpret_cast<const unsigned char*>(head.constData());
    bool guarded = false;
    if (jet == 3) {
        static constexpr std::array<unsigned char, 18> kMask = {0x86, 0xfb, 0xec, 0x37, 0x5d, 0x44, 0x9c, 0xfa, 0xc6,
                                                                0x5e, 0x28, 0xe6, 0x13, 0xb6, 0x8a, 0x60, 0x54, 0x94};
        guarded = (p[0x42] ^ kMask[0]) != 0;
    } else {
        static constexpr std::array<std::uint16_t, 20> kMask = {
            0x6aba, 0x37ec, 0xd561, 0xfa9c, 0xcffa, 0xe628, 0x272f, 0x608a, 0x0568, 0x367b,
            0xe3c9, 0xb1df, 0x654b, 0x4313, 0x3ef3, 0x33b1, 0xf008, 0x5b79, 0x24ae, 0x2a7c};
        const auto word = [&](int offset) { return std::uint16_t(p[offset] | p[offset + 1] << 8); };
        const std::uint16_t key = word(0x66) ^ kMask[18];
        std::uint16_t first = word(0x42) ^ kMask[0];
        if (first > 255)
            first ^= key;
        guarded = first != 0;
    }
    if (guarded)
        fail(QStringLiteral("Access 資料庫檔案「%1」設有密碼，無法匯入。請先在 Access 中移除資料庫密碼"
                            "（資料庫工具 → 解除資料庫密碼），再執行一次")
                 .arg(shown(file)));
    return jet;
}

// ---------------------------------------------------------------- the reader process

// What the child sends, one tag byte each.
enum Tag : char {
    TagHello = 'H',    // jet version, the user tables' names
    TagTable = 'T',    // name, stored row count, columns
    TagRow = 'R',      // each field: length (or kNull) and stored bytes
    TagTableEnd = 'E',
    TagError = 'X',    // libmdb's failure, in words
    TagDone = 'D',
};
constexpr std::uint32_t kNull = 0xffffffffu;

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
    const rlim_t limit = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (rlim_t(256) << 20) + rlim_t(fileSize) * 16;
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

// The importer's end of the reader: the child, the pipe and a clock for a hung reader.
// Kills and reaps the child on every path.
class ReaderProcess {
public:
    ReaderProcess(const QString& file, int stallTimeoutMs)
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
    ReaderProcess(const ReaderProcess&) = delete;
    ReaderProcess& operator=(const ReaderProcess&) = delete;
    ~ReaderProcess()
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

    char u8()
    {
        char c;
        read(&c, 1);
        return c;
    }
    std::uint32_t u32()
    {
        std::uint32_t v;
        read(&v, 4);
        return v;
    }
    // A length-prefixed field; false for a null one.
    bool field(QByteArray& into)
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
    QByteArray text()
    {
        QByteArray b;
        if (!field(b))
            damaged();
        return b;
    }

    // The reader finished: wait for its exit.
    void finish()
    {
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }

    [[noreturn]] void damaged(const QString& why = {}) const
    {
        fail(QStringLiteral("Access 資料庫檔案「%1」已損壞或被截斷，無法讀取%2；可先在 Access 中執行「壓縮及修復資料庫」再匯入")
                 .arg(shown(m_file), why));
    }

private:
    void read(void* into, std::size_t n)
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

    QString m_file;
    qint64 m_size;
    int m_stallMs;
    pid_t m_pid = -1;
    int m_fd = -1;
    std::array<char, 1 << 16> m_buf{};
    std::size_t m_pos = 0, m_end = 0;
};

// ---------------------------------------------------------------- values

struct Value {
    enum Type { Null, Int, Real, Text } type = Null;
    qint64 i = 0;
    double d = 0;
    QByteArray text; // UTF-8
};

QString typeName(int type)
{
    switch (type) {
    case accessfile::Boolean: return QStringLiteral("是/否");
    case accessfile::Byte: return QStringLiteral("數字（位元組）");
    case accessfile::Integer: return QStringLiteral("數字（整數）");
    case accessfile::LongInteger: return QStringLiteral("數字（長整數）");
    case accessfile::Currency: return QStringLiteral("貨幣");
    case accessfile::Single: return QStringLiteral("數字（單精確度）");
    case accessfile::Double: return QStringLiteral("數字（雙精確度）");
    case accessfile::DateTime: return QStringLiteral("日期/時間");
    case accessfile::Binary: return QStringLiteral("二進位");
    case accessfile::Text: return QStringLiteral("文字");
    case accessfile::OleObject: return QStringLiteral("OLE 物件");
    case accessfile::Memo: return QStringLiteral("備忘");
    case accessfile::ReplicationId: return QStringLiteral("複寫識別碼");
    case accessfile::Decimal: return QStringLiteral("數字（小數）");
    }
    return QStringLiteral("類型 %1").arg(type);
}

QString kindText(FieldKind kind)
{
    switch (kind) {
    case FieldKind::WideText: return QStringLiteral("文字");
    case FieldKind::Double: return QStringLiteral("倍精確度數字");
    case FieldKind::Integer: return QStringLiteral("整數");
    case FieldKind::DateTime: return QStringLiteral("日期/時間");
    case FieldKind::AutoInc: return QStringLiteral("自動編號");
    }
    return {};
}

// Whether some stored value of an Access kind can become a value of ours without loss.
bool convertible(int type, FieldKind kind)
{
    switch (kind) {
    case FieldKind::WideText:
        return type == accessfile::Text || type == accessfile::Memo || type == accessfile::Byte || type == accessfile::Integer
            || type == accessfile::LongInteger;
    case FieldKind::Double:
    case FieldKind::Integer:
    case FieldKind::AutoInc:
        return type == accessfile::Byte || type == accessfile::Integer || type == accessfile::LongInteger
            || type == accessfile::Currency || type == accessfile::Single || type == accessfile::Double || type == accessfile::Text;
    case FieldKind::DateTime:
        return type == accessfile::DateTime || type == accessfile::Text;
    }
    return false;
}

int fixedSize(int type)
{
    switch (type) {
    case accessfile::Boolean:
    case accessfile::Byte: return 1;
    case accessfile::Integer: return 2;
    case accessfile::LongInteger:
    case accessfile::Single: return 4;
    case accessfile::Currency:
    case accessfile::Double:
    case accessfile::DateTime: return 8;
    }
    return -1;
}

template <class T> T load(QByteArrayView b)
{
    T v;
    std::memcpy(&v, b.data(), sizeof v);
    return v;
}

// A conversion that cannot be exact, in words for the message.
struct Inexact {
    QString why;
};

// Jet 4 text: UCS-2 little-endian, or "compressed" (0xFF 0xFE, then runs of one-byte Latin-1
// characters and two-byte characters, a zero byte switching between them).
std::optional<QString> jet4Text(QByteArrayView b)
{
    std::vector<char16_t> units;
    if (b.size() >= 2 && uchar(b[0]) == 0xff && uchar(b[1]) == 0xfe) {
        bool compressed = true;
        for (qsizetype i = 2; i < b.size();) {
            if (b[i] == 0) {
                compressed = !compressed;
                ++i;
            } else if (compressed) {
                units.push_back(char16_t(uchar(b[i])));
                ++i;
            } else {
                if (i + 1 >= b.size())
                    return std::nullopt;
                units.push_back(char16_t(uchar(b[i]) | uchar(b[i + 1]) << 8));
                i += 2;
            }
        }
    } else {
        if (b.size() % 2 != 0)
            return std::nullopt;
        for (qsizetype i = 0; i < b.size(); i += 2)
            units.push_back(char16_t(uchar(b[i]) | uchar(b[i + 1]) << 8));
    }
    // A lone surrogate is no character: such text is damaged, not a name.
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (QChar::isHighSurrogate(u)) {
            if (i + 1 >= units.size() || !QChar::isLowSurrogate(units[i + 1]))
                return std::nullopt;
            ++i;
        } else if (QChar::isLowSurrogate(u)) {
            return std::nullopt;
        }
    }
    return QString(reinterpret_cast<const QChar*>(units.data()), qsizetype(units.size()));
}

// Strict code-page decoding for Jet 3 text: a byte sequence the code page does not hold is an
// error, never a question mark.
class CodePage {
public:
    explicit CodePage(const QByteArray& name) : m_name(name)
    {
        m_cd = ::iconv_open("UTF-8", name.constData());
        if (m_cd == iconv_t(-1))
            throw std::invalid_argument(
                QStringLiteral("不認得的字元集「%1」；請用 iconv -l 列出的名稱，例如 CP950").arg(QString::fromLatin1(name)).toStdString());
    }
    ~CodePage() { ::iconv_close(m_cd); }
    CodePage(const CodePage&) = delete;
    CodePage& operator=(const CodePage&) = delete;

    std::optional<QString> decode(QByteArrayView b)
    {
        ::iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        QByteArray out(b.size() * 4 + 8, Qt::Uninitialized);
        char* in = const_cast<char*>(b.data());
        std::size_t inLeft = std::size_t(b.size());
        char* o = out.data();
        std::size_t outLeft = std::size_t(out.size());
        if (::iconv(m_cd, &in, &inLeft, &o, &outLeft) == std::size_t(-1) || inLeft != 0)
            return std::nullopt;
        if (::iconv(m_cd, nullptr, nullptr, &o, &outLeft) == std::size_t(-1))
            return std::nullopt;
        out.truncate(o - out.data());
        return QString::fromUtf8(out);
    }
    const QByteArray& name() const { return m_name; }

private:
    QByteArray m_name;
    iconv_t m_cd;
};

// A number written as text: plain decimal, at most 15 significant digits, so that the double
// read from it gives back the same digits.
// tooManyDigits: set when the text is a plain decimal and only its length refuses it.
std::optional<double> numberFromText(const QString& text, bool& tooManyDigits)
{
    tooManyDigits = false;
    const QByteArray t = text.trimmed().toLatin1();
    int digits = 0;
    bool seenDigit = false, leading = true;
    for (qsizetype i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if ((c == '-' || c == '+') && i == 0)
            continue;
        if (c == '.')
            continue;
        if (c < '0' || c > '9')
            return std::nullopt;
        seenDigit = true;
        if (c != '0' || !leading) {
            leading = false;
            ++digits;
        }
    }
    if (!seenDigit || t.count('.') > 1)
        return std::nullopt;
    if (digits > 15) {
        tooManyDigits = true;
        return std::nullopt;
    }
    const QByteArray plain = t.startsWith('+') ? t.mid(1) : t;
    double v = 0;
    const auto [end, ec] = std::from_chars(plain.constData(), plain.constData() + plain.size(), v);
    if (ec != std::errc() || end != plain.constData() + plain.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// Days since 1899-12-30; the fraction is the time of day, counted forward even before that day.
std::optional<QByteArray> isoFromAccessDate(double days)
{
    if (!std::isfinite(days) || days < -657434.0 || days > 2958466.0) // 0100-01-01 .. 9999-12-31
        return std::nullopt;
    double whole = std::trunc(days);
    const double seconds = std::abs(days - whole) * 86400.0;
    double rounded = std::round(seconds);
    // Access keeps whole seconds; anything finer would be lost in our text.
    if (std::abs(seconds - rounded) > 0.001)
        return std::nullopt;
    if (rounded >= 86400.0) {
        rounded -= 86400.0;
        whole += days < 0 ? -1 : 1;
    }
    const QDate date = QDate(1899, 12, 30).addDays(qint64(whole));
    if (!date.isValid() || date.year() < 1 || date.year() > 9999)
        return std::nullopt;
    const int s = int(rounded);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", date.year(), date.month(), date.day(), s / 3600,
                  s / 60 % 60, s % 60);
    return QByteArray(buf);
}

QByteArray shortestText(double v)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return QByteArray(buf, r.ptr - buf);
}

class Converter {
public:
    Converter(int jetVersion, CodePage& codePage) : m_jet(jetVersion), m_codePage(codePage) {}

    // The text of a stored Text field; nullopt when its bytes are no text.
    std::optional<QString> text(QByteArrayView b)
    {
        return m_jet == 3 ? m_codePage.decode(b) : jet4Text(b);
    }

    // One stored field to one value of ours. Throws Inexact when that cannot be exact.
    Value convert(const Column& from, FieldKind to, bool null, QByteArrayView b)
    {
        Value v;
        if (null)
            return v;
        const int fixed = fixedSize(from.type);
        if (fixed > 0 && b.size() != fixed)
            throw Inexact{QStringLiteral("存放的長度不對（%1 位元組），檔案可能已損壞").arg(b.size())};

        // An empty text in a number or date column is what the application shows for null.
        if (from.type == accessfile::Text && to != FieldKind::WideText) {
            const auto t = text(b);
            if (t && t->trimmed().isEmpty())
                return v;
        }

        std::optional<qint64> integer;
        std::optional<double> real;
        switch (from.type) {
        case accessfile::Byte: integer = quint8(b[0]); break;
        case accessfile::Integer: integer = load<qint16>(b); break;
        case accessfile::LongInteger: integer = load<qint32>(b); break;
        case accessfile::Currency: {
            const qint64 tenThousandths = load<qint64>(b);
            if (tenThousandths % 10000 == 0)
                integer = tenThousandths / 10000;
            // Within 2^53 the division is correctly rounded, and rounding back gives the same
            // ten-thousandths: the double is the nearest to the amount shown in Access.
            if (std::llabs(tenThousandths) <= (qint64(1) << 53)) {
                const double d = double(tenThousandths) / 10000.0;
                if (std::llround(d * 10000.0) == tenThousandths)
                    real = d;
            }
            if (!real && !integer)
                throw Inexact{QStringLiteral("貨幣金額超出倍精確度數字能精確表示的範圍")};
            break;
        }
        case accessfile::Single: {
            // The float's shortest decimal, the figure Access showed, read as a double.
            const float f = load<float>(b);
            if (!std::isfinite(f))
                throw Inexact{QStringLiteral("不是有限的數字")};
            char buf[32];
            const auto r = std::to_chars(buf, buf + sizeof buf, f);
            double d = 0;
            std::from_chars(buf, r.ptr, d);
            real = d;
            break;
        }
        case accessfile::Double: {
            const double d = load<double>(b);
            if (!std::isfinite(d))
                throw Inexact{QStringLiteral("不是有限的數字（%1）").arg(QString::fromLatin1(shortestText(d)))};
            real = d;
            break;
        }
        default: break;
        }

        switch (to) {
        case FieldKind::WideText: {
            v.type = Value::Text;
            if (integer) {
                v.text = QByteArray::number(*integer);
                return v;
            }
            const auto t = text(b);
            if (!t)
                throw Inexact{m_jet == 3 ? QStringLiteral("含有字元集 %1 沒有的字碼").arg(QString::fromLatin1(m_codePage.name()))
                                         : QStringLiteral("不是有效的 Unicode 文字")};
            // Nothing typed into Access holds a NUL or another control character (tab and line
            // breaks aside): such bytes are damage, and the application would show them as blanks.
            for (const QChar c : *t)
                if ((c.unicode() < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c.unicode() == 0x7f)
                    throw Inexact{QStringLiteral("含有控制字元 U+%1，檔案可能已損壞").arg(c.unicode(), 4, 16, QChar(u'0')).toUpper()};
            v.text = t->toUtf8();
            return v;
        }
        case FieldKind::Double: {
            if (from.type == accessfile::Text)
                real = textNumber(b);
            v.type = Value::Real;
            v.d = real ? *real : double(*integer);
            if (!real && !integer)
                throw Inexact{QStringLiteral("無法轉成數字")};
            return v;
        }
        case FieldKind::Integer:
        case FieldKind::AutoInc: {
            if (from.type == accessfile::Text)
                real = textNumber(b);
            if (!integer && real) {
                if (*real != std::trunc(*real))
                    throw Inexact{QStringLiteral("%1 有小數，整數欄位放不下").arg(QString::fromLatin1(shortestText(*real)))};
                if (*real >= -2147483648.0 && *real <= 2147483647.0)
                    integer = qint64(*real);
            }
            if (!integer || *integer < std::numeric_limits<qint32>::min() || *integer > std::numeric_limits<qint32>::max())
                throw Inexact{QStringLiteral("超出 32 位元整數的範圍")};
            v.type = Value::Int;
            v.i = *integer;
            return v;
        }
        case FieldKind::DateTime: {
            v.type = Value::Text;
            if (from.type == accessfile::DateTime) {
                const auto iso = isoFromAccessDate(load<double>(b));
                if (!iso)
                    throw Inexact{QStringLiteral("不是 0100 到 9999 年之間、以整秒計的日期時間")};
                v.text = *iso;
                return v;
            }
            const auto t = text(b);
            QByteArray iso = t ? t->trimmed().toLatin1() : QByteArray();
            if (iso.size() == 10)
                iso += " 00:00:00";
            if (iso.size() > 10 && iso[10] == 'T')
                iso[10] = ' ';
            if (!t || !data::isStoredDateTime(iso))
                throw Inexact{QStringLiteral("文字「%1」不是 YYYY-MM-DD HH:MM:SS 格式的日期").arg(t.value_or(QString()))};
            v.text = iso;
            return v;
        }
        }
        return v;
    }

private:
    std::optional<double> textNumber(QByteArrayView b)
    {
        const auto t = text(b);
        if (!t)
            throw Inexact{QStringLiteral("不是有效的文字")};
        bool tooManyDigits = false;
        const auto d = numberFromText(*t, tooManyDigits);
        if (!d && tooManyDigits)
            throw Inexact{QStringLiteral("文字「%1」的位數超過倍精確度數字能精確保存的（最多 15 位有效數字）").arg(*t)};
        if (!d)
            throw Inexact{QStringLiteral("文字「%1」不是數字").arg(*t)};
        return d;
    }

    int m_jet;
    CodePage& m_codePage;
};

// ---------------------------------------------------------------- the proof

struct Figures {
    qint64 rows = 0;
    std::vector<double> realSums;  // per Double column, in table order
    std::vector<qint64> intSums;   // per Integer column
    QByteArray firstDate, lastDate;
};

bool sameBits(double a, double b)
{
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

void addToFigures(Figures& f, std::span<const data::ColumnDef> columns, const std::vector<Value>& row,
                  const char* dateColumn)
{
    ++f.rows;
    std::size_t r = 0, n = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const Value& v = row[i];
        if (columns[i].kind == FieldKind::Double) {
            if (v.type == Value::Real)
                f.realSums[r] += v.d;
            ++r;
        } else if (columns[i].kind == FieldKind::Integer) {
            if (v.type == Value::Int)
                f.intSums[n] += v.i;
            ++n;
        } else if (std::strcmp(columns[i].name, dateColumn) == 0 && v.type == Value::Text) {
            if (f.firstDate.isEmpty() || v.text < f.firstDate)
                f.firstDate = v.text;
            if (f.lastDate.isEmpty() || v.text > f.lastDate)
                f.lastDate = v.text;
        }
    }
}

Figures emptyFigures(std::span<const data::ColumnDef> columns)
{
    Figures f;
    for (const auto& c : columns) {
        if (c.kind == FieldKind::Double)
            f.realSums.push_back(0.0);
        else if (c.kind == FieldKind::Integer)
            f.intSums.push_back(0);
    }
    return f;
}

class ReadBack {
public:
    explicit ReadBack(const QByteArray& path)
    {
        if (sqlite3_open_v2(path.constData(), &m_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            error();
    }
    ~ReadBack() { sqlite3_close_v2(m_db); }
    ReadBack(const ReadBack&) = delete;
    ReadBack& operator=(const ReadBack&) = delete;

    Figures figures(const TargetTable& t)
    {
        Figures f = emptyFigures(t.columns);
        QStringList numeric;
        for (const auto& c : t.columns)
            if (c.kind == FieldKind::Double || c.kind == FieldKind::Integer)
                numeric << QLatin1String(c.name);
        // Summed here, in rowid order (the order the rows were written), as the Access side was.
        sqlite3_stmt* st = prepare(QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid").arg(numeric.join(u','), QLatin1String(t.name)));
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            ++f.rows;
            std::size_t r = 0, n = 0, col = 0;
            for (const auto& c : t.columns) {
                if (c.kind == FieldKind::Double) {
                    if (sqlite3_column_type(st, int(col)) != SQLITE_NULL)
                        f.realSums[r] += sqlite3_column_double(st, int(col));
                    ++r;
                    ++col;
                } else if (c.kind == FieldKind::Integer) {
                    if (sqlite3_column_type(st, int(col)) != SQLITE_NULL)
                        f.intSums[n] += sqlite3_column_int64(st, int(col));
                    ++n;
                    ++col;
                }
            }
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE)
            error();
        st = prepare(QStringLiteral("SELECT min(%1), max(%1) FROM %2").arg(QLatin1String(t.dateColumn), QLatin1String(t.name)));
        if (sqlite3_step(st) == SQLITE_ROW) {
            f.firstDate = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
            f.lastDate = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
        }
        sqlite3_finalize(st);
        return f;
    }

private:
    sqlite3_stmt* prepare(const QString& sql)
    {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK)
            error();
        return st;
    }
    [[noreturn]] void error() const
    {
        fail(QStringLiteral("無法讀回剛寫好的資料庫：%1").arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
    }
    sqlite3* m_db = nullptr;
};

// ---------------------------------------------------------------- writing

class Insert {
public:
    Insert(sqlite3* db, const TargetTable& t) : m_db(db)
    {
        QStringList names, marks;
        for (const auto& c : t.columns) {
            names << QLatin1String(c.name);
            marks << QStringLiteral("?");
        }
        const QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                .arg(QLatin1String(t.name), names.join(u','), marks.join(u','));
        if (sqlite3_prepare_v3(db, sql.toUtf8().constData(), -1, SQLITE_PREPARE_PERSISTENT, &m_st, nullptr) != SQLITE_OK)
            error();
    }
    ~Insert() { sqlite3_finalize(m_st); }
    Insert(const Insert&) = delete;
    Insert& operator=(const Insert&) = delete;

    // Returns the SQLite result code: SQLITE_CONSTRAINT for a second row with the same u_sn.
    int add(const std::vector<Value>& row)
    {
        for (std::size_t i = 0; i < row.size(); ++i) {
            const Value& v = row[i];
            const int at = int(i) + 1;
            int rc = SQLITE_OK;
            switch (v.type) {
            case Value::Null: rc = sqlite3_bind_null(m_st, at); break;
            case Value::Int: rc = sqlite3_bind_int64(m_st, at, v.i); break;
            case Value::Real: rc = sqlite3_bind_double(m_st, at, v.d); break;
            case Value::Text: rc = sqlite3_bind_text(m_st, at, v.text.constData(), int(v.text.size()), SQLITE_STATIC); break;
            }
            if (rc != SQLITE_OK)
                error();
        }
        const int rc = sqlite3_step(m_st);
        sqlite3_reset(m_st);
        if (rc == SQLITE_DONE)
            return rc;
        if ((rc & 0xff) == SQLITE_CONSTRAINT)
            return SQLITE_CONSTRAINT;
        error();
    }

private:
    [[noreturn]] void error() const
    {
        if ((sqlite3_errcode(m_db) & 0xff) == SQLITE_FULL)
            fail(QStringLiteral("磁碟已滿，無法寫入新的資料庫；請騰出空間後再匯入"));
        fail(QStringLiteral("無法寫入新的資料庫：%1").arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
    }
    sqlite3* m_db;
    sqlite3_stmt* m_st = nullptr;
};

// ---------------------------------------------------------------- the import

struct TableRun {
    QByteArray accessName;
    qint64 read = 0, written = 0;
    Figures access;
    Figures written_;
    QStringList skippedColumns;
};

class Import {
public:
    Import(const QString& accessFile, const ImportOptions& options, int jet)
        : m_file(accessFile), m_options(options), m_codePage(options.jet3Charset), m_jet(jet)
    {
    }

    void run(sqlite3* db)
    {
        ReaderProcess reader(m_file, m_options.stallTimeoutMs);
        m_timer.start();
        if (reader.u8() != TagHello)
            readerFailed(reader);
        m_jet = reader.u8() == 3 ? 3 : 4;
        Converter converter(m_jet, m_codePage);
        // Even an empty database lists its system tables; a catalog with nothing in it is one
        // whose pages are gone.
        if (reader.u32() == 0)
            reader.damaged();
        const std::uint32_t count = reader.u32();
        if (count > 100000)
            reader.damaged();
        QStringList names;
        for (std::uint32_t i = 0; i < count; ++i)
            names << QString::fromUtf8(reader.text());
        checkTables(names);

        const auto targets = targetTables();
        for (std::size_t done = 0; done < targets.size(); ++done) {
            const char tag = reader.u8();
            if (tag != TagTable)
                readerFailed(reader, tag);
            readTable(reader, converter, db);
        }
        if (reader.u8() != TagDone)
            reader.damaged();
        reader.finish();
    }

    void verify(const QByteArray& built)
    {
        ReadBack back(built);
        for (std::size_t i = 0; i < targetTables().size(); ++i)
            m_runs[i].written_ = back.figures(targetTables()[i]);
    }

    QString report(const QString& newFile, bool& proven) const;

private:
    // libmdb refused the file (TagError) or the stream broke off; libmdb's own words stay out of
    // the user's line, which names the file and what to do.
    [[noreturn]] void readerFailed(ReaderProcess& reader, char = 0) { reader.damaged(); }

    void checkTables(const QStringList& names)
    {
        if (names.isEmpty())
            fail(QStringLiteral("Access 資料庫檔案「%1」是空的資料庫：沒有任何資料表，沒有可匯入的資料").arg(shown(m_file)));
        QStringList missing;
        for (const auto& t : targetTables()) {
            const bool found = std::any_of(names.begin(), names.end(),
                                           [&](const QString& n) { return n.compare(QLatin1String(t.name), Qt::CaseInsensitive) == 0; });
            if (!found)
                missing << QLatin1String(t.name);
        }
        for (const QString& n : names)
            if (n.compare(QLatin1String("t_user"), Qt::CaseInsensitive) != 0
                && n.compare(QLatin1String("m_money"), Qt::CaseInsensitive) != 0)
                m_skippedTables << n;
        if (!missing.isEmpty())
            fail(QStringLiteral("Access 資料庫檔案「%1」缺少資料表 %2（檔案裡的資料表：%3）")
                     .arg(shown(m_file), missing.join(QStringLiteral("、")), names.join(QStringLiteral("、"))));
    }

    void readTable(ReaderProcess& reader, Converter& converter, sqlite3* db)
    {
        const QByteArray accessName = reader.text();
        const auto targets = targetTables();
        std::size_t which = 0;
        while (which < targets.size() && accessName.toLower() != targets[which].name)
            ++which;
        if (which == targets.size())
            reader.damaged();
        const TargetTable& target = targets[which];
        TableRun& run = m_runs[which];
        run.accessName = accessName;
        run.access = emptyFigures(target.columns);

        const std::uint32_t stored = reader.u32();
        const std::uint32_t columnCount = reader.u32();
        if (columnCount > 4096)
            reader.damaged();
        std::vector<Column> columns(columnCount);
        for (Column& c : columns) {
            c.name = reader.text();
            c.type = int(reader.u32());
            c.size = int(reader.u32());
            c.autoNumber = reader.u8() != 0;
        }

        // Our columns by name, whatever the order in the Access table.
        std::vector<int> source(target.columns.size(), -1);
        QStringList missing;
        for (std::size_t i = 0; i < target.columns.size(); ++i) {
            const auto& want = target.columns[i];
            for (std::size_t j = 0; j < columns.size(); ++j)
                if (QString::fromUtf8(columns[j].name).compare(QLatin1String(want.name), Qt::CaseInsensitive) == 0)
                    source[i] = int(j);
            if (source[i] < 0)
                missing << QLatin1String(want.name);
        }
        if (!missing.isEmpty())
            fail(QStringLiteral("Access 資料庫檔案「%1」的資料表 %2 缺少欄位 %3")
                     .arg(shown(m_file), QString::fromUtf8(accessName), missing.join(QStringLiteral("、"))));
        for (std::size_t j = 0; j < columns.size(); ++j)
            if (std::find(source.begin(), source.end(), int(j)) == source.end())
                run.skippedColumns << QString::fromUtf8(columns[j].name);
        for (std::size_t i = 0; i < target.columns.size(); ++i) {
            const Column& c = columns[std::size_t(source[i])];
            if (!convertible(c.type, target.columns[i].kind))
                fail(QStringLiteral("Access 資料庫檔案「%1」的資料表 %2 欄位 %3 是%4，無法精確轉成%5")
                         .arg(shown(m_file), QString::fromUtf8(accessName), QString::fromUtf8(c.name), typeName(c.type),
                              kindText(target.columns[i].kind)));
        }

        std::size_t keyIndex = 0;
        while (std::strcmp(target.columns[keyIndex].name, target.keyColumn) != 0)
            ++keyIndex;
        const bool isUser = which == 0;
        Insert insert(db, target);
        // Employees are written in u_sn order, so the rowid order the proof reads back is the
        // order it summed them in; pay records keep the stored order.
        std::vector<std::pair<std::vector<Value>, qint64>> users;
        std::vector<bool> seen(target.columns.size()); // a value other than null in some row
        std::vector<QByteArray> fields(columnCount);
        std::vector<bool> isNull(columnCount);
        const qint64 fileSize = QFileInfo(m_file).size();
        for (;;) {
            const char tag = reader.u8();
            if (tag == TagTableEnd)
                break;
            if (tag != TagRow)
                reader.damaged();
            for (std::uint32_t j = 0; j < columnCount; ++j)
                isNull[j] = !reader.field(fields[j]);
            ++run.read;
            // Every row takes room in the file: more rows than that is libmdb going round in circles.
            if (run.read > fileSize / 4)
                reader.damaged();
            std::vector<Value> row(target.columns.size());
            for (std::size_t i = 0; i < target.columns.size(); ++i) {
                const auto s = std::size_t(source[i]);
                try {
                    row[i] = converter.convert(columns[s], target.columns[i].kind, isNull[s], fields[s]);
                } catch (const Inexact& e) {
                    valueError(run, row, keyIndex, target, i, columns[s], e.why);
                }
            }
            if (isUser && row[0].type == Value::Null)
                valueError(run, row, keyIndex, target, 0, columns[std::size_t(source[0])],
                           QStringLiteral("員工序號是空的，無法保留"));
            // AutoNumbers start at 1: a 0 is a number nobody was given.
            if (isUser && row[0].type == Value::Int && row[0].i == 0)
                valueError(run, row, keyIndex, target, 0, columns[std::size_t(source[0])],
                           QStringLiteral("員工序號 u_sn 是 0，Access 不會編出這個號碼，檔案可能已損壞"));
            for (std::size_t i = 0; i < target.columns.size(); ++i) {
                if (row[i].type == Value::Null)
                    continue;
                seen[i] = true;
                const int width = target.columns[i].size;
                if (target.columns[i].kind == FieldKind::WideText && width > 0) {
                    const qsizetype length = QString::fromUtf8(row[i].text).size();
                    if (length > width)
                        m_longTexts << QStringLiteral("  %1 第 %2 筆 %3：%4 字（欄寬 %5）")
                                           .arg(QString::fromUtf8(accessName))
                                           .arg(run.read)
                                           .arg(QLatin1String(target.columns[i].name))
                                           .arg(length)
                                           .arg(width);
                }
            }
            if (isUser) {
                users.emplace_back(std::move(row), run.read);
            } else {
                addToFigures(run.access, target.columns, row, target.dateColumn);
                insert.add(row);
                ++run.written;
            }
            progress(run, stored);
        }
        if (stored != run.read)
            reader.damaged(QStringLiteral("（資料表 %1 的定義記載 %2 筆，讀到 %3 筆）").arg(QString::fromUtf8(accessName)).arg(stored).arg(run.read));
        // Every employee has a number and every pay record a serial and an employee: a column of
        // these empty in every row is a lost column, not data.
        for (std::size_t i = 0; i < target.columns.size(); ++i) {
            const QLatin1String name(target.columns[i].name);
            const bool required = name == QLatin1String("u_number") || name == QLatin1String("m_sn") || name == QLatin1String("m_number");
            if (required && run.read > 0 && !seen[i])
                fail(QStringLiteral("Access 資料庫檔案「%1」的資料表 %2 全部 %3 筆的欄位 %4 都是空的，檔案可能已損壞；"
                                    "可先在 Access 中執行「壓縮及修復資料庫」再匯入")
                         .arg(shown(m_file), QString::fromUtf8(accessName))
                         .arg(run.read)
                         .arg(name));
        }

        if (isUser) {
            std::stable_sort(users.begin(), users.end(),
                             [](const auto& a, const auto& b) { return a.first[0].i < b.first[0].i; });
            for (std::size_t k = 0; k < users.size(); ++k) {
                if (k > 0 && users[k].first[0].i == users[k - 1].first[0].i)
                    fail(QStringLiteral("Access 資料庫檔案「%1」的資料表 %2 第 %3 筆與第 %4 筆的員工序號 u_sn 同為 %5，無法保留")
                             .arg(shown(m_file), QString::fromUtf8(accessName))
                             .arg(users[k - 1].second)
                             .arg(users[k].second)
                             .arg(users[k].first[0].i));
                addToFigures(run.access, target.columns, users[k].first, target.dateColumn);
                insert.add(users[k].first);
                ++run.written;
            }
        }
    }

    [[noreturn]] void valueError(const TableRun& run, const std::vector<Value>& row, std::size_t keyIndex,
                                 const TargetTable& target, std::size_t column, const Column& from, const QString& why) const
    {
        QString key;
        if (keyIndex < column && row[keyIndex].type == Value::Text)
            key = QStringLiteral("（%1 為 %2）").arg(QLatin1String(target.keyColumn), QString::fromUtf8(row[keyIndex].text));
        fail(QStringLiteral("Access 資料庫檔案「%1」的資料表 %2 第 %3 筆%4欄位 %5（%6）：%7")
                 .arg(shown(m_file), QString::fromUtf8(run.accessName))
                 .arg(run.read)
                 .arg(key, QString::fromUtf8(from.name), typeName(from.type), why));
    }

    void progress(const TableRun& run, std::uint32_t stored)
    {
        if (!m_options.progress || (run.read & 0x3ff) != 0)
            return;
        const qint64 now = m_timer.elapsed();
        if (now < 1000 || now - m_lastProgress < 1000)
            return;
        m_lastProgress = now;
        m_options.progress(stored ? QStringLiteral("%1：已讀 %2／%3 筆").arg(QString::fromUtf8(run.accessName)).arg(run.read).arg(stored)
                                  : QStringLiteral("%1：已讀 %2 筆").arg(QString::fromUtf8(run.accessName)).arg(run.read));
    }

    QString m_file;
    const ImportOptions& m_options;
    CodePage m_codePage;
    int m_jet;
    QElapsedTimer m_timer;
    qint64 m_lastProgress = 0;
    QStringList m_skippedTables;
    QStringList m_longTexts; // one line per text longer than the application's width
    std::array<TableRun, 2> m_runs;
};

QString Import::report(const QString& newFile, bool& proven) const
{
    proven = true;
    QStringList out;
    out << QStringLiteral("匯入「%1」（Jet %2）到「%3」").arg(shown(m_file)).arg(m_jet).arg(shown(newFile));
    const auto targets = targetTables();
    for (std::size_t i = 0; i < targets.size(); ++i)
        out << QStringLiteral("%1：讀取 %2 筆，寫入 %3 筆").arg(QLatin1String(targets[i].name)).arg(m_runs[i].read).arg(m_runs[i].written);
    if (!m_skippedTables.isEmpty())
        out << QStringLiteral("略過的資料表：%1").arg(m_skippedTables.join(QStringLiteral("、")));
    for (std::size_t i = 0; i < targets.size(); ++i)
        if (!m_runs[i].skippedColumns.isEmpty())
            out << QStringLiteral("略過的欄位（%1）：%2").arg(QLatin1String(targets[i].name), m_runs[i].skippedColumns.join(QStringLiteral("、")));

    if (!m_longTexts.isEmpty())
        out << QStringLiteral("比本程式欄寬長的文字（照原樣保留）：") << m_longTexts;
    out << QStringLiteral("核對（Access 檔／新檔）：");
    const auto line = [&](const char* table, const QString& what, const QString& a, const QString& b, bool same) {
        if (!same)
            proven = false;
        out << QStringLiteral("  %1 %2：%3／%4 %5").arg(QLatin1String(table), what, a, b, same ? QStringLiteral("相符") : QStringLiteral("不符"));
    };
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const TargetTable& t = targets[i];
        const Figures& a = m_runs[i].access;
        const Figures& b = m_runs[i].written_;
        line(t.name, QStringLiteral("筆數"), QString::number(a.rows), QString::number(b.rows), a.rows == b.rows && a.rows == m_runs[i].read);
        std::size_t r = 0, n = 0;
        for (const auto& c : t.columns) {
            if (c.kind == FieldKind::Double) {
                line(t.name, QStringLiteral("%1 合計").arg(QLatin1String(c.name)), QString::fromLatin1(shortestText(a.realSums[r])),
                     QString::fromLatin1(shortestText(b.realSums[r])), sameBits(a.realSums[r], b.realSums[r]));
                ++r;
            } else if (c.kind == FieldKind::Integer) {
                line(t.name, QStringLiteral("%1 合計").arg(QLatin1String(c.name)), QString::number(a.intSums[n]),
                     QString::number(b.intSums[n]), a.intSums[n] == b.intSums[n]);
                ++n;
            }
        }
        const auto date = [](const QByteArray& d) { return d.isEmpty() ? QStringLiteral("（無）") : QString::fromLatin1(d); };
        line(t.name, QStringLiteral("%1 最早").arg(QLatin1String(t.dateColumn)), date(a.firstDate), date(b.firstDate), a.firstDate == b.firstDate);
        line(t.name, QStringLiteral("%1 最晚").arg(QLatin1String(t.dateColumn)), date(a.lastDate), date(b.lastDate), a.lastDate == b.lastDate);
    }
    out << (proven ? QStringLiteral("結果：全部相符，已寫出「%1」").arg(shown(newFile))
                   : QStringLiteral("結果：有數字不符，沒有寫出「%1」").arg(shown(newFile)));
    return out.join(u'\n') + u'\n';
}

struct ProofFailed {};

bool sameFile(const QString& a, const QString& b)
{
    struct stat sa{}, sb{};
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0 || ::stat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Renames without ever replacing: false with errno EEXIST when the target is taken.
bool moveNoReplace(const QString& from, const QString& to)
{
    const QByteArray a = QFile::encodeName(from), b = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: a second link fails on a taken name just the same.
    if (::link(a.constData(), b.constData()) != 0)
        return false;
    ::unlink(a.constData());
    return true;
}

QString errnoWords(int err)
{
    return err == ENOSPC ? QStringLiteral("磁碟已滿") : QString::fromLocal8Bit(std::strerror(err));
}

} // namespace

bool isQuorvelDatabase(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly) || !f.read(16).startsWith(QByteArrayLiteral("SQLite format 3\0")))
        return false;
    f.close();
    sqlite3* db = nullptr;
    bool ours = false;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('t_user', 'm_money')",
                               -1, &st, nullptr) == SQLITE_OK
            && sqlite3_step(st) == SQLITE_ROW)
            ours = sqlite3_column_int(st, 0) == 2;
        sqlite3_finalize(st);
    }
    sqlite3_close_v2(db);
    return ours;
}

void refuseToReplaceOthers(const QString& file, bool force)
{
    const QFileInfo info(file);
    if (force && info.exists() && info.isFile() && !isQuorvelDatabase(file))
        fail(QStringLiteral("「%1」已存在，而且不是 Quorvel 的資料庫檔案；--force 只覆寫 Quorvel 的資料庫，"
                            "請另取一個檔名或先把它移走")
                 .arg(shown(file)));
}

ImportResult importAccess(const QString& accessFile, const QString& newFile, const ImportOptions& options)
{
    if (accessFile.isEmpty() || newFile.isEmpty())
        throw std::invalid_argument("import 需要 Access 資料庫檔案與新資料庫檔案兩個名稱");
    const int jet = checkAccessFile(accessFile);
    if (sameFile(accessFile, newFile))
        fail(QStringLiteral("新資料庫檔案「%1」就是要匯入的 Access 檔案；請另取一個檔名").arg(shown(newFile)));
    refuseToReplaceOthers(newFile, options.force);

    Import import(accessFile, options, jet);
    ImportResult result;
    try {
        createFilled(
            newFile, options.force, [&](sqlite3* db) { import.run(db); },
            [&](const QByteArray& built) {
                import.verify(built);
                bool proven = false;
                result.report = import.report(newFile, proven);
                if (!proven)
                    throw ProofFailed{};
            });
        result.proven = true;
    } catch (const ProofFailed&) {
        result.proven = false;
    }
    return result;
}

ImportResult importInPlace(const QString& file, const ImportOptions& options)
{
    if (file.isEmpty())
        throw std::invalid_argument("import 需要 Access 資料庫檔案的名稱");
    // Everything that can be refused before a name changes is refused here.
    checkAccessFile(file);
    { CodePage known(options.jet3Charset); }

    const QFileInfo info(file);
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    QString kept;
    for (int n = 1;; ++n) {
        kept = info.dir().filePath(info.completeBaseName() + (n == 1 ? QStringLiteral("-access") : QStringLiteral("-access-%1").arg(n))
                                   + suffix);
        if (moveNoReplace(file, kept))
            break;
        if (errno != EEXIST || n >= 999)
            fail(QStringLiteral("無法把 Access 資料庫檔案「%1」改名為「%2」：%3").arg(shown(file), shown(kept), errnoWords(errno)));
    }
    const auto putBack = [&] {
        if (!moveNoReplace(kept, file))
            fail(QStringLiteral("匯入沒有完成，而 Access 資料庫檔案無法改回原名，仍保留為「%1」：%2").arg(shown(kept), errnoWords(errno)));
    };

    ImportOptions into = options;
    into.force = false; // the name was just freed; whatever takes it meanwhile is kept
    ImportResult result;
    try {
        result = importAccess(kept, file, into);
    } catch (...) {
        putBack();
        throw;
    }
    if (!result.proven) {
        putBack();
        result.report += QStringLiteral("Access 資料庫檔案已改回原名「%1」\n").arg(shown(file));
        return result;
    }
    result.report += QStringLiteral("原本的 Access 資料庫檔案改名為「%1」保留\n").arg(shown(kept));
    return result;
}

} // namespace dbtool
