// Payslip figures on a generated payroll database: the print request up to the preview
// showing page 1, beside the payslip query alone from the same run; writing a PDF; and a
// month of 1,000 payslips (its PDF against one payslip's, its page 1 against one request's).
#include "bench_registers.h"
#include "data/payroll/payrecord.h"
#include "data/store/connection.h"
#include "figures.h"
#include "report/paymonth.h"
#include "report/previewwindow.h"
#include "report/Repost1_p.h"
#include "tools/sample/dbmaker.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    // Offscreen unless told otherwise, so it runs without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    const QString file = dir.filePath(QStringLiteral("pexlyacc.mdb"));
    dbtool::createGenerated(file, 1000, 120, true);
    std::printf("database: 1000 employees x 120 months, %.1f MB\n", double(QFileInfo(file).size()) / 1e6);

    TRepost1 form;
    data::DataSet& query = *form.ADOQuery1;
    report::Report& rep = *form.QuickRep1;
    constexpr int kRuns = 21;
    // Serials spread over the file, so no run reads only what the one before it cached.
    auto serial = [](int run) { return QStringLiteral("%1").arg(1 + run * 5711 % 120000, 9, 10, QLatin1Char('0')); };

    // The pay record each run shows, as the payroll screen knows it: serial and rowid.
    std::vector<PayslipRecord> records;
    {
        data::DataSet rows(QStringLiteral("rows"), data::DataSet::Kind::Query);
        rows.setConnectionString(query.connectionString());
        for (int run = 0; run < kRuns; ++run) {
            rows.close();
            rows.setSql(QStringLiteral("SELECT rowid AS payrow FROM m_money WHERE m_sn=:sn"));
            rows.setParameter(QStringLiteral("sn"), serial(run));
            rows.open();
            records.push_back({serial(run), rows.isEmpty() ? 0 : rows.fieldByName(QStringLiteral("payrow"))->value().toLongLong(), 0});
        }
    }

    // The query alone: close, SQL, parameters, open, as the request does before the preview.
    std::vector<double> queryTimes;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer t;
        t.start();
        query.close();
        query.setSql(data::kPayslipSql);
        query.setParameter(QStringLiteral("usersn"), records[std::size_t(run)].serial);
        query.setParameter(QStringLiteral("payrow"), QString::number(records[std::size_t(run)].payRow));
        query.setParameter(QStringLiteral("userrow"), QStringLiteral(""));
        query.open();
        queryTimes.push_back(double(t.nsecsElapsed()) / 1e6);
        if (query.isEmpty())
            std::printf("warning: serial %s matched nothing\n", qPrintable(serial(run)));
    }

    // The whole request until page 1 has been painted in the preview.
    std::vector<double> requestTimes;
    QElapsedTimer clock;
    rep.onPreviewReady = [&](report::PreviewWindow& w) {
        if (!w.view()->isVisible())
            std::printf("warning: the page view is not visible\n");
        w.view()->repaint();
        requestTimes.push_back(double(clock.nsecsElapsed()) / 1e6);
        w.close();
    };
    for (int run = 0; run < kRuns; ++run) {
        clock.start();
        printPayslip(form, records[std::size_t(run)]);
    }
    rep.onPreviewReady = nullptr;

    // Writing the payslip of the last request to a PDF file, as printing to a file does.
    report::PageStore store;
    rep.generate(store);
    std::vector<double> pdfTimes;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer t;
        t.start();
        rep.writePdf(store.pages.front(), dir.filePath(QStringLiteral("payslip.pdf")));
        pdfTimes.push_back(double(t.nsecsElapsed()) / 1e6);
    }

    const qint64 pdfBytes = QFileInfo(dir.filePath(QStringLiteral("payslip.pdf"))).size();

    // A month of 1,000 payslips into one PDF, from the month's query to the file closed.
    const payslip::PayMonth month{2026, 1};
    std::vector<double> monthPdfTimes;
    qint64 monthBytes = 0;
    std::size_t monthPages = 0;
    for (int run = 0; run < 3; ++run) {
        const QString file = dir.filePath(QStringLiteral("month.pdf"));
        QElapsedTimer t;
        t.start();
        payslip::MonthPayslips source(rep, data::kConnectionString, month);
        const auto pages = source.all();
        rep.writePdf(pages, file);
        monthPdfTimes.push_back(double(t.nsecsElapsed()) / 1e6);
        monthPages = pages.size();
        monthBytes = QFileInfo(file).size();
    }

    // The month from the payslip's preview, until its page 1 has been painted.
    auto monthPageOne = [&] {
        QElapsedTimer t;
        t.start();
        payslip::previewMonth(rep, data::kConnectionString, month);
        report::PreviewWindow* w = rep.previews().back();
        w->view()->repaint();
        const double ms = double(t.nsecsElapsed()) / 1e6;
        if (w->currentPage() != 1)
            std::printf("warning: the month's page 1 is not shown\n");
        w->close();
        return ms;
    };
    std::vector<double> monthRequestTimes;
    for (int run = 0; run < kRuns; ++run)
        monthRequestTimes.push_back(monthPageOne());

    const double q = median(queryTimes), r = median(requestTimes), p = median(pdfTimes);
    const double perPage = median(monthPdfTimes) / double(std::max<std::size_t>(monthPages, 1));
    const double monthFirst = median(monthRequestTimes);
    std::printf("payslip query alone: %.2f ms; request to page 1 shown: %.1f ms (medians of %d; the first, "
                "with the fonts still to load: %.1f ms)\n",
                q, r, kRuns, requestTimes.front());
    line("print request to page 1 shown", r, " ms", "<= 200 ms");
    line("print request to page 1 shown / query alone", r / q, "", "<= 50");
    line("payslip PDF written", p, " ms", "<= 500 ms");
    std::printf("month %s: %zu pages into one PDF in %.0f ms (%.2f ms a page, %.1f kB a page); one payslip's PDF "
                "alone: %.1f ms, %.1f kB; the month's page 1 shown: %.2f ms (medians)\n",
                qPrintable(month.text()), monthPages, median(monthPdfTimes), perPage,
                double(monthBytes) / 1e3 / double(std::max<std::size_t>(monthPages, 1)), p, double(pdfBytes) / 1e3,
                monthFirst);
    line("month PDF, time a page / one payslip's PDF", perPage / p, "", "<= 0.25");
    line("month PDF, bytes a page / one payslip's PDF", double(monthBytes) / double(std::max<std::size_t>(monthPages, 1))
                                                            / double(pdfBytes), "", "<= 0.25");
    line("month request to page 1 shown / one payslip's request", monthFirst / r, "", "<= 2");

    benchRegisters(data::kConnectionString, dir.path(), median(monthPdfTimes) / double(std::max<std::size_t>(monthPages, 1)),
                   monthPageOne);
    return 0;
}
