// The register of a 1,000-record month into a PDF against the month's payslips; the year's
// summary of 12,000 pay records into an .xlsx against the same values into a CSV; the
// register's page 1 ready on screen against the month's page 1 in its preview.
#include "bench_registers.h"

#include "figures.h"
#include "payreports.h"
#include "tableexport.h"
#include "tablelayout.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <vector>

void benchRegisters(const QString& connection, const QString& folder, double payslipPageMs, double monthFirstMs)
{
    const QDate today = QDate::currentDate();
    auto ms = [](const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; };

    // The register, from the month's query to the PDF file closed.
    std::vector<double> registerTimes;
    std::size_t records = 0, pages = 0;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer t;
        t.start();
        const auto rows = reports::readPayRows(connection, 2026, 1);
        const auto table = reports::payRegister(rows, 2026, 1, today);
        reports::writePdf(table, QDir(folder).filePath(QStringLiteral("register.pdf")), QStringLiteral("register.pdf"));
        registerTimes.push_back(ms(t));
        records = rows.size();
        pages = reports::layOut(table).pages.size();
    }
    const double registerMs = median(registerTimes);
    std::printf("register 2026-01: %zu pay records on %zu pages in %.0f ms (%.2f ms a page, %.1f kB); one payslip page "
                "of the month: %.2f ms (medians)\n",
                records, pages, registerMs, registerMs / double(pages),
                double(QFileInfo(QDir(folder).filePath(QStringLiteral("register.pdf"))).size()) / 1e3, payslipPageMs);
    line("register PDF, time a page / one payslip page of the month", registerMs / double(pages) / payslipPageMs, "reported");
    line("register PDF, whole / 50 payslip pages", registerMs / (50 * payslipPageMs), "<= 2");

    // The year's summary: the same table into an .xlsx and into a CSV.
    const auto yearRows = reports::readPayRows(connection, 2026);
    const auto year = reports::yearSummary(yearRows, 2026, today);
    std::vector<double> xlsxTimes, csvTimes;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer t;
        t.start();
        reports::writeXlsx(year, QDir(folder).filePath(QStringLiteral("year.xlsx")), QStringLiteral("year.xlsx"));
        xlsxTimes.push_back(ms(t));
        t.start();
        reports::writeCsv(year, QDir(folder).filePath(QStringLiteral("year.csv")), QStringLiteral("year.csv"));
        csvTimes.push_back(ms(t));
    }
    std::printf("year 2026: %zu pay records, %zu employees; .xlsx %.1f ms (%.1f kB), CSV %.1f ms (%.1f kB) (medians)\n",
                yearRows.size(), year.parts.front().rows.size(), median(xlsxTimes),
                double(QFileInfo(QDir(folder).filePath(QStringLiteral("year.xlsx"))).size()) / 1e3, median(csvTimes),
                double(QFileInfo(QDir(folder).filePath(QStringLiteral("year.csv"))).size()) / 1e3);
    line("year summary .xlsx / the same values as CSV", median(xlsxTimes) / median(csvTimes), "<= 3");

    // The register's page 1 ready on screen: the month's query, the layout and page 1 painted
    // at screen resolution.
    std::vector<double> firstTimes;
    for (int run = 0; run < 11; ++run) {
        QElapsedTimer t;
        t.start();
        const auto table = reports::payRegister(reports::readPayRows(connection, 2026, 1), 2026, 1, today);
        const auto layout = reports::layOut(table);
        QImage image(qRound(reports::kPaperWidthMm / 25.4 * 96), qRound(reports::kPaperHeightMm / 25.4 * 96), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        reports::paintPage(p, table, layout, 0, 96);
        p.end();
        firstTimes.push_back(ms(t));
    }
    std::printf("register page 1 painted on screen: %.1f ms; the month's payslips page 1 in the preview: %.1f ms (medians)\n",
                median(firstTimes), monthFirstMs);
    line("register page 1 / the month's page 1", median(firstTimes) / monthFirstMs, "<= 2");
}
