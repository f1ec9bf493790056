#pragma once
// For the server copy's own files (servercopy*.cpp) only: the server types a copy carries, the
// date arithmetic of COPY's binary format and the failure wording they share. Not part of the
// data layer's API.
#include "data/transfer/servercopy.h"

#include <QByteArray>
#include <QString>
#include <libpq-fe.h>
#include <memory>

namespace data::pgcopy {

// pg_type oids of the types a copy carries.
enum : unsigned {
    kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kFloat4 = 700, kFloat8 = 701,
    kBpchar = 1042, kVarchar = 1043, kDate = 1082, kTimestamp = 1114,
};
constexpr qint64 kJulian2000 = 2451545; // PostgreSQL counts days and microseconds from 2000-01-01
constexpr qint64 kDayUs = 86400LL * 1000000;

[[noreturn]] inline void fail(const QString& message)
{
    throw StoreError(message);
}

struct ResultOwner {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultOwner>;

// The first line of a libpq message, without its severity.
QString firstLine(const char* text);

// A time as microseconds from 2000-01-01 in the SQLite file's text; *ok false when it is out of
// the years 1 to 9999 or has a part of a second.
QByteArray storedFromMicros(qint64 us, bool* ok);
bool isTextType(unsigned type);

} // namespace data::pgcopy
