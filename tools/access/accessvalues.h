#pragma once
// The stored values of an Access file turned into values of ours, exactly or not at all: the
// kinds Access stores, Jet 4 and code-page text, numbers and dates written as text.
#include "data/values/fieldkind.h"
#include "tools/access/accessreader.h"

#include <QByteArray>
#include <QString>

#include <iconv.h>
#include <optional>
#include <stdexcept>

namespace dbtool::access {

struct Value {
    enum Type { Null, Int, Real, Text } type = Null;
    qint64 i = 0;
    double d = 0;
    QByteArray text; // UTF-8
};

// A conversion that cannot be exact, in words for the message.
struct Inexact {
    QString why;
};

// The kinds' names as Access shows them, and ours, for messages.
QString typeName(int type);
QString kindText(data::FieldKind kind);
// Whether some stored value of an Access kind can become a value of ours without loss.
bool convertible(int type, data::FieldKind kind);
// The shortest decimal that reads back as the same double.
QByteArray shortestText(double v);

// Why a converted value is one no payroll file holds, or nothing when it is ordinary: an amount
// that is not finite or whose magnitude is 1e12 or more, an employee serial (serial: u_sn) below 1,
// a date before 0100-01-01 (the first Access holds), a text with a character nobody types
// (a control character other than tab and line breaks, a private-use, unassigned or
// non-character code point). Such a value is what damage makes of one; it is kept only when asked.
std::optional<QString> unusualValue(const Value& value, data::FieldKind kind, bool serial);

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

    std::optional<QString> decode(QByteArrayView b);

    const QByteArray& name() const { return m_name; }

private:
    QByteArray m_name;
    iconv_t m_cd;
};

// Jet 4 text is decoded as Unicode, Jet 3 text in the code page.
class Converter {
public:
    Converter(int jetVersion, CodePage& codePage) : m_jet(jetVersion), m_codePage(codePage) {}

    // The text of a stored Text or Memo field; nullopt when its bytes are no text.
    std::optional<QString> text(QByteArrayView b);

    // One stored field to one value of ours. Throws Inexact when that cannot be exact.
    Value convert(const accessfile::Column& from, data::FieldKind to, bool null, QByteArrayView b);

private:
    std::optional<double> textNumber(QByteArrayView b);

    int m_jet;
    CodePage& m_codePage;
};

} // namespace dbtool::access
