// The register of a 1,000-record month into a PDF against the month's payslips; the year's
// summary of 12,000 pay records into an .xlsx against the same values into a CSV; the
// register's page 1 in its preview against the month's page 1 in its own.
#include "bench_registers.h"

#include "figures.h"
#include "payreports.h"
#include "tableexport.h"
#include "tablelayout.h"
#include "tablepreview.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdio>
#include <vector>

void benchRegisters(const QString& connection, const QString& folder, double payslipPageMs,
                    const std::function<double()>& monthPageOne)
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

    // The register from the payslip's preview, until its page 1 has been painted in its own;
    // and in a request of its own, until the month is counted and "共 M 頁" painted. Each run
    // beside the month's page 1, in turn before and after it: on a machine whose other work
    // comes and goes, a baseline taken minutes earlier is one under another load, and one taken
    // always first or always second follows different work.
    auto registerRequest = [&](bool counted) {
        QElapsedTimer t;
        t.start();
        reports::TablePreview* preview = reports::previewRegister(connection, 2026, 1);
        if (!preview) {
            std::printf("warning: no register preview\n");
            return 0.0;
        }
        preview->view()->repaint();
        if (counted) {
            if (!preview->finish())
                std::printf("warning: the register was not counted\n");
            preview->view()->repaint();
        }
        const double took = ms(t);
        preview->close();
        // Gone, as the event loop would have it, before the next request.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return took;
    };
    auto month = [&] {
        const double took = monthPageOne();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return took;
    };
    std::vector<double> firstTimes, countedTimes, monthTimes, ratios;
    for (int run = 0; run < 21; ++run) {
        if (run % 2 == 0) {
            monthTimes.push_back(month());
            firstTimes.push_back(registerRequest(false));
        } else {
            firstTimes.push_back(registerRequest(false));
            monthTimes.push_back(month());
        }
        ratios.push_back(firstTimes.back() / monthTimes.back());
        countedTimes.push_back(registerRequest(true));
    }
    std::printf("register request to page 1 shown: %.1f ms, to every page counted: %.1f ms; the month's payslips page 1 "
                "in the preview beside each: %.1f ms (medians of %zu)\n",
                median(firstTimes), median(countedTimes), median(monthTimes), firstTimes.size());
    line("register request to page 1 shown / the month's page 1", median(ratios), "<= 2");
}
