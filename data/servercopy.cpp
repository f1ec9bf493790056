#include "servercopy.h"
#include "fieldkind.h"
#include "pgstore_p.h"
#include "storelink.h"

#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>

#include <bit>
#include <charconv>
#include <map>
#include <optional>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <memory>

namespace data {
namespace {

// pg_type oids of the types a copy carries.
enum : unsigned {
    kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kFloat4 = 700, kFloat8 = 701,
    kBpchar = 1042, kVarchar = 1043, kDate = 1082, kTimestamp = 1114,
};
constexpr qint64 kJulian2000 = 2451545; // PostgreSQL counts days and microseconds from 2000-01-01
constexpr qint64 kDayUs = 86400LL * 1000000;

[[noreturn]] void fail(const QString& message)
{
    throw StoreError(message);
}

struct ResultOwner {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultOwner>;

struct ConninfoOwner {
    void operator()(PQconninfoOption* o) const { PQconninfoFree(o); }
};

// The keywords a connection string sets, those it leaves out as empty; nullopt when libpq cannot
// read it (message says why).
std::optional<std::map<QString, QString>> parseConninfo(const QString& conninfo, QString* message = nullptr)
{
    char* error = nullptr;
    std::unique_ptr<PQconninfoOption, ConninfoOwner> options(PQconninfoParse(conninfo.toUtf8().constData(), &error));
    if (!options) {
        if (message)
            *message = error ? QString::fromUtf8(error).trimmed() : QStringLiteral("記憶體不足");
        PQfreemem(error);
        return std::nullopt;
    }
    std::map<QString, QString> set;
    for (const PQconninfoOption* o = options.get(); o->keyword; ++o)
        if (o->val && *o->val)
            set[QString::fromUtf8(o->keyword)] = QString::fromUtf8(o->val);
    return set;
}

// The first line of a libpq message, without its severity.
QString firstLine(const char* text)
{
    QString s = QString::fromUtf8(text ? text : "").trimmed();
    s = s.section(QLatin1Char('\n'), 0, 0).trimmed();
    for (const char* prefix : {"ERROR:", "FATAL:", "錯誤:", "致命錯誤:"})
        if (s.startsWith(QLatin1String(prefix)))
            s = s.mid(int(std::strlen(prefix))).trimmed();
    return s;
}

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

QByteArray storedFromMicros(qint64 us, bool* ok)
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

bool isTextType(unsigned type)
{
    return type == kText || type == kVarchar || type == kBpchar;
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

QString serverNameOf(const QString& conninfo)
{
    const auto set = parseConninfo(conninfo).value_or(std::map<QString, QString>{});
    const auto value = [&](const char* key) {
        const auto it = set.find(QLatin1String(key));
        return it == set.end() ? QString() : it->second;
    };
    QString host = value("host");
    if (host.isEmpty())
        host = value("hostaddr");
    if (host.isEmpty())
        host = QStringLiteral("localhost");
    QString port = value("port");
    if (port.isEmpty())
        port = qEnvironmentVariable("PGPORT", QStringLiteral("5432"));
    const QString db = value("dbname").isEmpty() ? value("user") : value("dbname");
    return QStringLiteral("資料庫伺服器「%1」").arg(serverShown(host, port, db));
}

ServerSession::ServerSession(const QString& conninfo)
    : m_name(serverNameOf(conninfo))
{
    checkLinkConninfo(conninfo);
    const QByteArray info = conninfo.toUtf8();
    // A host that does not answer is given up after a while rather than the system's minutes;
    // a timeout in the string wins. Text always travels as UTF-8.
    // Keepalives as on every connection of the program (pgstore_p.h).
    const char* keys[] = {"connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval", "keepalives_count",
                          "dbname", "client_encoding", "application_name", nullptr};
    const char* values[] = {pg::kConnectTimeout, "1", "20", "10", "3", info.constData(), "UTF8", "quorvel", nullptr};
    QElapsedTimer waited;
    waited.start();
    m_conn = PQconnectdbParams(keys, values, 1);
    // libpq knows the host, port and database it tried, whether or not it got in.
    if (m_conn && PQhost(m_conn))
        m_name = QStringLiteral("資料庫伺服器「%1」").arg(pg::serverOf(m_conn));
    if (m_conn && PQstatus(m_conn) == CONNECTION_OK)
        return;
    const QString noDatabase = m_conn ? pg::noSuchDatabase(m_conn) : QString();
    const QString words = m_conn ? firstLine(PQerrorMessage(m_conn)) : QStringLiteral("記憶體不足");
    const bool needsPassword = m_conn && PQconnectionNeedsPassword(m_conn);
    const bool usedPassword = m_conn && PQconnectionUsedPassword(m_conn);
    // The role libpq connected as, the string's or its default (the login name).
    const QString user = m_conn && PQuser(m_conn) ? QString::fromUtf8(PQuser(m_conn)) : QString();
    const bool timedOut = m_conn && pg::connectTimedOut(m_conn, waited.elapsed());
    PQfinish(m_conn);
    m_conn = nullptr;
    if (needsPassword)
        throw ServerUnreachable(QStringLiteral("%1需要使用者「%2」的密碼：請把密碼寫在 ~/.pgpass（權限 0600），格式為 主機:埠號:資料庫:使用者:密碼")
                                    .arg(m_name, user));
    if (usedPassword && words.contains(QLatin1String("password")))
        throw ServerUnreachable(QStringLiteral("%1拒絕了使用者「%2」的密碼：請更正 ~/.pgpass 裡的密碼").arg(m_name, user));
    // One that used up its timeout is not asked again: that would only wait as long once more.
    if (timedOut || PQpingParams(keys, values, 1) == PQPING_NO_RESPONSE)
        throw ServerUnreachable(QStringLiteral("%1沒有回應：請確認伺服器已開機、PostgreSQL 正在執行、主機名稱正確（%2）").arg(m_name, words));
    if (!noDatabase.isEmpty())
        throw ServerUnreachable(noDatabase);
    if (words.contains(QLatin1String("role \"")) && words.contains(QLatin1String("does not exist")))
        throw ServerUnreachable(QStringLiteral("%1沒有使用者「%2」：請確認使用者名稱，或請管理員建立這位使用者").arg(m_name, user));
    if (words.contains(QLatin1String("pg_hba.conf")))
        throw ServerUnreachable(QStringLiteral("%1不允許使用者「%2」從這台電腦連線：請管理員在 pg_hba.conf 加上這台電腦（%3）")
                                    .arg(m_name, user, words));
    throw ServerUnreachable(QStringLiteral("無法連線到%1：%2").arg(m_name, words));
}

ServerSession::~ServerSession()
{
    PQfinish(m_conn);
}

QString ServerSession::lastError() const
{
    return firstLine(PQerrorMessage(m_conn));
}

void ServerSession::fail(const QString& what) const
{
    const QString words = lastError();
    if (PQstatus(m_conn) != CONNECTION_OK)
        throw StoreError(QStringLiteral("%1時與%2的連線中斷：%3").arg(what, m_name, words));
    throw StoreError(QStringLiteral("%1時%2回報錯誤：%3").arg(what, m_name, words));
}

QList<QStringList> ServerSession::rows(const QString& sql, const QStringList& params)
{
    std::vector<QByteArray> bytes;
    std::vector<const char*> values;
    for (const QString& p : params)
        bytes.push_back(p.toUtf8());
    for (const QByteArray& b : bytes)
        values.push_back(b.constData());
    Result r(PQexecParams(m_conn, sql.toUtf8().constData(), int(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
    const ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        if (r && PQresultErrorMessage(r.get())[0] && PQstatus(m_conn) == CONNECTION_OK)
            throw StoreError(QStringLiteral("%1回報錯誤：%2").arg(m_name, firstLine(PQresultErrorMessage(r.get()))));
        fail(QStringLiteral("執行指令"));
    }
    QList<QStringList> out;
    for (int row = 0; row < PQntuples(r.get()); ++row) {
        QStringList line;
        for (int col = 0; col < PQnfields(r.get()); ++col)
            line << (PQgetisnull(r.get(), row, col) ? QString() : QString::fromUtf8(PQgetvalue(r.get(), row, col)));
        out << line;
    }
    return out;
}

std::vector<ServerColumn> ServerSession::columns(const QString& table)
{
    std::vector<ServerColumn> out;
    const auto found = rows(QStringLiteral("SELECT a.attname, a.atttypid, a.atttypmod, a.attidentity <> '' FROM pg_attribute a "
                                           "WHERE a.attrelid = to_regclass($1) AND a.attnum > 0 AND NOT a.attisdropped "
                                           "ORDER BY a.attnum"),
                            {table});
    for (const QStringList& r : found)
        out.push_back({r[0], r[1].toUInt(), r[2].toInt(), r[3] == QLatin1String("t")});
    return out;
}

QStringList ServerSession::primaryKey(const QString& table)
{
    QStringList out;
    const auto found = rows(QStringLiteral("SELECT a.attname FROM pg_index i, unnest(i.indkey) WITH ORDINALITY k(attnum, n), pg_attribute a "
                                           "WHERE i.indrelid = to_regclass($1) AND i.indisprimary AND a.attrelid = i.indrelid "
                                           "AND a.attnum = k.attnum ORDER BY k.n"),
                            {table});
    for (const QStringList& r : found)
        out << r[0];
    return out;
}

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

Cell sqliteCell(sqlite3_stmt* st, int column, const QString& where)
{
    Cell c;
    switch (sqlite3_column_type(st, column)) {
    case SQLITE_INTEGER: c.type = Cell::Int; c.i = sqlite3_column_int64(st, column); break;
    case SQLITE_FLOAT: c.type = Cell::Real; c.d = sqlite3_column_double(st, column); break;
    case SQLITE_TEXT:
        c.type = Cell::Text;
        c.text = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, column)), sqlite3_column_bytes(st, column));
        break;
    case SQLITE_NULL: break;
    default:
        fail(QStringLiteral("%1 欄位 %2 存的是二進位資料，無法複製")
                 .arg(where, QString::fromUtf8(sqlite3_column_name(st, column))));
    }
    return c;
}

void bindCell(sqlite3_stmt* st, int parameter, const Cell& c)
{
    switch (c.type) {
    case Cell::Null: sqlite3_bind_null(st, parameter); break;
    case Cell::Int: sqlite3_bind_int64(st, parameter, c.i); break;
    case Cell::Real: sqlite3_bind_double(st, parameter, c.d); break;
    case Cell::Text: sqlite3_bind_text(st, parameter, c.text.constData(), int(c.text.size()), SQLITE_TRANSIENT); break;
    }
}

Tally::Tally(QString table, QStringList names, int dateColumn)
    : m_table(std::move(table)), m_names(std::move(names)), m_dateColumn(dateColumn)
{
    const auto n = std::size_t(m_names.size());
    m_figures.realSums.assign(n, 0.0);
    m_figures.intSums.assign(n, 0);
    m_figures.hasReal.assign(n, false);
    m_figures.hasInt.assign(n, false);
}

void Tally::add(const Row& row)
{
    TableFigures& f = m_figures;
    ++f.rows;
    for (std::size_t i = 0; i < row.size() && i < f.realSums.size(); ++i) {
        const Cell& c = row[i];
        if (c.type == Cell::Real) {
            f.realSums[i] += c.d;
            f.hasReal[i] = true;
        } else if (c.type == Cell::Int) {
            f.intSums[i] = qint64(std::uint64_t(f.intSums[i]) + std::uint64_t(c.i));
            f.hasInt[i] = true;
        } else if (int(i) == m_dateColumn && c.type == Cell::Text) {
            if (f.firstDate.isEmpty() || c.text < f.firstDate)
                f.firstDate = c.text;
            if (f.lastDate.isEmpty() || c.text > f.lastDate)
                f.lastDate = c.text;
        }
    }
}

QStringList proofLines(const std::vector<Tally>& source, const std::vector<Tally>& copy, bool& proven)
{
    proven = source.size() == copy.size();
    QStringList out;
    const auto line = [&](const QString& table, const QString& what, const QString& a, const QString& b, bool same) {
        proven = proven && same;
        out << QStringLiteral("  %1 %2：%3／%4 %5").arg(table, what, a, b, same ? QStringLiteral("相符") : QStringLiteral("不符"));
    };
    const auto real = [](double d) {
        char buf[32];
        const auto end = std::to_chars(buf, buf + sizeof buf, d).ptr;
        return QString::fromLatin1(buf, int(end - buf));
    };
    for (std::size_t t = 0; t < source.size() && t < copy.size(); ++t) {
        const TableFigures& a = source[t].figures();
        const TableFigures& b = copy[t].figures();
        const QString& table = source[t].table();
        line(table, QStringLiteral("筆數"), QString::number(a.rows), QString::number(b.rows), a.rows == b.rows);
        for (std::size_t i = 0; i < a.realSums.size() && i < b.realSums.size(); ++i) {
            const QString what = QStringLiteral("%1 合計").arg(source[t].names().value(int(i)));
            if (a.hasReal[i] || b.hasReal[i])
                line(table, what, real(a.realSums[i]), real(b.realSums[i]),
                     a.hasReal[i] == b.hasReal[i] && std::bit_cast<std::uint64_t>(a.realSums[i]) == std::bit_cast<std::uint64_t>(b.realSums[i]));
            if (a.hasInt[i] || b.hasInt[i])
                line(table, what, QString::number(a.intSums[i]), QString::number(b.intSums[i]),
                     a.hasInt[i] == b.hasInt[i] && a.intSums[i] == b.intSums[i]);
        }
        if (source[t].dateColumn() >= 0) {
            const QString name = source[t].names().value(source[t].dateColumn());
            const auto date = [](const QByteArray& d) { return d.isEmpty() ? QStringLiteral("（無）") : QString::fromLatin1(d); };
            line(table, QStringLiteral("%1 最早").arg(name), date(a.firstDate), date(b.firstDate), a.firstDate == b.firstDate);
            line(table, QStringLiteral("%1 最晚").arg(name), date(a.lastDate), date(b.lastDate), a.lastDate == b.lastDate);
        }
    }
    return out;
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
