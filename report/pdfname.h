#pragma once
// The names payslip PDF files are suggested under, shared by the preview's "另存 PDF…", the
// PDF destination of printer setup and the command-line program. Names only: never touches
// a file.
#include <QDate>
#include <QString>

namespace report {

// The base name every payslip file starts with, and the job title in a print queue.
QString payslipTitle();

// "薪資明細表_2026-01_E001.pdf" for one pay record, "薪資明細表_2026-01.pdf" for a month
// (employeeNumber empty). A part that is unknown (a null month, an empty number) is left
// out; characters a file name cannot hold on Linux or Windows become "_", and the number
// loses blanks around it and dots and blanks at its end.
QString payslipPdfName(const QDate& month, const QString& employeeNumber = {});

} // namespace report
