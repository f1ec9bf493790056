#pragma once
// The pay record as the payroll screen, the payslip, the month's payslips and quorvel-payslips
// all read it: fields declared by column name with the kinds and sizes of the table
// definitions, the one hook that fills the seven totals, and the payslip's query. Declarations
// only: never opens a data set nor reads a file.
#include "data/dataset/dataset.h"
#include "data/payroll/paytotals.h"

#include <QString>

#include <initializer_list>

namespace data {

// Declares one field for a column of t_user or m_money; an unknown name is a design fault
// (std::logic_error).
Field* declareColumn(DataSet& dataSet, const char* column);
void declareColumns(DataSet& dataSet, std::initializer_list<const char*> columns);
// The t_user columns in table order.
void declareUserColumns(DataSet& dataSet);
// m_i1, m_u1, ... m_i9, m_u9, then m_di1, m_du1, ... m_di7, m_du7.
void declareAmountColumns(DataSet& dataSet);

// The pay total fields of a data set that declares every amount and the seven totals as
// calculated fields; a missing field, or a total that is not calculated, is a design fault
// (std::logic_error).
PayFields payFieldsOf(const DataSet& dataSet);
// Makes the data set fill the seven totals of its current row by computePayTotals (its
// onCalcFields); the fields must be declared as payFieldsOf needs them.
void installPayTotals(DataSet& dataSet);

// The SQL of the payslip query. The serial is bound to the text parameter usersn; payrow, the
// rowid of the pay record shown, tells it apart from others holding the same serial. Both bound
// as text. Where several employees hold the record's number, the first stored (lowest u_sn)
// comes first and prints, the same rule as the month's pages.
extern const QString kPayslipSql;
// Declares the payslip query's fields on a data set, in the query's order (the seven totals,
// the t_user and the m_money columns), and installs the totals.
void declarePayslipFields(DataSet& dataSet);

} // namespace data
