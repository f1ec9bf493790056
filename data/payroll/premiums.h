#pragma once
// The month's insurance premiums of one employee from their insured amounts and the tables in
// force, as the agencies compute them: whole New Taiwan dollars, halves rounded up, each part
// rounded on its own (labour insurance's ordinary and employment parts, then added). Pure
// functions: nothing is read or stored here, and the declared amounts are never changed.
#include "data/payroll/ratetables.h"

#include <QDate>

namespace data {

// One employee's insurance data in force for a month. Amounts are whole dollars; a scheme that
// does not apply to the employee (an owner, a foreign worker without pension) is off.
struct InsuredData {
    bool labour = false;        // 勞保, ordinary part
    bool employment = false;    // 就保, with labour insurance
    bool occupational = false;  // 職保, paid by the employer alone
    qint64 labourSalary = 0;    // 勞保投保薪資 as declared; 職保 uses it up to its own top grade
    bool health = false;        // 健保
    qint64 healthAmount = 0;    // 健保投保金額
    int dependants = 0;         // 眷屬人數 insured with the employee
    bool pension = false;       // 勞退
    qint64 pensionWage = 0;     // 勞退提繳工資
    qint64 voluntaryRate = 0;   // 自提, hundredths of a percent (6 % = 600), 0 to 600
};

// How much of the month the employee was insured. Labour, occupational insurance and pension
// count the days of a 30-day month from the day joined to the day left, both included (joined
// on the 31st: 1 day; left on the month's last day: to the 30th); health insurance charges the
// whole month when the employee is insured on its last day, else nothing.
struct MonthPresence {
    int days = 30;
    bool healthCharged = true;
};
// joined and left are the dates the employee joined and left, null when outside the month (or
// unknown). A month the employee was not insured at all gives 0 days and no health charge.
MonthPresence presenceInMonth(QDate month, QDate joined, QDate left);

// The tables in force for the month, a pointer each (null: none in force).
struct TablesInForce {
    const SchemeTable* labour = nullptr;
    const SchemeTable* occupational = nullptr;
    const SchemeTable* health = nullptr;
    const SchemeTable* pension = nullptr;
};
TablesInForce tablesInForce(const std::vector<SchemeTable>& tables, QDate month);

struct Premiums {
    // The employee's shares: 勞保費 is labourEmployee (its employment part also apart), 健保費
    // healthEmployee (with the dependants), 勞退自提 pensionVoluntary.
    qint64 labourEmployee = 0;
    qint64 employmentEmployee = 0;
    qint64 healthEmployee = 0;
    qint64 pensionVoluntary = 0;
    // The employer's shares, never deductions.
    qint64 labourEmployer = 0;      // ordinary and employment, each rounded
    qint64 occupationalEmployer = 0;
    qint64 healthEmployer = 0;      // with the average dependants factor
    qint64 pensionEmployer = 0;
    qint64 employeeTotal() const { return labourEmployee + healthEmployee + pensionVoluntary; }
    qint64 employerTotal() const { return labourEmployer + occupationalEmployer + healthEmployer + pensionEmployer; }
};

// amount × rate × share × days / 30, rounded half up; rate in kRateUnit, share in kShareUnit.
qint64 premiumPart(qint64 amount, qint64 rate, qint64 share, int days = 30);

// The premiums. occupationalRate is the company's own rate in kRateUnit (its industry's rate).
// Raises DataError naming the scheme when a scheme that applies has no table in force, and for
// dependants below 0 or a voluntary rate outside 0 to the table's maximum.
Premiums computePremiums(const InsuredData& insured, const TablesInForce& tables, qint64 occupationalRate,
                         MonthPresence presence = {});

} // namespace data
