#pragma once
// The payslip report form (Repost1): never shown itself; it holds the payslip query
// (payrecord.h), which each print request closes, gives its SQL and opens again, and the
// report that prints the query's current row on one A4 page (payslipdesign.h), with the
// month's payslips a button away in its preview. Reads only: never writes to the database.
#include "controls/form.h"
#include "data/dataset/dataset.h"
#include "report/report.h"

#include <memory>

class TRepost1 : public controls::Form {
    Q_OBJECT
public:
    TRepost1();
    ~TRepost1() override;

    std::unique_ptr<data::DataSet> ADOQuery1;
    std::unique_ptr<report::Report> QuickRep1;
    report::Band* QRBand3 = nullptr;

private:
    void buildData();
    void buildReport();
};

extern TRepost1* Repost1;

// The pay record the payroll screen shows.
struct PayslipRecord {
    QString serial;          // as the serial box shows it
    qint64 payRow = 0;       // its rowid; 0 when no stored pay record is shown (a blank payslip)
    // The employee shown (u_sn); 0 when none. It does not choose whose name prints: where it is
    // not the employee printed, the preview says so.
    qint64 employeeRow = 0;
};

// The print request of the payroll screen's print button: runs the payslip query for the
// pay record shown and previews the payslip until its window closes; no stored pay record
// gives a blank payslip. Throws what opening the query throws (the data layer's errors).
void printPayslip(TRepost1& form, const PayslipRecord& record);

namespace payslip {

struct PayMonth;

// From the preview: the month's payslips in a preview of their own, page 1 as soon as it
// exists; a month without records says so in the error box. Throws what reading page 1 throws.
void previewMonth(report::Report& report, const QString& connectionString, PayMonth month);

} // namespace payslip
