#pragma once
// The premiums' data in a database: the year's tables (q_rates, a row a figure as the rates CSV
// has it) and each employee's insurance data dated from a month (q_insured), both tables of ours
// beside t_user and m_money (columns in tables.h), made at first use as q_changes is and on a
// server by its schema. Every row written or removed here goes into the record of changes in the
// same transaction. A refused file leaves the database as it was.
#include "data/payroll/premiums.h"
#include "data/store/store.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace data {

inline constexpr const char* kRatesTable = "q_rates";
inline constexpr const char* kInsuredTable = "q_insured";

// Where the shipped tables are: share/quorvel/rates beside the program's bin/ (the build folder
// and /usr alike), else /usr/share/quorvel/rates.
QString shippedRatesFolder();

// The tables in the database. At first use (no table, or an empty one) the shipped CSVs of the
// folder are loaded first, every file or none, and recorded; a store opened read-only gets the
// shipped tables without their being stored. Raises DataError for a shipped file that is wrong
// and StoreError for the store's failures.
std::vector<SchemeTable> loadRates(StoreConnection& store, const QString& shippedFolder = shippedRatesFolder());

// Loads a rates CSV into the database (the shipped ones first, at first use): a scheme and date
// it holds replaces the rows of the same scheme and date there, the rest stays. One transaction:
// a wrong file (parseRatesCsv) changes nothing. Returns a line per scheme and date: added or
// replaced, with its source.
QStringList importRates(StoreConnection& store, const QString& csvPath, const QString& shippedFolder = shippedRatesFolder());

// One employee's insurance data from a month on.
struct InsuredRecord {
    qint64 key = 0;     // i_sn
    QString number;     // the employee's number, u_number
    QDate from;         // the first day of the month it applies from
    InsuredData data;
};

// Every row, by employee number and month; none for a database without the table.
std::vector<InsuredRecord> readInsured(StoreConnection& store);
// The employee's data in force in the month: the latest from that month or before; null if none.
const InsuredRecord* insuredInForce(const std::vector<InsuredRecord>& records, const QString& number, QDate month);

// The premiums of every employee with insurance data in force in the month, by employee number,
// for the whole month (a joiner's or leaver's part month is the caller's: presenceInMonth).
// Raises DataError naming the employee for a scheme with no table in force.
std::vector<std::pair<QString, Premiums>> premiumsForMonth(const std::vector<SchemeTable>& tables,
                                                           const std::vector<InsuredRecord>& records, QDate month,
                                                           qint64 occupationalRate);

// The heading of the insurance data CSV, import and export alike.
QString insuredCsvHeading();
// Loads the staff's insurance data from a CSV (insuredCsvHeading, a row an employee and month:
// 是/否 for each scheme, whole dollars, the voluntary rate in percent): a row for an employee and
// month already there replaces it, the others are added. Refused whole, naming the line and the
// employee: an employee number not in t_user, a month that is not one, an amount that is no
// grade of the table in force that month, a month with no table in force, dependants below 0, a
// voluntary rate outside 0 to 6 %, the same employee and month twice. Returns a summary line.
QString importInsured(StoreConnection& store, const QString& csvPath, const QString& shippedFolder = shippedRatesFolder());
// Every row as that CSV (UTF-8), by employee and month.
QByteArray insuredCsv(StoreConnection& store);

} // namespace data
