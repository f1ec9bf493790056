#include "accessimport.h"
#include "accessreader.h"
#include "accessreaderprocess.h"
#include "accessvalues.h"
#include "dbmaker.h"
#include "fieldkind.h"
#include "publishfile.h"
#include "sqlitedb.h"
#include "tables.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace dbtool {
namespace {

using accessfile::Column;
using data::FieldKind;
using namespace access;

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

QString shown(const QString& file)
{
    return QDir::toNativeSeparators(file);
}

// A name read from a damaged file may hold anything: in a one-line message, whatever does not
// print (a line break among them) shows as U+FFFD.
QString printable(const QByteArray& utf8)
{
    QString name = QString::fromUtf8(utf8);
    for (QChar& c : name)
        if (!c.isPrint() && !c.isSurrogate())
            c = QChar::ReplacementCharacter;
    return name;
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
        : m_db(path, data::SqliteDb::Mode::ReadOnly, QStringLiteral("無法讀回剛寫好的資料庫："))
    {
    }

    Figures figures(const TargetTable& t)
    {
        Figures f = emptyFigures(t.columns);
        QStringList numeric;
        for (const auto& c : t.columns)
            if (c.kind == FieldKind::Double || c.kind == FieldKind::Integer)
                numeric << QLatin1String(c.name);
        // Summed here, in rowid order (the order the rows were written), as the Access side was.
        data::SqliteStatement rows(m_db, QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid").arg(numeric.join(u','), QLatin1String(t.name)));
        while (rows.step()) {
            ++f.rows;
            std::size_t r = 0, n = 0;
            int col = 0;
            for (const auto& c : t.columns) {
                if (c.kind == FieldKind::Double) {
                    if (!rows.isNull(col))
                        f.realSums[r] += rows.real(col);
                    ++r;
                    ++col;
                } else if (c.kind == FieldKind::Integer) {
                    if (!rows.isNull(col))
                        f.intSums[n] += rows.integer(col);
                    ++n;
                    ++col;
                }
            }
        }
        data::SqliteStatement dates(m_db, QStringLiteral("SELECT min(%1), max(%1) FROM %2").arg(QLatin1String(t.dateColumn), QLatin1String(t.name)));
        if (dates.step()) {
            f.firstDate = dates.text(0);
            f.lastDate = dates.text(1);
        }
        return f;
    }

private:
    data::SqliteDb m_db;
};

// ---------------------------------------------------------------- writing

class Insert {
public:
    Insert(data::SqliteDb& db, const TargetTable& t) : m_insert(db, insertSql(t), true) {}

    void add(const std::vector<Value>& row)
    {
        for (std::size_t i = 0; i < row.size(); ++i) {
            const Value& v = row[i];
            const int at = int(i) + 1;
            switch (v.type) {
            case Value::Null: m_insert.bindNull(at); break;
            case Value::Int: m_insert.bindInteger(at, v.i); break;
            case Value::Real: m_insert.bindReal(at, v.d); break;
            case Value::Text: m_insert.bindText(at, v.text); break;
            }
        }
        m_insert.run();
    }

private:
    static QString insertSql(const TargetTable& t)
    {
        QStringList names, marks;
        for (const auto& c : t.columns) {
            names << QLatin1String(c.name);
            marks << QStringLiteral("?");
        }
        return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(QLatin1String(t.name), names.join(u','), marks.join(u','));
    }
    data::SqliteStatement m_insert;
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

    void run(data::SqliteDb& db)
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
            names << printable(reader.text());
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
        refuseUnusual();
    }

    void verify(const QByteArray& built)
    {
        ReadBack back(built);
        for (std::size_t i = 0; i < targetTables().size(); ++i)
            m_runs[i].written_ = back.figures(targetTables()[i]);
    }

    QString report(const QString& newFile, bool& proven) const;

private:
    // libmdb refused the file (TagError), a column is damaged (TagDamagedColumn) or the stream
    // broke off; libmdb's own words stay out of the user's line, which names the file, the column
    // when one is known, and what to do.
    [[noreturn]] void readerFailed(ReaderProcess& reader, char tag = 0)
    {
        if (tag != TagDamagedColumn)
            reader.damaged();
        const QString table = printable(reader.text());
        const QString column = printable(reader.text());
        const auto fault = accessfile::ColumnFault(reader.u32());
        QByteArray other;
        reader.field(other);
        reader.damaged(QStringLiteral("（資料表 %1 欄位 %2 %3）").arg(table, column, columnFaultText(fault, printable(other))));
    }

    static QString columnFaultText(accessfile::ColumnFault fault, const QString& other)
    {
        using accessfile::ColumnFault;
        switch (fault) {
        case ColumnFault::UnknownKind: return QStringLiteral("的類型不是 Access 有的欄位類型");
        case ColumnFault::WrongSize: return QStringLiteral("的長度不是這種類型會有的");
        case ColumnFault::WrongFlags: return QStringLiteral("的固定長度或自動編號標記不是這種類型會有的");
        case ColumnFault::Number: return QStringLiteral("的欄位編號超出資料表的範圍或與其他欄位相同");
        case ColumnFault::VariableIndex: return QStringLiteral("在資料列中的位置超出資料表的範圍或與其他欄位相同");
        case ColumnFault::FixedOverlap: return QStringLiteral("在資料列中的位置與欄位 %1 重疊").arg(other);
        case ColumnFault::OutsideRow: return QStringLiteral("在資料列中的位置超出固定長度資料所在的部分");
        }
        return QStringLiteral("的定義不是 Access 寫得出來的");
    }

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

    void readTable(ReaderProcess& reader, Converter& converter, data::SqliteDb& db)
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
        for (std::size_t j = 0; j < columns.size(); ++j)
            if (std::find(source.begin(), source.end(), int(j)) == source.end())
                run.skippedColumns << printable(columns[j].name);
        // A changed byte in a column's name looks like a missing column: the others are named, so
        // a garbled one shows.
        if (!missing.isEmpty())
            fail(QStringLiteral("Access 資料庫檔案「%1」的資料表 %2 缺少欄位 %3%4")
                     .arg(shown(m_file), QString::fromUtf8(accessName), missing.join(QStringLiteral("、")),
                          run.skippedColumns.isEmpty()
                              ? QString()
                              : QStringLiteral("（表中另有欄位 %1；名稱若是亂碼，是檔案已損壞）").arg(run.skippedColumns.join(QStringLiteral("、")))));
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
                readerFailed(reader, tag);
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
                           QStringLiteral("員工序號是空的，無法保留，檔案可能已損壞"));
            for (std::size_t i = 0; i < target.columns.size(); ++i)
                if (const auto why = unusualValue(row[i], target.columns[i].kind, isUser && i == 0))
                    m_unusual << QStringLiteral("%1 第 %2 筆%3欄位 %4：%5")
                                     .arg(QString::fromUtf8(accessName))
                                     .arg(run.read)
                                     .arg(keyText(row, keyIndex, target, i), QLatin1String(target.columns[i].name), *why);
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

