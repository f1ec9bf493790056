#pragma once
// The payslip report form (Repost1): never shown itself; it holds the payslip query,
// which each print request closes, gives its SQL and opens again, and the report that
// prints the query's current row on one A4 page. Reads only: never writes to the database.
#include "dataset.h"
#include "form.h"
#include "paytotals.h"
#include "reportengine.h"

#include <memory>

class TRepost1 : public controls::Form {
    Q_OBJECT
public:
    TRepost1();
    ~TRepost1() override;

    std::unique_ptr<data::DataSet> ADOQuery1;
    std::unique_ptr<report::Report> QuickRep1;
    report::Band* QRBand3 = nullptr;

    void ADOQuery1CalcFields(data::DataSet& DataSet);

private:
    void buildData();
    void buildReport();

    data::PayFields m_payFields;
};

extern TRepost1* Repost1;

// The SQL of the payslip query. The serial is bound to the text parameter usersn; payrow,
// the rowid of the pay record shown, tells it apart from others holding the same serial.
// Both bound as text. Where several employees hold the record's number, the first stored
// (lowest u_sn) comes first and prints, the same rule as the month's pages.
extern const QString kPayslipSql;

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

// The payslip's design, shared by the form and the command-line program: A4, the band of
// 149 elements, and the page caption (employee number, name, serial).
void definePayslip(report::Report& report);
// Declares the payslip query's fields on a data set: the seven totals, the t_user and the
// m_money columns, in the query's order.
void declarePayslipFields(data::DataSet& dataSet);
