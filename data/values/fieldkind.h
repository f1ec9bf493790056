#pragma once
// Field kinds: how a value of each kind is shown, read from typed text and stored.
// Conversions only: never touches a data set or the store. Shown and typed forms follow the
// default QLocale in force at the call; the stored forms never depend on it.
#include <QByteArrayView>
#include <QChar>
#include <QDateTime>
#include <optional>
#include <QString>
#include <QVariant>

namespace data {

enum class FieldKind { WideText, Double, Integer, DateTime, AutoInc };

// Names used in the binding messages ("Type mismatch ... expecting: Float actual: WideString").
QString kindName(FieldKind kind);

// General number format: at most 15 significant digits, no trailing zeros, no thousands
// separator, the locale's decimal separator; exponent form ("1E15", "5E-5") only for
// magnitudes >= 1E15 or non-zero below 0.0001. NAN, INF and -INF for values that are not finite.
QString formatDouble(double value);
// Strict reading of a typed number: the whole text, blanks around it aside, must be one
// number (optional sign, ASCII digits with at most one of the locale's decimal separators,
// optional exponent with "E" or "e"); nullopt for anything else, the empty text included, and
// for a value beyond the range of a double. A value too small for a double reads as 0.
std::optional<double> parseDouble(const QString& text);
// The same for a 32-bit integer: the whole text, blanks around it aside, an optional sign and
// ASCII digits; nullopt for anything else and for a value outside the 32-bit range.
std::optional<qint32> parseInteger(const QString& text);

// The date and time formats in force, from the default locale: the short date widened to
// four-digit years ("yyyy/M/d" under the C locale); the long time without a time zone name,
// or "HH:mm:ss" under the C locale and where the locale's format has a day period ("B").
QString shortDateFormat();
QString longTimeFormat();
// The short date, then a blank and the long time unless the time is midnight.
QString formatDateTime(const QDateTime& value);
// The whole text, blanks around it aside, as a date and time (the hour may have one digit),
// a date and "H:mm", or a date alone, in the formats above; held with the UTC spec, as stored
// values are. nullopt for anything else.
std::optional<QDateTime> parseDateTime(const QString& text);

// Stored form of a date/time: ISO 8601 text, "YYYY-MM-DD HH:MM:SS", so other SQLite tools can
// read it. Values are naive wall-clock times, held with the UTC spec so no time zone or DST
// shifts them.
QString toStoredDateTime(const QDateTime& value);
// Reads "YYYY-MM-DD", optionally followed by " HH:MM:SS" or "THH:MM:SS", when it is a valid
// date and time; nullopt for anything else (a time zone, a fraction of a second, other forms).
std::optional<QDateTime> fromStoredDateTime(const QString& text);
std::optional<QDateTime> fromStoredDateTime(QByteArrayView text);
// Whether stored text is a date/time, without building one (checked for every row read).
bool isStoredDateTime(QByteArrayView text);

// Display text of a value of the given kind; a null value shows as empty text.
QString displayText(FieldKind kind, const QVariant& value);

// Whether a bound edit box of this kind accepts the typed character: any for text and dates,
// none for an auto-increment field; sign and ASCII digits for integers, and for doubles also
// "E", "e" and the locale's decimal separator. The character is a code point, so one outside
// the Basic Multilingual Plane is judged whole; a lone surrogate is never a character.
bool acceptsChar(FieldKind kind, char32_t ch);
bool acceptsChar(FieldKind kind, QChar ch);

// Converts typed text into a value of the kind: text is cut to size characters (0: no limit);
// an empty text is null for numbers and dates. Throws DataError with the kind's message, which
// names the text (and, for numbers, the field's display name), when the text does not read
// as the kind; an auto-increment field refuses every text ("Field '%s' cannot be modified").
QVariant valueFromText(FieldKind kind, int size, const QString& text, const QString& displayName);

// The first count characters of a text (all of it when shorter); a character outside the
// Basic Multilingual Plane is one character, never cut in half.
QString firstCharacters(const QString& text, int count);

// Length of a text in Big5 bytes: one for ASCII, two for every other character; a character
// Big5 cannot encode (outside the Basic Multilingual Plane among them) counts as two as well.
int big5Length(const QString& text);
// The longest start of text, in whole characters, that takes at most bytes Big5 bytes.
QString big5Prefix(const QString& text, int bytes);

} // namespace data
