#pragma once
// The payslip's page: A4, the band of its 149 elements as the design draws them, and whose
// payslip a page is. Shared by the payslip form, the month's payslips and quorvel-payslips, so
// a page looks the same wherever it is made. A design only: reads and writes nothing.
#include "report/reportengine.h"

namespace payslip {

// Gives report the payslip's design: A4 portrait with 10 mm margins, Arial 10 pt, the band of
// elements, the page caption (employee number, name, serial) and m_date as the key field.
void definePayslip(report::PageDesign& report);

} // namespace payslip
