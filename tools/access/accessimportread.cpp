// The import's reading: the rows as the reader process sends them, each value converted and
// checked (a value no payroll file holds, a text longer than the column, a lost column, two
// employees with one serial), and written to the new file.
#include "tools/access/accessimport_p.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <utility>

namespace dbtool::importer {
namespace {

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

} // namespace

void Import::run(data::SqliteDb& db)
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

// libmdb refused the file (TagError), a column is damaged (TagDamagedColumn) or the stream
// broke off; libmdb's own words stay out of the user's line, which names the file, the column
// when one is known, and what to do.
void Import::readerFailed(ReaderProcess& reader, char tag)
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

QString Import::columnFaultText(accessfile::ColumnFault fault, const QString& other)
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

void Import::checkTables(const QStringList& names)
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

void Import::readTable(ReaderProcess& reader, Converter& converter, data::SqliteDb& db)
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
QString Import::keyText(const std::vector<Value>& row, std::size_t keyIndex, const TargetTable& target, std::size_t column)
{
    if (keyIndex != column && row[keyIndex].type == Value::Text)
        return QStringLiteral("（%1 為 %2）").arg(QLatin1String(target.keyColumn), QString::fromUtf8(row[keyIndex].text));
    return {};
}

void Import::valueError(const TableRun& run, const std::vector<Value>& row, std::size_t keyIndex,
                        const TargetTable& target, std::size_t column, const Column& from, const QString& why) const
{
    fail(QStringLiteral("Access 資料庫檔案「%1」的資料表 %2 第 %3 筆%4欄位 %5（%6）：%7")
             .arg(shown(m_file), QString::fromUtf8(run.accessName))
             .arg(run.read)
             .arg(keyText(row, keyIndex, target, column), QString::fromUtf8(from.name), typeName(from.type), why));
}

// Values no payroll file holds stop the import, all of them named, unless the clerk keeps them.
void Import::refuseUnusual() const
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

void Import::progress(const TableRun& run, std::uint32_t stored)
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

} // namespace dbtool::importer
