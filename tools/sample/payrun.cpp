#include "tools/sample/payrun.h"

#include <QDate>

#include <algorithm>
#include <cmath>

namespace dbtool {

double roundTo(double value, double step) { return std::round(value / step) * step; }

namespace {

// Monday to Friday in a month are working days; the rest are public rest days.
struct MonthDays {
    int work = 0, rest = 0;
};
MonthDays monthDays(int year, int month)
{
    const QDate first(year, month, 1);
    MonthDays days;
    for (int d = 0; d < first.daysInMonth(); ++d)
        (first.addDays(d).dayOfWeek() <= 5 ? days.work : days.rest)++;
    return days;
}

} // namespace

// One month's pay of an employee. approved is what the rules give; actual differs where
// attendance, real overtime or an advance make it differ, as on a real pay run.
PayRecord payFor(const Employee& e, int year, int month, Rng& rng, bool sparse)
{
    PayRecord r;
    r.date = storedDate(year, month, 1);
    r.number = e.number;
    const MonthDays days = monthDays(year, month);
    r.absentDays = rng.chance(15) ? rng.range(1, 2) : 0;
    r.workDays = days.work - r.absentDays;
    r.restDays = days.rest;

    const double base = e.baseSalary;
    const double hourly = base / 240;
    const double overtime = roundTo(hourly * (e.overtime1 * 1.34 + e.overtime2 * 1.67 + e.overtime3 * 2.0), 1);
    const double bonus = month % 3 == 0 ? roundTo(base * rng.range(5, 30) / 100.0, 100) : 0;
    const double suggestion = rng.chance(8) ? rng.range(1, 4) * 500.0 : 0;
    const double other = month == 2 || month == 6 ? 2000 : (rng.chance(10) ? rng.range(1, 6) * 100.0 : 0);
    const std::array<double, 9> approved = {
        base, overtime, e.positionAllowance, e.professionalAllowance, 1000, bonus, suggestion, 2400, other,
    };
    for (int n = 0; n < 9; ++n) {
        r.amounts[std::size_t(I1 + n)] = approved[std::size_t(n)];
        r.amounts[std::size_t(U1 + n)] = approved[std::size_t(n)];
    }
    // Overtime is paid for the hours really worked, which wander around the approved ones.
    if (overtime > 0)
        r.amounts[U1 + 1] = std::max(0.0, overtime + rng.range(-8, 8) * roundTo(hourly * 1.34, 1));
    if (r.absentDays > 0)
        r.amounts[U1 + 4] = 0.0;

    const double advance = rng.chance(6) ? rng.range(2, 10) * 1000.0 : 0;
    const std::array<double, 7> deductions = {
        roundTo(base * 0.023, 1),                      // labour insurance, employee share
        roundTo(base * 0.0155 * (1 + e.dependants), 1), // health insurance with dependants
        advance,
        roundTo(base * 0.005, 1),                // welfare fund
        month == 1 ? 600.0 : 0.0,                // uniform, once a year
        roundTo(base / 30 * r.absentDays, 1),    // unpaid days
        rng.chance(20) ? 150.0 : 0.0,            // group insurance and the like
    };
    for (int n = 0; n < 7; ++n) {
        r.amounts[std::size_t(DI1 + n)] = deductions[std::size_t(n)];
        r.amounts[std::size_t(DU1 + n)] = deductions[std::size_t(n)];
    }
    // Remarks explain what differs from an ordinary month, as a clerk would write them.
    const bool repaidInTwo = advance > 0 && rng.chance(40);
    if (repaidInTwo)
        r.amounts[DU1 + 2] = advance / 2;
    if (r.absentDays > 0 && rng.chance(60))
        r.note = r.absentDays == 1 ? "事假一天，未發全勤津貼" : "病假二天，依規定扣薪";
    else if (advance > 0)
        r.note = QStringLiteral("借支 %1 元，%2").arg(advance).arg(repaidInTwo ? QStringLiteral("分兩期扣還") : QStringLiteral("本月扣還")).toUtf8();
    else if (suggestion > 0)
        r.note = "提案獲採用，發給提案獎金";
    else if (month == 2)
        r.note = "含春節禮金";
    else if (month == 6)
        r.note = "含端午節禮金";
    else if (r.amounts[U1 + 1] != r.amounts[I1 + 1] && rng.chance(sparse ? 15 : 5))
        r.note = "加班費依實際時數核發";

    // A clerk leaves the odd box empty rather than typing 0.
    if (sparse && rng.chance(15)) {
        static constexpr std::array<int, 6> kOptional = {I1 + 6, U1 + 6, I1 + 8, U1 + 8, DI1 + 6, DU1 + 6};
        for (int i : kOptional)
            if (r.amounts[std::size_t(i)] == 0.0 && rng.chance(50))
                r.amounts[std::size_t(i)] = std::nullopt;
    }
    return r;
}

} // namespace dbtool
