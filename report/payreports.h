#pragma once
// The month's payroll register and the year's summary by employee, built from the stored pay
// records as report tables (reporttable.h). Each pay record's totals come from
// data::computePayTotals, the rule of the payroll screen and the payslip; sums over records
// are held in extended precision and rounded to double once. Reads only; never changes the
// database, and needs no screen.
#include "report/reporttable.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

namespace reports {

// One stored pay record as the reports use it.
struct PayRow {
    QString number;     // m_number
    bool numberNull = false; // a null m_number, kept apart from an empty one
    QString name;       // u_name of the first employee with that number; empty when none has it
    int holders = 0;    // employees holding the number: 0 for none, 2 or more for a shared one
    QStringList holderNames; // where shared: every holder's name, the first stored (the one shown) first
    QString serial;     // m_sn
    int month = 0;      // of m_date, 1 to 12
    std::array<std::optional<double>, 9> payable;    // m_u1..m_u9; nullopt for a null amount
    std::array<std::optional<double>, 7> deductions; // m_du1..m_du7
    double payableTotal = 0;    // m_u10
    double deductionTotal = 0;  // m_du8
    double net = 0;             // m_km
};

// The pay records whose m_date falls in the month (1 to 12), or in the whole year when month
// is 0, ordered as the month's payslips: employee number, then serial, then as stored. Pay
// records whose employee number no employee has are read with an empty name, never left out.
// Throws data::DataError when the file cannot be read or holds a value its column cannot.
std::vector<PayRow> readPayRows(const QString& connectionString, int year, int month = 0);
// The month's first pay records in that order, at most rows of them, found without reading
// the whole month: page 1 of the register's preview, before the month is counted.
std::vector<PayRow> readFirstPayRows(const QString& connectionString, int year, int month, int rows);

// The heads of the nine payable items and the seven deductions, in column order: the titles of
// m_u1…m_u9 and m_du1…m_du7 (data/payroll/captions.h).
const std::array<QString, 9>& payableTitles();
const std::array<QString, 7>& deductionTitles();

// 薪資明細總表: one row per pay record, the totals row last. printedOn: the date it is made.
// Both reports throw data::DataError naming the pay record when an amount they show (a
// record's total, a sum) is beyond what a double holds, and note the records listed without
// an employee and the numbers several employees hold (ReportTable's notes).
ReportTable payRegister(const std::vector<PayRow>& rows, int year, int month, const QDate& printedOn);
// 年度薪資彙總: per employee number the records counted and every item summed, a totals row;
// then a second part with each employee's net by month. A null number and an empty one are
// two rows.
ReportTable yearSummary(const std::vector<PayRow>& rows, int year, const QDate& printedOn);

// The notes as lines for the user: one naming the records without an employee, one naming
// the shared numbers and whose name shows; namedAtMost: how many records the first names
// before it only counts the rest.
QStringList tableNotes(const ReportTable& table, int namedAtMost = -1);

// "薪資明細總表_2026-01" and "年度薪資彙總_2026": file names without their extension.
QString registerFileBase(int year, int month);
QString yearFileBase(int year);

} // namespace reports
