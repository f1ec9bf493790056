#include "tools/access/accessimport.h"
#include "data/files/publishfile.h"
#include "tools/access/accessimport_p.h"
#include "tools/sample/dbmaker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>

namespace dbtool {
namespace importer {

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

QString shown(const QString& file)
{
    return QDir::toNativeSeparators(file);
}

std::array<TargetTable, 2> targetTables()
{
    return {{{"t_user", data::userColumns(), "u_indate", "u_number"},
             {"m_money", data::moneyColumns(), "m_date", "m_sn"}}};
}

} // namespace importer

namespace {

using namespace importer;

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

struct ProofFailed {};

bool sameFile(const QString& a, const QString& b)
{
    struct stat sa{}, sb{};
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0 || ::stat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace

QString errnoWords(int err)
{
    return err == ENOSPC ? QStringLiteral("磁碟已滿") : QString::fromLocal8Bit(std::strerror(err));
}

bool isQuorvelDatabase(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly) || !f.read(16).startsWith(QByteArrayLiteral("SQLite format 3\0")))
        return false;
    f.close();
    try {
        data::SqliteDb db(file, data::SqliteDb::Mode::ReadOnly);
        data::SqliteStatement count(
            db, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('t_user', 'm_money')"));
        return count.step() && count.integer(0) == 2;
    } catch (const std::runtime_error&) {
        return false; // damaged or unreadable: not one of ours to replace
    }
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
            newFile, options.force, [&](data::SqliteDb& db) { import.run(db); },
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

    const data::FreeName aside = data::moveToFreeName(file, QStringLiteral("-access"));
    const QString& kept = aside.name;
    if (aside.error != 0)
        fail(QStringLiteral("無法把 Access 資料庫檔案「%1」改名為「%2」：%3").arg(shown(file), shown(kept), errnoWords(aside.error)));
    const auto putBack = [&] {
        if (!data::moveNoReplace(kept, file))
            fail(QStringLiteral("匯入沒有完成，而 Access 資料庫檔案無法改回原名，仍保留為「%1」：%2").arg(shown(kept), errnoWords(errno)));
    };

    ImportOptions into = options;
    into.force = false; // the name was just freed; whatever takes it meanwhile is kept
    // A refusal names the Access file by the name it had meanwhile; once the file has its own name
    // back, the clerk finds it under that one. (A report that differs keeps both names and says
    // which the file has now.)
    const auto asNow = [&](QString text) {
        return text.replace(QStringLiteral("「%1」").arg(shown(kept)), QStringLiteral("「%1」").arg(shown(file)));
    };
    ImportResult result;
    try {
        result = importAccess(kept, file, into);
    } catch (const std::runtime_error& e) {
        putBack();
        fail(asNow(QString::fromUtf8(e.what())));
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
