// Rows from the server to a sink. A whole table comes as binary COPY: the server goes on
// sending while the rows are taken in, and nothing is made per row or per batch on the way.
#include "data/server/pgstore_p.h"
#include "data/values/errors.h"

#include <QtEndian>
#include <algorithm>
#include <bit>
#include <cstring>

namespace data::pg {
namespace {

// The start of every binary COPY: signature, flags, the length of a header extension.
constexpr char kCopySignature[] = "PGCOPY\n\377\r\n";
constexpr int kCopySignatureSize = 11;
constexpr int kCopyHeaderSize = kCopySignatureSize + 8;

} // namespace

void RowDelivery::shape(const PGresult* r)
{
    const int n = PQnfields(r);
    m_columns.clear();
    m_types.clear();
    for (int c = 0; c < n; ++c) {
        m_types.push_back(PQftype(r, c));
        if (c < m_first)
            continue;
        StoreColumn col;
        col.name = QString::fromUtf8(PQfname(r, c));
        // Columns of a table report their declared type, as SQLite's do; expressions none.
        const Oid table = PQftable(r, c);
        if (table != InvalidOid) {
            col.declType = declTypeOf(PQftype(r, c), PQfmod(r, c));
            col.autoIncrement = m_identity.contains(qMakePair(table, PQftablecol(r, c)));
        }
        m_columns.push_back(std::move(col));
    }
    m_common.clear();
    for (const Oid type : m_types)
        m_common.push_back(type == kFloat8 || type == kInt4 || type == kText || type == kVarchar ? type : 0);
    m_values.assign(m_columns.size(), RawValue{});
    m_scratch.assign(m_columns.size(), QByteArray());
    m_shaped = true;
}

void RowDelivery::handOnColumns()
{
    if (m_handedOn)
        return;
    m_handedOn = true;
    m_sink.columns(m_columns);
}

void RowDelivery::decode(int column, const char* p, int length)
{
    RawValue& v = m_values[size_t(column - m_first)];
    v = RawValue{};
    if (!p)
        return;
    if (!decodeValue(m_types[size_t(column)], p, length, v, m_scratch[size_t(column - m_first)]))
        throw StoreError(QStringLiteral("%1傳回的欄位 %2 是 Quorvel 不認得的型別（%3）")
                             .arg(m_server, m_columns[size_t(column - m_first)].name)
                             .arg(m_types[size_t(column)]));
}

// A table's usual columns (pay amounts, numbers, texts) read here, without the general
// reader's switch over every type: a whole table passes through this once per value.
inline void RowDelivery::decodeCommon(int column, const char* p, int length)
{
    RawValue& v = m_values[size_t(column - m_first)];
    if (p) {
        switch (m_common[size_t(column)]) {
        case kFloat8:
            if (length != 8)
                break;
            v = RawValue{};
            v.type = RawValue::Real;
            v.d = std::bit_cast<double>(big<quint64>(p));
            return;
        case kInt4:
            if (length != 4)
                break;
            v = RawValue{};
            v.type = RawValue::Integer;
            v.i = big<qint32>(p);
            return;
        case kText:
        case kVarchar:
            v = RawValue{};
            v.type = RawValue::Text;
            v.text = p;
            v.size = length;
            return;
        default: break;
        }
    }
    decode(column, p, length);
}

void RowDelivery::take(const PGresult* r)
{
    if (!m_shaped)
        shape(r);
    const int n = PQnfields(r);
    for (int row = 0; row < PQntuples(r); ++row) {
        for (int c = m_first; c < n; ++c)
            decode(c, PQgetisnull(r, row, c) ? nullptr : PQgetvalue(r, row, c), PQgetlength(r, row, c));
        handOnColumns();
        m_sink.row(m_first ? decodeInteger(r, row, 0) : 0, m_values.data());
    }
}

void RowDelivery::takeCopy(const char* data, int size)
{
    m_copying = true;
    if (m_carry.isEmpty()) {
        const qsizetype used = parseCopy(data, size);
        m_carry.append(data + used, size - used);
        return;
    }
    m_carry.append(data, size);
    m_carry.remove(0, parseCopy(m_carry.constData(), m_carry.size()));
}

// Reads the header and every whole row in p; returns the bytes read.
qsizetype RowDelivery::parseCopy(const char* p, qsizetype n)
{
    const auto unreadable = [&] {
        return StoreError(QStringLiteral("%1傳回的資料無法讀取（格式不符）").arg(m_server));
    };
    qsizetype at = 0;
    if (!m_copyHeader) {
        if (n < kCopyHeaderSize)
            return 0;
        // Bits 16 and up of the flags change the format (16: an OID in every row): none is read.
        if (std::memcmp(p, kCopySignature, kCopySignatureSize) != 0 || (big<quint32>(p + kCopySignatureSize) & 0xFFFF0000u))
            throw unreadable();
        const qint32 extension = big<qint32>(p + kCopySignatureSize + 4);
        if (extension < 0)
            throw unreadable();
        if (n < kCopyHeaderSize + extension)
            return 0;
        at = kCopyHeaderSize + extension;
        m_copyHeader = true;
    }
    const int fields = int(m_types.size());
    while (!m_copyEnded && at + 2 <= n) {
        const qint16 count = big<qint16>(p + at);
        if (count == -1) {
            m_copyEnded = true;
            at += 2;
            break;
        }
        if (count != fields)
            throw unreadable();
        // The whole row must be here before any of it is decoded.
        qsizetype end = at + 2;
        for (int f = 0; f < fields; ++f) {
            if (end + 4 > n)
                return at;
            const qint32 length = big<qint32>(p + end);
            if (length < -1) // -1 is null; anything below is not a length
                throw unreadable();
            end += 4 + std::max(length, 0);
            if (end > n)
                return at;
        }
        qsizetype field = at + 2;
        qint64 rowid = 0;
        for (int f = 0; f < fields; ++f) {
            const qint32 length = big<qint32>(p + field);
            const char* value = length < 0 ? nullptr : p + field + 4;
            if (f < m_first) {
                if (length == 2 || length == 4 || length == 8)
                    rowid = length == 2 ? big<qint16>(value) : length == 4 ? big<qint32>(value) : big<qint64>(value);
            } else {
                decodeCommon(f, value, std::max(length, 0));
            }
            field += 4 + std::max(length, 0);
        }
        handOnColumns();
        m_sink.row(rowid, m_values.data());
        at = end;
    }
    return at;
}

void RowDelivery::finish()
{
    if (m_copying && (!m_copyEnded || !m_carry.isEmpty()))
        throw StoreError(QStringLiteral("%1傳回的資料不完整").arg(m_server));
    handOnColumns();
}

} // namespace data::pg
