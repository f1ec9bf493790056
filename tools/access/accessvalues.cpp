#include "tools/access/accessvalues.h"

#include <QDate>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

static_assert(std::endian::native == std::endian::little, "Access stores numbers little-endian");

namespace dbtool::access {

using accessfile::Column;
using data::FieldKind;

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

static int fixedSize(int type)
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

template <class T> static T load(QByteArrayView b)
{
    T v;
    std::memcpy(&v, b.data(), sizeof v);
    return v;
}


// Jet 4 text: UCS-2 little-endian, or "compressed" (0xFF 0xFE, then runs of one-byte Latin-1
// characters and two-byte characters, a zero byte switching between them).
static std::optional<QString> jet4Text(QByteArrayView b)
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

// A number written as text: plain decimal, at most 15 significant digits, so that the double
// read from it gives back the same digits.
// tooManyDigits: set when the text is a plain decimal and only its length refuses it.
static std::optional<double> numberFromText(const QString& text, bool& tooManyDigits)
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
// Access itself holds 0100-01-01 to 9999-12-31; years 1 to 99 are written too, for unusualValue to
// name (and keep only when asked).
static std::optional<QByteArray> isoFromAccessDate(double days)
{
    if (!std::isfinite(days) || days < -693593.0 || days >= 2958466.0) // 0001-01-01 .. 9999-12-31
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

std::optional<QString> CodePage::decode(QByteArrayView b)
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

std::optional<QString> Converter::text(QByteArrayView b)
{
    return m_jet == 3 ? m_codePage.decode(b) : jet4Text(b);
}

Value Converter::convert(const Column& from, FieldKind to, bool null, QByteArrayView b)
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
        if (std::isnan(f))
            throw Inexact{QStringLiteral("不是數字（NaN），無法保存，檔案可能已損壞")};
        if (std::isinf(f)) {
            real = double(f);
            break;
        }
        char buf[32];
        const auto r = std::to_chars(buf, buf + sizeof buf, f);
        double d = 0;
        std::from_chars(buf, r.ptr, d);
        real = d;
        break;
    }
    case accessfile::Double: {
        // An infinity is written as stored (unusualValue names it); a NaN would be written as null.
        const double d = load<double>(b);
        if (std::isnan(d))
            throw Inexact{QStringLiteral("不是數字（NaN），無法保存，檔案可能已損壞")};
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
                                     : QStringLiteral("不是有效的 Unicode 文字，檔案可能已損壞")};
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
                throw Inexact{QStringLiteral("不是 0001 到 9999 年之間、以整秒計的日期時間，檔案可能已損壞")};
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

std::optional<QString> unusualValue(const Value& value, FieldKind kind, bool serial)
{
    constexpr double kLargestAmount = 1e12; // no pay, deduction or rate comes near it
    switch (kind) {
    case FieldKind::Double:
        if (value.type == Value::Real && !std::isfinite(value.d))
            return QStringLiteral("金額 %1 不是有限的數字").arg(QString::fromLatin1(shortestText(value.d)));
        if (value.type == Value::Real && std::abs(value.d) >= kLargestAmount)
            return QStringLiteral("金額 %1 的絕對值達 1e12 以上").arg(QString::fromLatin1(shortestText(value.d)));
        break;
    case FieldKind::Integer:
    case FieldKind::AutoInc:
        if (serial && value.type == Value::Int && value.i < 1)
            return QStringLiteral("員工序號 u_sn 是 %1，Access 的自動編號從 1 起").arg(value.i);
        break;
    case FieldKind::DateTime:
        // Ours are written YYYY-MM-DD HH:MM:SS, so text order is date order.
        if (value.type == Value::Text && value.text < QByteArrayLiteral("0100-01-01"))
            return QStringLiteral("日期 %1 早於 Access 能存放的 0100-01-01").arg(QString::fromLatin1(value.text));
        break;
    case FieldKind::WideText:
        if (value.type != Value::Text)
            break;
        for (const char32_t c : QString::fromUtf8(value.text).toUcs4()) {
            const bool control = (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || (c >= 0x7f && c < 0xa0);
            const auto category = QChar::category(c);
            if (control || category == QChar::Other_PrivateUse || category == QChar::Other_NotAssigned
                || QChar::isNonCharacter(c))
                return QStringLiteral("文字含有沒人會輸入的字元 U+%1").arg(QString::number(quint32(c), 16).toUpper().rightJustified(4, u'0'));
        }
        break;
    }
    return std::nullopt;
}

std::optional<double> Converter::textNumber(QByteArrayView b)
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

} // namespace dbtool::access
