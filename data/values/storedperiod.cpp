#include "data/values/storedperiod.h"

#include "data/values/fieldkind.h"

#include <QDate>

namespace data {

namespace {

QString storedMidnight(const QDate& day)
{
    return toStoredDateTime(QDateTime(day, QTime(0, 0), Qt::UTC));
}

} // namespace

StoredPeriod storedMonths(int year, int month, int count)
{
    const QDate first(year, month, 1);
    const QDate after = first.addMonths(count);
    return {storedMidnight(first),
            after.year() > 9999 ? QStringLiteral("9999-12-31T24:00:00") : storedMidnight(after)};
}

} // namespace data