    // "（u_number 為 E002）" beside a row number, when the key is converted by then (values not
    // yet converted are null) and is not the value named.
    static QString keyText(const std::vector<Value>& row, std::size_t keyIndex, const TargetTable& target, std::size_t column)
    {
        if (keyIndex != column && row[keyIndex].type == Value::Text)
            return QStringLiteral("（%1 為 %2）").arg(QLatin1String(target.keyColumn), QString::fromUtf8(row[keyIndex].text));
        return {};
    }

    [[noreturn]] void valueError(const TableRun& run, const std::vector<Value>& row, std::size_t keyIndex,
                                 const TargetTable& target, std::size_t column, const Column& from, const QString& why) const
    {
        fail(QStringLiteral("Access 資料庫檔案「%1」的資料表 %2 第 %3 筆%4欄位 %5（%6）：%7")
                 .arg(shown(m_file), QString::fromUtf8(run.accessName))
                 .arg(run.read)
                 .arg(keyText(row, keyIndex, target, column), QString::fromUtf8(from.name), typeName(from.type), why));
    }

    // Values no payroll file holds stop the import, all of them named, unless the clerk keeps them.
    void refuseUnusual() const
    {
        if (m_unusual.isEmpty() || m_options.keepUnusual)
            return;
        constexpr qsizetype kNamed = 20; // one line stays readable; the rest are counted
        QStringList named = m_unusual.mid(0, kNamed);
        if (m_unusual.size() > kNamed)
            named << QStringLiteral("……另有 %1 個").arg(m_unusual.size() - kNamed);
        fail(QStringLiteral("Access 資料庫檔案「%1」有 %2 個薪資資料不會有的值，檔案可能已損壞，沒有匯入：%3。"
                            "確定這些值無誤、要照原樣匯入時，加上 --keep-unusual-values 再執行一次")
                 .arg(shown(m_file))
                 .arg(m_unusual.size())
                 .arg(named.join(QStringLiteral("；"))));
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
    QStringList m_unusual;   // one line per value no payroll file holds (unusualValue)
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
    if (!m_unusual.isEmpty()) {
        out << QStringLiteral("薪資資料不會有的值（依 --keep-unusual-values 照原樣保留，請逐一核對）：");
        for (const QString& line : m_unusual)
            out << QStringLiteral("  ") + line;
    }
    out << QStringLiteral("核對（從 Access 檔讀到的／寫進新檔的）：");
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
    // The figures compare two readings of ours; the Access file has no checksums to compare with.
    if (proven)
        out << QStringLiteral("（核對證明新檔與從 Access 檔讀到的一致，不證明 Access 檔完好：Access 檔沒有檢查碼，"
                              "存放的值若有位元組損壞，任何程式都讀不出來）");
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
        data::SqliteDb db(QFile::encodeName(file), data::SqliteDb::Mode::ReadOnly, {});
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
