#include "data/payroll/premiums.h"
#include "data/values/errors.h"

#include <algorithm>

namespace data {
namespace {

__extension__ using Wide = __int128; // amount × rate × share × factor overflows 64 bits

// n / d rounded half up, for n >= 0 and d > 0.
qint64 roundHalfUp(Wide n, Wide d) { return qint64((2 * n + d) / (2 * d)); }

const SchemeTable& needTable(const SchemeTable* table, Scheme scheme)
{
    if (!table)
        throw DataError(QStringLiteral("這個月份沒有施行中的%1費率表：請先匯入該年度的費率表").arg(schemeName(scheme)));
    return *table;
}

// The amount a premium is computed on: the declared amount, but not above the table's top grade
// (the labour insurance's top is lower than the occupational insurance's that shares the amount).
qint64 capped(qint64 amount, const SchemeTable& table)
{
    return table.grades.empty() ? amount : std::min(amount, table.grades.back());
}

} // namespace

MonthPresence presenceInMonth(QDate month, QDate joined, QDate left)
{
    const QDate first(month.year(), month.month(), 1);
    const QDate last = first.addDays(first.daysInMonth() - 1);
    if ((joined.isValid() && joined > last) || (left.isValid() && left < first))
        return {0, false};
    int from = 1;
    int to = 30;
    if (joined.isValid() && joined >= first)
        from = std::min(joined.day(), 30);
    if (left.isValid() && left < last)
        to = std::min(left.day(), 30);
    return {std::max(0, to - from + 1), !left.isValid() || left >= last};
}

TablesInForce tablesInForce(const std::vector<SchemeTable>& tables, QDate month)
{
    return {tableInForce(tables, Scheme::Labour, month), tableInForce(tables, Scheme::Occupational, month),
            tableInForce(tables, Scheme::Health, month), tableInForce(tables, Scheme::Pension, month)};
}

qint64 premiumPart(qint64 amount, qint64 rate, qint64 share, int days)
{
    return roundHalfUp(Wide(amount) * rate * share * days, Wide(kRateUnit) * kShareUnit * 30);
}

Premiums computePremiums(const InsuredData& insured, const TablesInForce& tables, qint64 occupationalRate,
                         MonthPresence presence)
{
    Premiums p;
    const int days = presence.days;
    if (insured.labour || insured.employment) {
        const SchemeTable& t = needTable(tables.labour, Scheme::Labour);
        const qint64 amount = capped(insured.labourSalary, t);
        if (insured.labour) {
            p.labourEmployee += premiumPart(amount, t.rate, t.employeeShare, days);
            p.labourEmployer += premiumPart(amount, t.rate, t.employerShare, days);
        }
        if (insured.employment) {
            p.employmentEmployee = premiumPart(amount, t.employmentRate, t.employeeShare, days);
            p.labourEmployee += p.employmentEmployee;
            p.labourEmployer += premiumPart(amount, t.employmentRate, t.employerShare, days);
        }
    }
    if (insured.occupational) {
        const SchemeTable& t = needTable(tables.occupational, Scheme::Occupational);
        if (occupationalRate < 0 || occupationalRate > kRateUnit)
            throw DataError(QStringLiteral("職保費率 %1% 不在 0 至 100% 之間").arg(percentText(occupationalRate, kRateUnit / 100)));
        p.occupationalEmployer = premiumPart(capped(insured.labourSalary, t), occupationalRate, t.employerShare, days);
    }
    if (insured.health) {
        const SchemeTable& t = needTable(tables.health, Scheme::Health);
        if (insured.dependants < 0)
            throw DataError(QStringLiteral("眷屬人數 %1 不能小於 0").arg(insured.dependants));
        if (presence.healthCharged) {
            const qint64 amount = capped(insured.healthAmount, t);
            const qint64 persons = 1 + std::min(insured.dependants, t.dependantsLimit);
            p.healthEmployee = premiumPart(amount, t.rate, t.employeeShare) * persons;
            p.healthEmployer = roundHalfUp(Wide(amount) * t.rate * t.employerShare * t.employerFactor,
                                           Wide(kRateUnit) * kShareUnit * kFactorUnit);
        }
    }
    if (insured.pension) {
        const SchemeTable& t = needTable(tables.pension, Scheme::Pension);
        if (insured.voluntaryRate < 0 || insured.voluntaryRate * (kRateUnit / kShareUnit) > t.voluntaryMax)
            throw DataError(QStringLiteral("勞退自提率 %1% 不在 0 至 %2% 之間")
                                .arg(percentText(insured.voluntaryRate, kShareUnit / 100),
                                     percentText(t.voluntaryMax, kRateUnit / 100)));
        const qint64 wage = capped(insured.pensionWage, t);
        p.pensionEmployer = premiumPart(wage, t.rate, kShareUnit, days);
        p.pensionVoluntary = premiumPart(wage, insured.voluntaryRate * (kRateUnit / kShareUnit), kShareUnit, days);
    }
    return p;
}

} // namespace data
