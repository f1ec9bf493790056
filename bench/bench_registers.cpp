// The register of a 1,000-record month into a PDF against the month's payslips; the year's
// summary of 12,000 pay records into an .xlsx against the same values into a CSV plus
// deflating the workbook's own parts at zlib's default level (what any .xlsx writer must do at
// least); the register's page 1 in its preview against the month's page 1 in its own.
#include "bench_registers.h"

#include "figures.h"
#include "report/payreports.h"
#include "report/tableexport.h"
#include "report/tablelayout.h"
#include "report/tablepreview.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

quint32 le(const char* p, int bytes)
{
    quint32 v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | quint8(p[i]);
    return v;
}

// Every part of a zip file (an .xlsx), inflated: the bytes its writer deflated. Empty when the
// file is no zip this reader follows.
std::vector<QByteArray> zipParts(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray zip = f.readAll();
    const qsizetype end = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0 || end + 22 > zip.size())
        return {};
    std::vector<QByteArray> parts;
    qsizetype entry = qsizetype(le(zip.constData() + end + 16, 4));
    for (quint32 n = le(zip.constData() + end + 10, 2); n > 0; --n) {
        if (entry + 46 > zip.size() || std::memcmp(zip.constData() + entry, "PK\x01\x02", 4) != 0)
            return {};
        const char* e = zip.constData() + entry;
        const quint32 method = le(e + 10, 2), packed = le(e + 20, 4), size = le(e + 24, 4);
        const qsizetype local = qsizetype(le(e + 42, 4));
        entry += 46 + qsizetype(le(e + 28, 2) + le(e + 30, 2) + le(e + 32, 2));
        if (local + 30 > zip.size())
            return {};
        const char* l = zip.constData() + local;
        const qsizetype data = local + 30 + qsizetype(le(l + 26, 2) + le(l + 28, 2));
        if (data + qsizetype(packed) > zip.size())
            return {};
        QByteArray part(qsizetype(size), Qt::Uninitialized);
        if (method == 0) {
            part = zip.mid(data, qsizetype(packed));
        } else {
            z_stream z{};
            if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
                return {};
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.constData() + data));
            z.avail_in = packed;
            z.next_out = reinterpret_cast<Bytef*>(part.data());
            z.avail_out = size;
            const int rc = inflate(&z, Z_FINISH);
            inflateEnd(&z);
            if (rc != Z_STREAM_END)
                return {};
        }
        parts.push_back(std::move(part));
    }
    return parts;
}

// Deflating the parts at zlib's default level, as raw streams the way a zip holds them; the
// compressed bytes in total.
qint64 deflateParts(const std::vector<QByteArray>& parts)
{
    qint64 total = 0;
    std::vector<Bytef> out;
    for (const QByteArray& part : parts) {
        z_stream z{};
        if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return -1;
        out.resize(deflateBound(&z, uLong(part.size())));
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part.constData()));
        z.avail_in = uInt(part.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        const int rc = deflate(&z, Z_FINISH);
        total += qint64(z.total_out);
        deflateEnd(&z);
        if (rc != Z_STREAM_END)
            return -1;
    }
    return total;
}

} // namespace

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
    std::vector<double> xlsxTimes, csvTimes, deflateTimes;
    std::vector<QByteArray> parts;
    qint64 partBytes = 0, deflatedBytes = 0;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer t;
        t.start();
        reports::writeXlsx(year, QDir(folder).filePath(QStringLiteral("year.xlsx")), QStringLiteral("year.xlsx"));
        xlsxTimes.push_back(ms(t));
        t.start();
        reports::writeCsv(year, QDir(folder).filePath(QStringLiteral("year.csv")), QStringLiteral("year.csv"));
        csvTimes.push_back(ms(t));
        if (parts.empty()) {
            parts = zipParts(QDir(folder).filePath(QStringLiteral("year.xlsx")));
            for (const QByteArray& p : parts)
                partBytes += p.size();
        }
        t.start();
        deflatedBytes = deflateParts(parts);
        deflateTimes.push_back(ms(t));
    }
    if (parts.empty() || deflatedBytes < 0)
        std::printf("warning: the .xlsx's parts could not be read back\n");
    std::printf("year 2026: %zu pay records, %zu employees; .xlsx %.1f ms (%.1f kB), CSV %.1f ms (%.1f kB), deflating the "
                ".xlsx's %zu parts (%.1f kB) at zlib's default level %.1f ms (to %.1f kB) (medians)\n",
                yearRows.size(), year.parts.front().rows.size(), median(xlsxTimes),
                double(QFileInfo(QDir(folder).filePath(QStringLiteral("year.xlsx"))).size()) / 1e3, median(csvTimes),
                double(QFileInfo(QDir(folder).filePath(QStringLiteral("year.csv"))).size()) / 1e3, parts.size(),
                double(partBytes) / 1e3, median(deflateTimes), double(deflatedBytes) / 1e3);
    line("year summary .xlsx / the same values as CSV", median(xlsxTimes) / median(csvTimes), "reported");
    line("year summary .xlsx / (CSV + deflating its parts)", median(xlsxTimes) / (median(csvTimes) + median(deflateTimes)),
         "<= 2");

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
