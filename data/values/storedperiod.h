#pragma once
// A period of whole calendar months as the stores compare stored dates (m_date) with it: two
// bounds in the stored date form (fieldkind.h), which SQLite compares as text and the server
// casts to its timestamps. Texts only: never touches a data set or the store.
#include <QString>

namespace data {

struct StoredPeriod {
    QString from;  // the first day at 00:00:00; a date on or after it is in
    QString until; // the first day after the period at 00:00:00; a date on or after it is out
};

// count months from month (1 to 12) of year (1 to 9999); count 1 or more. December's period
// ends at the next year's 1 January. A period ending after 9999, which four digits cannot
// write, ends at "9999-12-31T24:00:00": after every date of that year in SQLite's text order,
// written with a blank or a "T", and the midnight ending it for the server.
StoredPeriod storedMonths(int year, int month, int count = 1);

} // namespace data
