// Values between the data sets and libpq: doubles and integers go and come in binary, so a
// double is the same 64 bits on both sides; dates come as the text the SQLite store holds.
#include "data/server/pgstore_p.h"
#include "data/values/errors.h"

#include <QDate>
#include <QStringList>
#include <QtEndian>
#include <cmath>
#include <cstring>

namespace data::pg {
namespace {

// Writes the date days after 2000-01-01 as "YYYY-MM-DD" (years 0 to 9999) at out; false for
// another year. Done by hand: a table's every date passes here.
bool writeDate(char* out, qint64 days)
{
    // Days to a civil date, counted from 0000-03-01 in eras of 400 years.
    const qint64 z = days + 10957 + 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    const int d = int(doy - (153 * mp + 2) / 5 + 1);
    const int m = int(mp < 10 ? mp + 3 : mp - 9);
    const qint64 y = yoe + era * 400 + (m <= 2);
    if (y < 0 || y > 9999)
        return false;
    const auto two = [](char* p, int v) {
        p[0] = char('0' + v / 10);
        p[1] = char('0' + v % 10);
    };
    two(out, int(y / 100));
    two(out + 2, int(y % 100));
    out[4] = '-';
    two(out + 5, m);
    out[7] = '-';
    two(out + 8, d);
    return true;
}

QByteArray dateText(qint64 days)
{
    QByteArray fast(10, Qt::Uninitialized);
    if (writeDate(fast.data(), days))
        return fast;
    const QDate d = QDate(2000, 1, 1).addDays(days);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year(), d.month(), d.day());
    return QByteArray(buf);
}

// A numeric as an integer when it has no fraction and fits, else as the nearest double.
bool decodeNumeric(const char* p, int length, RawValue& v)
{
    if (length < 8)
        return false;
    const int ndigits = big<qint16>(p);
    const int weight = big<qint16>(p + 2);
    const quint16 sign = big<quint16>(p + 4);
    const int dscale = big<qint16>(p + 6);
    if (length < 8 + 2 * ndigits)
        return false;
    if (sign == 0xC000 || sign == 0xD000 || sign == 0xF000) {
        v.type = RawValue::Real;
        v.d = sign == 0xC000 ? std::nan("") : (sign == 0xD000 ? HUGE_VAL : -HUGE_VAL);
        return true;
    }
    QByteArray digits;
    for (int i = 0; i < ndigits; ++i) {
        char group[8];
        std::snprintf(group, sizeof group, "%04d", int(big<qint16>(p + 8 + 2 * i)));
        digits += group;
    }
    if (dscale == 0 && weight < 4) {
        // At most 16 decimal digits before the point: exact in a qint64.
        qint64 value = 0;
        for (int i = 0; i <= weight; ++i)
            value = value * 10000 + (i < ndigits ? big<qint16>(p + 8 + 2 * i) : 0);
        v.type = RawValue::Integer;
        v.i = sign == 0x4000 ? -value : value;
        return true;
    }
    const QByteArray text = (sign == 0x4000 ? "-0." : "0.") + (digits.isEmpty() ? QByteArray("0") : digits) + 'e'
        + QByteArray::number((weight + 1) * 4);
    v.type = RawValue::Real;
    v.d = std::strtod(text.constData(), nullptr);
    return true;
}

} // namespace

void Params::addNull()
{
    m_types.push_back(0);
    m_bytes.emplace_back();
    m_null.push_back(true);
    m_lengths.push_back(0);
    m_formats.push_back(0);
}

void Params::addText(const QString& text)
{
    QByteArray utf8 = text.toUtf8();
    if (utf8.contains('\0'))
        throw StoreError(QStringLiteral("資料中有空字元（\\0），資料庫伺服器無法存入"));
    m_types.push_back(0);
    m_lengths.push_back(int(utf8.size()));
    m_bytes.push_back(std::move(utf8));
    m_null.push_back(false);
    m_formats.push_back(0);
}

void Params::addDouble(double d)
{
    if (!std::isfinite(d))
        throw StoreError(QStringLiteral("數值「%1」不是有限的數，無法存入").arg(d));
    QByteArray bytes(8, Qt::Uninitialized);
    quint64 bits;
    std::memcpy(&bits, &d, 8);
    qToBigEndian(bits, bytes.data());
    m_types.push_back(kFloat8);
    m_bytes.push_back(bytes);
    m_null.push_back(false);
    m_lengths.push_back(8);
    m_formats.push_back(1);
}

void Params::addInteger(qint64 i)
{
    QByteArray bytes(8, Qt::Uninitialized);
    qToBigEndian(i, bytes.data());
    m_types.push_back(kInt8);
    m_bytes.push_back(bytes);
    m_null.push_back(false);
    m_lengths.push_back(8);
    m_formats.push_back(1);
}

void Params::add(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::UnknownType: addNull(); break;
    case QMetaType::Double: addDouble(v.toDouble()); break;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::Bool: addInteger(v.toLongLong()); break;
    default: addText(v.toString()); break;
    }
}

const char* const* Params::values()
{
    m_pointers.clear();
    for (size_t i = 0; i < m_bytes.size(); ++i)
        m_pointers.push_back(m_null[i] ? nullptr : m_bytes[i].constData());
    return m_pointers.data();
}

