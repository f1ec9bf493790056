// The COPY codec: rows to and from PostgreSQL's binary COPY format, cells fitted to a server
// column's type, and the types of a table copied as it is.
#include "data/transfer/servercopy_p.h"
#include "data/values/fieldkind.h"

#include <QDate>
#include <QDateTime>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace data {
using namespace pgcopy;

QByteArray pgcopy::storedFromMicros(qint64 us, bool* ok)
{
    qint64 days = us / kDayUs, rest = us % kDayUs;
    if (rest < 0) {
        rest += kDayUs;
        --days;
    }
    *ok = rest % 1000000 == 0 && us != INT64_MAX && us != INT64_MIN;
    const QDate date = QDate::fromJulianDay(kJulian2000 + days);
    const qint64 s = rest / 1000000;
    *ok = *ok && date.isValid() && date.year() >= 1 && date.year() <= 9999;
    if (!*ok)
        return {};
    // Every row has one: written by hand rather than through QString's formatting.
    char text[20];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", date.year(), date.month(), date.day(), int(s / 3600),
                  int(s / 60 % 60), int(s % 60));
    return QByteArray(text, 19);
}

bool pgcopy::isTextType(unsigned type)
{
    return type == kText || type == kVarchar || type == kBpchar;
}

namespace {

void put16(QByteArray& out, qint16 v)
{
    const auto u = std::uint16_t(v);
    const char b[2] = {char(u >> 8), char(u)};
    out.append(b, 2);
}

void put32(QByteArray& out, qint32 v)
{
    const auto u = std::uint32_t(v);
    const char b[4] = {char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
    out.append(b, 4);
}

void put64(QByteArray& out, qint64 v)
{
    put32(out, qint32(std::uint64_t(v) >> 32));
    put32(out, qint32(std::uint32_t(std::uint64_t(v))));
}

std::uint64_t get(const char* p, int n)
{
    std::uint64_t v = 0;
    for (int k = 0; k < n; ++k)
        v = v << 8 | std::uint8_t(p[k]);
    return v;
}

// One field of a binary COPY row as a cell, by its column's type.
Cell decode(const char* p, int size, const ServerColumn& column, const QString& where)
{
    Cell c;
    const auto bad = [&] {
        fail(QStringLiteral("%1 欄位 %2 的值無法照原樣複製（型別編號 %3）").arg(where, column.name).arg(column.type));
    };
    switch (column.type) {
    case kFloat8:
        if (size != 8) bad();
        c.type = Cell::Real;
        c.d = std::bit_cast<double>(get(p, 8));
        break;
    case kInt8:
    case kInt4:
    case kInt2: {
        const int n = column.type == kInt8 ? 8 : column.type == kInt4 ? 4 : 2;
        if (size != n) bad();
        c.type = Cell::Int;
        const std::uint64_t u = get(p, n);
        c.i = n == 8 ? qint64(u) : n == 4 ? qint64(qint32(std::uint32_t(u))) : qint64(qint16(std::uint16_t(u)));
        break;
    }
    case kBool:
        if (size != 1) bad();
        c.type = Cell::Int;
        c.i = p[0] != 0;
        break;
    case kTimestamp:
    case kDate: {
        if (size != (column.type == kDate ? 4 : 8)) bad();
        const qint64 us = column.type == kDate ? qint64(qint32(std::uint32_t(get(p, 4)))) * kDayUs : qint64(get(p, 8));
        bool ok = false;
        c.type = Cell::Text;
        c.text = storedFromMicros(us, &ok);
        if (!ok)
            fail(QStringLiteral("%1 欄位 %2 的日期時間超出西元 1 到 9999 年或含有不到一秒的時間，無法照原樣複製")
                     .arg(where, column.name));
        break;
    }
    default:
        if (!isTextType(column.type)) bad();
        c.type = Cell::Text;
        c.text = QByteArray(p, size);
        break;
    }
    return c;
}

void encode(QByteArray& out, const Cell& c, const ServerColumn& column)
{
    if (c.type == Cell::Null) {
        put32(out, -1);
        return;
    }
    switch (column.type) {
    case kFloat8:
        put32(out, 8);
        put64(out, qint64(std::bit_cast<std::uint64_t>(c.d)));
        break;
    case kInt8: put32(out, 8); put64(out, c.i); break;
    case kInt4: put32(out, 4); put32(out, qint32(c.i)); break;
    case kInt2: put32(out, 2); put16(out, qint16(c.i)); break;
    case kBool: put32(out, 1); out.append(char(c.i != 0)); break;
    case kTimestamp:
    case kDate: {
        const auto dt = fromStoredDateTime(QByteArrayView(c.text));
        if (!dt)
            fail(QStringLiteral("「%1」不是日期時間").arg(QString::fromUtf8(c.text))); // fitCell lets none through
        const qint64 days = dt->date().toJulianDay() - kJulian2000;
        if (column.type == kDate) {
            put32(out, 4);
            put32(out, qint32(days));
        } else {
            put32(out, 8);
            put64(out, days * kDayUs + qint64(dt->time().msecsSinceStartOfDay()) * 1000);
        }
        break;
    }
    default:
        put32(out, qint32(c.text.size()));
        out.append(c.text);
        break;
    }
}

constexpr char kCopyHeader[] = "PGCOPY\n\377\r\n";

} // namespace

void ServerSession::copyIn(const QString& table, const std::vector<ServerColumn>& columns,
                           const std::function<void(const std::function<void(const Row&)>&)>& feed)
{
    QStringList names;
    for (const auto& c : columns)
        names << QLatin1Char('"') + c.name + QLatin1Char('"');
    const QString what = QStringLiteral("寫入資料表 %1").arg(table);
    {
        Result r(PQexec(m_conn, QStringLiteral("COPY %1 (%2) FROM STDIN (FORMAT binary)").arg(table, names.join(u',')).toUtf8().constData()));
        if (!r || PQresultStatus(r.get()) != PGRES_COPY_IN)
            fail(what);
    }
    QByteArray buffer;
    buffer.reserve(1 << 18);
    buffer.append(kCopyHeader, sizeof kCopyHeader);
    put32(buffer, 0);
    put32(buffer, 0);
    const auto send = [&] {
        if (PQputCopyData(m_conn, buffer.constData(), int(buffer.size())) != 1)
            fail(what);
        buffer.clear();
    };
    feed([&](const Row& row) {
        put16(buffer, qint16(columns.size()));
        for (std::size_t i = 0; i < columns.size(); ++i)
            encode(buffer, row[i], columns[i]);
        if (buffer.size() >= (1 << 18))
            send();
    });
    put16(buffer, -1);
    send();
    if (PQputCopyEnd(m_conn, nullptr) != 1)
        fail(what);
    Result r(PQgetResult(m_conn));
    const bool ok = r && PQresultStatus(r.get()) == PGRES_COMMAND_OK;
    const QString words = r ? firstLine(PQresultErrorMessage(r.get())) : QString();
    while (Result more{PQgetResult(m_conn)}) {
    }
    if (!ok) {
        if (!words.isEmpty() && PQstatus(m_conn) == CONNECTION_OK)
            throw StoreError(QStringLiteral("%1時%2回報錯誤：%3").arg(what, m_name, words));
        fail(what);
    }
}

void ServerSession::copyOut(const QString& query, const std::vector<ServerColumn>& columns,
                            const std::function<void(const Row&)>& take)
{
    const QString what = QStringLiteral("讀取資料");
    {
        Result r(PQexec(m_conn, QStringLiteral("COPY (%1) TO STDOUT (FORMAT binary)").arg(query).toUtf8().constData()));
        if (!r || PQresultStatus(r.get()) != PGRES_COPY_OUT)
            fail(what);
    }
    QByteArray pending;
    qsizetype at = 0;
    bool header = false, ended = false;
    Row row(columns.size());
    const QString where = m_name;
    for (;;) {
        char* chunk = nullptr;
        const int n = PQgetCopyData(m_conn, &chunk, 0);
        if (n == -1)
            break;
        if (n < 0)
            fail(what);
        pending.append(chunk, n);
        PQfreemem(chunk);
        // Whole rows only; a row cut between two messages waits for the next.
        for (;;) {
            const char* p = pending.constData() + at;
            const qsizetype left = pending.size() - at;
            if (!header) {
                if (left < 19)
                    break;
                if (std::memcmp(p, kCopyHeader, sizeof kCopyHeader) != 0)
                    fail(what);
                at += 19 + qsizetype(get(p + 15, 4));
                header = true;
                continue;
            }
            if (left < 2)
                break;
            const int fields = qint16(std::uint16_t(get(p, 2)));
            if (fields == -1) {
                ended = true;
                at = pending.size();
                break;
            }
            if (fields != int(columns.size()))
                fail(what);
            qsizetype off = 2;
            bool whole = true;
            for (int f = 0; f < fields && whole; ++f) {
                if (left < off + 4) {
                    whole = false;
                    break;
                }
                const qint32 size = qint32(std::uint32_t(get(p + off, 4)));
                off += 4;
                if (size < 0) {
                    row[std::size_t(f)] = Cell{};
                    continue;
                }
                if (left < off + size) {
                    whole = false;
                    break;
                }
                row[std::size_t(f)] = decode(p + off, size, columns[std::size_t(f)], where);
                off += size;
            }
            if (!whole)
                break;
            at += off;
            take(row);
        }
        if (at > (1 << 20) || at == pending.size()) {
            pending.remove(0, at);
            at = 0;
        }
    }
    Result r(PQgetResult(m_conn));
    const bool ok = r && PQresultStatus(r.get()) == PGRES_COMMAND_OK;
    while (Result more{PQgetResult(m_conn)}) {
    }
    if (!ok || !ended)
        fail(what);
}

QString fitCell(Cell& cell, const ServerColumn& column)
{
    if (cell.type == Cell::Null)
        return {};
    const unsigned t = column.type;
    if (t == kFloat8) {
        if (cell.type == Cell::Int) {
            const double d = double(cell.i);
            if (d >= 9223372036854775808.0 || qint64(d) != cell.i)
                return QStringLiteral("整數 %1 無法精確存成浮點數").arg(cell.i);
            cell = Cell{Cell::Real, 0, d, {}};
        }
        return cell.type == Cell::Real ? QString() : QStringLiteral("「%1」不是數字").arg(QString::fromUtf8(cell.text));
    }
    if (t == kInt8 || t == kInt4 || t == kInt2 || t == kBool) {
        if (cell.type == Cell::Real && std::trunc(cell.d) == cell.d && std::fabs(cell.d) < 9.0e15)
            cell = Cell{Cell::Int, qint64(cell.d), 0, {}};
        if (cell.type != Cell::Int)
            return cell.type == Cell::Text ? QStringLiteral("「%1」不是整數").arg(QString::fromUtf8(cell.text))
                                            : QStringLiteral("%1 不是整數").arg(cell.d);
        const qint64 limit = t == kInt4 ? 2147483647LL : t == kInt2 ? 32767 : t == kBool ? 1 : INT64_MAX;
        const qint64 low = t == kBool ? 0 : -limit - 1;
        if (cell.i > limit || cell.i < low)
            return QStringLiteral("整數 %1 超出伺服器欄位的範圍").arg(cell.i);
        return {};
    }
    if (t == kTimestamp || t == kDate) {
        const auto dt = cell.type == Cell::Text ? fromStoredDateTime(QByteArrayView(cell.text)) : std::nullopt;
        if (!dt || dt->date().year() < 1)
            return cell.type == Cell::Text ? QStringLiteral("「%1」不是日期時間").arg(QString::fromUtf8(cell.text))
                                            : QStringLiteral("不是日期時間");
        if (t == kDate && dt->time() != QTime(0, 0))
            return QStringLiteral("「%1」含有時間，伺服器欄位只存日期").arg(QString::fromUtf8(cell.text));
        bool ok = false;
        const QByteArray stored = storedFromMicros((dt->date().toJulianDay() - kJulian2000) * kDayUs + qint64(dt->time().msecsSinceStartOfDay()) * 1000, &ok);
        if (!ok)
            return QStringLiteral("「%1」超出西元 1 到 9999 年").arg(QString::fromUtf8(cell.text));
        cell.text = stored;
        return {};
    }
    if (isTextType(t)) {
        if (cell.type == Cell::Int)
            cell = Cell{Cell::Text, 0, 0, QByteArray::number(cell.i)};
        else if (cell.type == Cell::Real)
            return QStringLiteral("數字 %1 存在文字欄位").arg(cell.d);
        // The server counts characters, not UTF-16 units.
        const qsizetype length = t == kVarchar && column.typmod > 4 ? QString::fromUtf8(cell.text).toUcs4().size() : 0;
        if (length > column.typmod - 4 && column.typmod > 4)
            return QStringLiteral("文字長 %1 字，超過伺服器欄寬 %2 字").arg(length).arg(column.typmod - 4);
        return {};
    }
    return QStringLiteral("伺服器欄位的型別（編號 %1）無法照原樣存放").arg(t);
}

QString sqliteTypeFor(const ServerColumn& column)
{
    switch (column.type) {
    case kFloat8: return QStringLiteral("DOUBLE");
    case kInt8: case kInt4: case kInt2: case kBool: return QStringLiteral("INTEGER");
    case kTimestamp: case kDate: return QStringLiteral("DATETIME");
    case kVarchar: return column.typmod > 4 ? QStringLiteral("NVARCHAR(%1)").arg(column.typmod - 4) : QStringLiteral("TEXT");
    default: return QStringLiteral("TEXT");
    }
}

QString serverTypeFor(const QString& declared)
{
    // SQLite's own affinity rules, in its order.
    const QString t = declared.toUpper();
    if (t.contains(QLatin1String("INT")))
        return QStringLiteral("bigint");
    if (t.contains(QLatin1String("DATE")) || t.contains(QLatin1String("TIME")))
        return QStringLiteral("timestamp(0)");
    if (t.contains(QLatin1String("CHAR")) || t.contains(QLatin1String("CLOB")) || t.contains(QLatin1String("TEXT")))
        return QStringLiteral("text");
    if (t.contains(QLatin1String("REAL")) || t.contains(QLatin1String("FLOA")) || t.contains(QLatin1String("DOUB")))
        return QStringLiteral("float8");
    return QStringLiteral("text");
}

} // namespace data
