// Stored values: how the store's raw values compare, which field kind a declared column type
// gives, which stored values a field can hold, and the conversions between stored and field
// values. Reading, ordering, key search and saving all follow these rules, so they live once.
#include "data/dataset/dataset.h"
#include "data/dataset/dataset_p.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace data {

// Text keys compare as UTF-8 bytes (code point order); numbers before texts, nulls first.
int compareRaw(const RawValue& a, const RawValue& b)
{
    auto rank = [](const RawValue& v) {
        switch (v.type) {
        case RawValue::Null: return 0;
        case RawValue::Integer:
        case RawValue::Real: return 1;
        case RawValue::Text: return 2;
        case RawValue::Blob: return 3;
        }
        return 3;
    };
    const int ra = rank(a), rb = rank(b);
    if (ra != rb)
        return ra < rb ? -1 : 1;
    if (ra == 1) {
        const double x = a.type == RawValue::Real ? a.d : double(a.i);
        const double y = b.type == RawValue::Real ? b.d : double(b.i);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (ra == 2) {
        const int n = std::min(a.size, b.size);
        const int c = n ? std::memcmp(a.text, b.text, size_t(n)) : 0;
        if (c)
            return c < 0 ? -1 : 1;
        return a.size < b.size ? -1 : (a.size > b.size ? 1 : 0);
    }
    return 0;
}

FieldKind kindOfDeclType(const QString& decl, bool autoIncrement, int* size)
{
    *size = 0;
    if (decl.contains(QLatin1String("CHAR")) || decl.contains(QLatin1String("TEXT"))
        || decl.contains(QLatin1String("CLOB")) || decl.contains(QLatin1String("STRING"))) {
        static const QRegularExpression re(QStringLiteral("\\((\\d+)\\)"));
        const auto m = re.match(decl);
        *size = m.hasMatch() ? m.captured(1).toInt() : 255;
        return FieldKind::WideText;
    }
    if (decl.contains(QLatin1String("DATE")) || decl.contains(QLatin1String("TIME")))
        return FieldKind::DateTime;
    if (decl.contains(QLatin1String("INT")))
        return autoIncrement ? FieldKind::AutoInc : FieldKind::Integer;
    if (decl.contains(QLatin1String("REAL")) || decl.contains(QLatin1String("FLOA")) || decl.contains(QLatin1String("DOUB"))
        || decl.contains(QLatin1String("NUM")) || decl.contains(QLatin1String("DEC")) || decl.contains(QLatin1String("CURR")))
        return FieldKind::Double;
    *size = 255;
    return FieldKind::WideText;
}

namespace {

// A double that is a whole number within [lo, hi]; no call into libm, as it runs for every value.
bool wholeWithin(double d, double lo, double hi)
{
    return d >= lo && d <= hi && double(qint64(d)) == d;
}

} // namespace

// Whether a stored value can be held by a field of the kind.
bool holds(FieldKind kind, const RawValue& v)
{
    if (v.type == RawValue::Null)
        return true;
    switch (kind) {
    case FieldKind::WideText: return v.type != RawValue::Blob;
    case FieldKind::Double: return v.type == RawValue::Integer || (v.type == RawValue::Real && std::isfinite(v.d));
    case FieldKind::Integer:
        if (v.type == RawValue::Integer)
            return v.i >= INT32_MIN && v.i <= INT32_MAX;
        return v.type == RawValue::Real && wholeWithin(v.d, INT32_MIN, INT32_MAX);
    case FieldKind::AutoInc: return v.type == RawValue::Integer;
    case FieldKind::DateTime:
        return v.type == RawValue::Text && isStoredDateTime(QByteArrayView(v.text, v.size));
    }
    return false;
}

bool isUtf8(const char* text, int size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const auto* end = p + size;
    while (p < end) {
        // Eight plain ASCII bytes at a time: most stored text is.
        if (end - p >= 8) {
            quint64 word;
            std::memcpy(&word, p, 8);
            if (!(word & 0x8080808080808080ull)) {
                p += 8;
                continue;
            }
        }
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int more;
        char32_t cp;
        if ((c & 0xE0) == 0xC0) { more = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { more = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { more = 3; cp = c & 0x07; }
        else return false;
        if (end - p <= more)
            return false;
        for (int k = 1; k <= more; ++k) {
            if ((p[k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF do not round-trip.
        static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[more] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        p += more + 1;
    }
    return true;
}

bool readable(const RawValue& v, std::optional<FieldKind> kind)
{
    if (v.type == RawValue::Blob || (v.type == RawValue::Text && !isUtf8(v.text, v.size)))
        return false;
    return !kind || holds(*kind, v);
}

QString rawText(const RawValue& v)
{
    switch (v.type) {
    case RawValue::Integer: return QString::number(v.i);
    case RawValue::Real: return formatDouble(v.d);
    case RawValue::Text: return QString::fromUtf8(v.text, v.size);
    case RawValue::Blob: return QStringLiteral("<binary>");
    default: return {};
    }
}

// The value of a field as the store keeps it.
QVariant toStored(FieldKind kind, const QVariant& v)
{
    if (!v.isValid())
        return {};
    switch (kind) {
    case FieldKind::DateTime: return toStoredDateTime(v.toDateTime());
    case FieldKind::Double: return v.toDouble();
    case FieldKind::Integer:
    case FieldKind::AutoInc: return v.toLongLong();
    case FieldKind::WideText: return v.toString();
    }
    return v;
}

QString quoted(QString name)
{
    return QLatin1Char('"') + name.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

QVariant DataSet::fromRaw(FieldKind kind, const RawValue& v)
{
    switch (v.type) {
    case RawValue::Null:
    case RawValue::Blob: return {};
    case RawValue::Integer:
        if (kind == FieldKind::Double)
            return double(v.i);
        if (kind == FieldKind::WideText)
            return QString::number(v.i);
        return qint64(v.i);
    case RawValue::Real:
        if (kind == FieldKind::WideText)
            return formatDouble(v.d);
        if (kind == FieldKind::Integer || kind == FieldKind::AutoInc)
            return qint64(v.d);
        return v.d;
    case RawValue::Text:
        if (kind == FieldKind::DateTime) {
            const auto dt = fromStoredDateTime(QByteArrayView(v.text, v.size));
            return dt ? QVariant(*dt) : QVariant();
        }
        return QString::fromUtf8(v.text, v.size);
    }
    return {};
}

} // namespace data