QString numberParameters(const QString& sql, QStringList& names)
{
    QString out;
    out.reserve(sql.size());
    const qsizetype n = sql.size();
    auto isNameChar = [](QChar c) { return c.isLetterOrNumber() || c == u'_'; };
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = sql[i];
        if (c == u'\'' || c == u'"') {
            const qsizetype end = sql.indexOf(c, i + 1);
            const qsizetype stop = end < 0 ? n : end + 1;
            out += QStringView(sql).mid(i, stop - i);
            i = stop - 1;
        } else if (c == u'-' && i + 1 < n && sql[i + 1] == u'-') {
            const qsizetype end = sql.indexOf(u'\n', i);
            const qsizetype stop = end < 0 ? n : end;
            out += QStringView(sql).mid(i, stop - i);
            i = stop - 1;
        } else if (c == u':' && i + 1 < n && sql[i + 1] == u':') {
            out += QStringLiteral("::");
            ++i;
        } else if (c == u':' && i + 1 < n && (sql[i + 1].isLetter() || sql[i + 1] == u'_')) {
            qsizetype j = i + 1;
            while (j < n && isNameChar(sql[j]))
                ++j;
            const QString name = sql.mid(i + 1, j - i - 1);
            qsizetype index = names.indexOf(name);
            if (index < 0) {
                names << name;
                index = names.size() - 1;
            }
            out += u'$' + QString::number(index + 1);
            i = j - 1;
        } else {
            out += c;
        }
    }
    return out;
}

QByteArray timestampText(qint64 micros)
{
    constexpr qint64 kDay = 86400LL * 1000000;
    qint64 days = micros / kDay;
    qint64 rest = micros % kDay;
    if (rest < 0) {
        rest += kDay;
        --days;
    }
    const qint64 seconds = rest / 1000000;
    char buf[16];
    std::snprintf(buf, sizeof buf, " %02d:%02d:%02d", int(seconds / 3600), int(seconds / 60 % 60), int(seconds % 60));
    return dateText(days) + buf;
}

bool decodeValue(Oid oid, const char* p, int length, RawValue& v, QByteArray& scratch)
{
    switch (oid) {
    case kBool: v.type = RawValue::Integer; v.i = length > 0 && p[0] ? 1 : 0; return true;
    case kInt2: v.type = RawValue::Integer; v.i = big<qint16>(p); return length == 2;
    case kInt4: v.type = RawValue::Integer; v.i = big<qint32>(p); return length == 4;
    case kOid: v.type = RawValue::Integer; v.i = big<quint32>(p); return length == 4;
    case kInt8: v.type = RawValue::Integer; v.i = big<qint64>(p); return length == 8;
    case kFloat4: {
        if (length != 4)
            return false;
        const quint32 bits = big<quint32>(p);
        float f;
        std::memcpy(&f, &bits, 4);
        v.type = RawValue::Real;
        v.d = f;
        return true;
    }
    case kFloat8: {
        if (length != 8)
            return false;
        const quint64 bits = big<quint64>(p);
        std::memcpy(&v.d, &bits, 8);
        v.type = RawValue::Real;
        return true;
    }
    case kText: case kVarchar: case kBpchar: case kName: case kUnknown:
        v.type = RawValue::Text;
        v.text = p;
        v.size = length;
        return true;
    case kNumeric: return decodeNumeric(p, length, v);
    case kTimestamp:
    case kTimestampTz:
    case kDate: {
        if (length != (oid == kDate ? 4 : 8))
            return false;
        const qint64 raw = oid == kDate ? big<qint32>(p) : big<qint64>(p);
        // The server's infinities have no date: kept as their names, which no date field reads.
        if ((oid == kDate && (raw == INT32_MAX || raw == INT32_MIN)) || (oid != kDate && (raw == INT64_MAX || raw == INT64_MIN)))
            scratch = raw > 0 ? "infinity" : "-infinity";
        else if (oid == kTimestamp && raw % 1000000 == 0) {
            // The common case, written in place: no allocation per row.
            const qint64 seconds = raw / 1000000;
            qint64 days = seconds / 86400;
            qint64 rest = seconds % 86400;
            if (rest < 0) {
                rest += 86400;
                --days;
            }
            scratch.resize(19);
            char* out = scratch.data();
            if (!writeDate(out, days))
                scratch = timestampText(raw);
            else {
                const int s = int(rest);
                const auto two = [](char* p, int v) {
                    p[0] = char('0' + v / 10);
                    p[1] = char('0' + v % 10);
                };
                out[10] = ' ';
                two(out + 11, s / 3600);
                out[13] = ':';
                two(out + 14, s / 60 % 60);
                out[16] = ':';
                two(out + 17, s % 60);
            }
        } else
            scratch = oid == kDate ? dateText(raw) : timestampText(raw);
        v.type = RawValue::Text;
        v.text = scratch.constData();
        v.size = int(scratch.size());
        return true;
    }
    default: return false;
    }
}

qint64 decodeInteger(const PGresult* r, int row, int column)
{
    if (PQgetisnull(r, row, column))
        return 0;
    const char* p = PQgetvalue(r, row, column);
    switch (PQgetlength(r, row, column)) {
    case 2: return big<qint16>(p);
    case 4: return big<qint32>(p);
    case 8: return big<qint64>(p);
    default: return 0;
    }
}

QString declTypeOf(Oid oid, int typmod)
{
    switch (oid) {
    case kVarchar: return typmod > 4 ? QStringLiteral("NVARCHAR(%1)").arg(typmod - 4) : QStringLiteral("NVARCHAR");
    case kBpchar: return typmod > 4 ? QStringLiteral("NCHAR(%1)").arg(typmod - 4) : QStringLiteral("NCHAR");
    case kText: case kName: return QStringLiteral("TEXT");
    case kFloat8: return QStringLiteral("DOUBLE");
    case kFloat4: return QStringLiteral("REAL");
    case kInt2: case kInt4: case kBool: case kOid: return QStringLiteral("INTEGER");
    case kInt8: return QStringLiteral("BIGINT");
    case kTimestamp: case kTimestampTz: case kDate: return QStringLiteral("DATETIME");
    case kNumeric: return QStringLiteral("NUMERIC");
    default: return {};
    }
}

} // namespace data::pg
