#pragma once
// The agencies' yearly tables of the insurance schemes as Quorvel keeps them: each scheme's
// grades (insured amounts), rates and shares, with the date it takes effect and its source, read
// from the rates CSV (one file a year, assets/rates/). Figures are kept as exact integers so that
// a premium's half is never lost to binary fractions. Reads text only: never opens a file nor a
// store (premiumstore.h keeps the tables in a database).
#include <QDate>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace data {

// One line of a CSV file our tables and data are kept in: commas separate, a field in double
// quotes may hold commas and "" for a quote, each field trimmed. Empty when the quotes do not close.
std::optional<QStringList> splitCsvLine(const QString& line);

enum class Scheme { Labour, Occupational, Health, Pension };
inline constexpr Scheme kSchemes[] = {Scheme::Labour, Scheme::Occupational, Scheme::Health, Scheme::Pension};

// The word a CSV row names a scheme by ("labour", "occupational", "health", "pension").
QString schemeKey(Scheme scheme);
std::optional<Scheme> schemeFromKey(const QString& key);
// The scheme's name on screen: 勞保（含就保）, 職保, 健保, 勞退.
QString schemeName(Scheme scheme);

// Rates are millionths of the amount (11.5 % = 115000), shares hundredths of a percent
// (20 % = 2000), the health insurance's employer factor hundredths (1.56 = 156).
inline constexpr qint64 kRateUnit = 1000000;
inline constexpr qint64 kShareUnit = 10000;
inline constexpr qint64 kFactorUnit = 100;

struct SchemeTable {
    Scheme scheme = Scheme::Labour;
    QDate effective;
    QString source;               // the agency's order or table, its number and date
    qint64 rate = 0;              // ordinary (labour), premium (health), employer (pension), average (occupational)
    qint64 employmentRate = 0;    // labour: employment insurance
    qint64 voluntaryMax = 0;      // pension: the employee's voluntary rate at most
    qint64 employeeShare = 0;
    qint64 employerShare = 0;
    qint64 governmentShare = 0;
    qint64 employerFactor = kFactorUnit; // health: 1 + the average dependants
    int dependantsLimit = 0;      // health: dependants counted at most
    std::vector<qint64> grades;   // ascending, grade 1 first
    std::vector<qint64> partTimeGrades; // the lower grades open to part-time workers, ascending
};

// The rows of a rates CSV, a line each (blank lines and lines starting with # are skipped; the
// first other line is the heading scheme,effective,kind,key,value). kind is source, rate, share,
// factor, limit, grade (key its number) or parttime (key its number); rates and shares are
// percents. A file may hold several schemes and dates. Raises DataError naming the file's line
// for an unknown scheme or kind, a date that is not a date, a figure that is not one, a rate or
// share above 100 %, a grade missing from the numbers, grades out of order, a scheme without its
// source, rates or grades; nothing is returned then. what names the file in the message.
std::vector<SchemeTable> parseRatesCsv(const QByteArray& text, const QString& what);
// The same for rows already split: each the line it is named by and its five fields.
using RateRows = std::vector<std::pair<int, QStringList>>;
std::vector<SchemeTable> parseRateRows(const RateRows& rows, const QString& what);
// The same for a file; a file that cannot be read raises DataError naming it.
std::vector<SchemeTable> readRatesFile(const QString& path);

// The table of the scheme in force in the month (the latest taking effect on or before its first
// day); null when there is none.
const SchemeTable* tableInForce(const std::vector<SchemeTable>& tables, Scheme scheme, QDate month);

// The grade a monthly pay calls for: the lowest grade at or above it; above the top grade, the
// top. 0 for an empty table.
qint64 gradeFor(const std::vector<qint64>& grades, qint64 pay);
// Whether an amount is one of the table's grades, full-time or part-time.
bool isGrade(const SchemeTable& table, qint64 amount);

// A percent as the text a clerk writes it ("11.5", "0.21", "6") in the given unit per percent
// (kRateUnit / 100 for rates, kShareUnit / 100 for shares): empty when it is no number, negative,
// or finer than the unit.
std::optional<qint64> parsePercent(const QString& text, qint64 unitsPerPercent);
// A figure in the unit back as the percent text ("11.5").
QString percentText(qint64 value, qint64 unitsPerPercent);

} // namespace data
