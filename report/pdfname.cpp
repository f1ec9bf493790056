#include "report/pdfname.h"

#include <QStringList>

namespace report {

namespace {

// Employee numbers are typed freely: whatever a folder could not hold becomes "_".
QString fileNamePart(const QString& text)
{
    QString out;
    for (const QChar c : text.trimmed())
        out += c.unicode() < 0x20 || QStringLiteral("/\\:*?\"<>|").contains(c) ? QLatin1Char('_') : c;
    // A name may not end in a dot or a blank on Windows, nor be "." or "..".
    while (out.endsWith(QLatin1Char('.')) || out.endsWith(QLatin1Char(' ')))
        out.chop(1);
    return out;
}

} // namespace

QString payslipTitle()
{
    return QStringLiteral("薪資明細表");
}

QString payslipPdfName(const QDate& month, const QString& employeeNumber)
{
    QStringList parts{payslipTitle()};
    if (month.isValid())
        parts << month.toString(QStringLiteral("yyyy-MM"));
    const QString number = fileNamePart(employeeNumber);
    if (!number.isEmpty())
        parts << number;
    return parts.join(QLatin1Char('_')) + QStringLiteral(".pdf");
}

} // namespace report
