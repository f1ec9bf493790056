// quorvel-reports: the month's payroll register and the year's summary by employee without a
// screen, as PDF, Excel or CSV files or a print job. The pages are those the application
// shows; the program links the report and data layers only, never a widget.
#include "data/files/publishfile.h"
#include "quorvel_version.h"
#include "report/cupsprint.h"
#include "report/paymonth.h"
#include "report/payreports.h"
#include "report/tableexport.h"
#include "report/tablelayout.h"
#include "tools/pages/pageprogram.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

using pageprogram::fail;
using pageprogram::shown;
using pageprogram::usageError;

const char* const kUsage =
    "用法：quorvel-reports 資料庫檔案 register --month YYYY-MM 輸出…\n"
    "      quorvel-reports 資料庫檔案 year --year YYYY 輸出…\n"
    "\n"
    "register  薪資明細總表：一個月份每一筆薪資紀錄一列（依員工編號、序號排列），\n"
    "          九項應支、七項應扣的實支金額與合計、實支金額，最後一列為總計。\n"
    "year      年度薪資彙總：一年中每位有薪資紀錄的員工一列（筆數、各項全年合計），\n"
    "          總計一列；再列出每位員工每月的實支金額。\n"
    "\n"
    "輸出（至少一項，可以並用）：\n"
    "  --pdf 檔案         寫成 PDF 檔（A4 橫向）\n"
    "  --xlsx 檔案        寫成 Excel 活頁簿（.xlsx）\n"
    "  --csv 檔案         寫成 CSV 檔（UTF-8，含位元組順序記號）\n"
    "  --printer 印表機   經由 CUPS 送到這台印表機（A4 橫向）\n"
    "\n"
    "選項：\n"
    "  --month YYYY-MM    register 的月份，例如 2026-01（依薪資紀錄的日期 m_date）\n"
    "  --year YYYY        year 的年度，例如 2026\n"
    "  --force            要寫的檔案已存在時覆寫\n"
    "  -h, --help         顯示這段說明\n"
    "  --version          顯示版本\n"
    "\n"
    "檔案先寫成同一資料夾的暫存檔，全部完成後才改名為正式檔名；任何錯誤或中斷都不會\n"
    "留下不完整的檔案。錯誤時在標準錯誤輸出一行說明，結束代碼不為 0（用法錯誤為 2）。\n";

struct Options {
    QString database;
    QString kind; // "register" or "year"
    QString monthText, yearText;
    QString pdf, xlsx, csv, printer;
    bool force = false;
};

Options parse(const QStringList& args)
{
    Options o;
    const QStringList positional = pageprogram::parseOptions("quorvel-reports", args,
                                                             {{"--month", &o.monthText},
                                                              {"--year", &o.yearText},
                                                              {"--pdf", &o.pdf},
                                                              {"--xlsx", &o.xlsx},
                                                              {"--csv", &o.csv},
                                                              {"--printer", &o.printer},
                                                              {"--force", nullptr, &o.force}});
    if (positional.isEmpty() || positional.front().isEmpty())
        usageError(QStringLiteral("缺少資料庫檔案名稱；請執行 quorvel-reports --help"));
    o.database = positional.front();
    if (positional.size() < 2)
        usageError(QStringLiteral("缺少報表種類：register（薪資明細總表）或 year（年度薪資彙總）"));
    o.kind = positional[1];
    if (o.kind != QLatin1String("register") && o.kind != QLatin1String("year"))
        usageError(QStringLiteral("不認得的報表種類「%1」：請用 register 或 year").arg(o.kind));
    if (positional.size() > 2)
        usageError(QStringLiteral("多餘的參數「%1」").arg(positional[2]));
    const bool isRegister = o.kind == QLatin1String("register");
    if (isRegister && o.monthText.isNull())
        usageError(QStringLiteral("register 需要 --month（例如 --month 2026-01）"));
    if (!isRegister && o.yearText.isNull())
        usageError(QStringLiteral("year 需要 --year（例如 --year 2026）"));
    if (isRegister && !o.yearText.isNull())
        usageError(QStringLiteral("register 不用 --year，請用 --month"));
    if (!isRegister && !o.monthText.isNull())
        usageError(QStringLiteral("year 不用 --month，請用 --year"));
    if (o.pdf.isNull() && o.xlsx.isNull() && o.csv.isNull() && o.printer.isNull())
        usageError(QStringLiteral("沒有指定輸出：請加上 --pdf、--xlsx、--csv 檔案或 --printer 印表機"));
    return o;
}

// Whether a target may be written: its folder exists, it is no folder itself, and it is not
// there yet unless --force.
void checkTarget(const QString& file, bool force)
{
    data::PublishFile::checkTarget(file, force ? data::Replace::Allow : data::Replace::Refuse);
}

int run(const QStringList& args)
{
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h")) || args.isEmpty()) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (args.contains(QLatin1String("--version"))) {
        std::printf("quorvel-reports %s\n", QUORVEL_VERSION);
        return 0;
    }
    const Options o = parse(args);
    int year = 0, month = 0;
    if (o.kind == QLatin1String("register")) {
        const auto period = payslip::parsePayMonth(o.monthText);
        if (!period)
            usageError(QStringLiteral("月份「%1」不對：請寫成 YYYY-MM，例如 2026-01").arg(o.monthText));
        year = period->year;
        month = period->month;
    } else {
        const auto period = payslip::parsePayYear(o.yearText);
        if (!period)
            usageError(QStringLiteral("年度「%1」不對：請寫成四位數的西元年（1000 到 9999），例如 2026").arg(o.yearText));
        year = *period;
    }

    // Every output is checked before anything is read, so a bad one costs nothing.
    std::vector<pageprogram::Output> outputs;
    for (const auto& [option, file] : {std::pair{"--pdf", &o.pdf}, {"--xlsx", &o.xlsx}, {"--csv", &o.csv}})
        if (!file->isNull())
            outputs.push_back({QLatin1String(option), *file});
    pageprogram::checkDistinct(o.database, outputs);
    for (const auto& output : outputs)
        checkTarget(output.file, o.force);
    const QString connection = pageprogram::connectionFor(o.database);

    const auto rows = reports::readPayRows(connection, year, month);
    if (rows.empty())
        fail(QStringLiteral("%1沒有薪資紀錄（資料庫檔案「%2」）")
                 .arg(month ? QStringLiteral("%1 年 %2 月").arg(year).arg(month) : QStringLiteral("%1 年").arg(year),
                      shown(o.database)));
    const QDate today = QDate::currentDate();
    const reports::ReportTable table = month ? reports::payRegister(rows, year, month, today)
                                             : reports::yearSummary(rows, year, today);

    // All files are written under temporary names first and renamed only when all are done.
    const data::Replace replace = o.force ? data::Replace::Allow : data::Replace::Refuse;
    std::vector<std::unique_ptr<data::PublishFile>> files;
    const auto write = [&](const QString& target, auto&& writer) {
        if (target.isNull())
            return;
        files.push_back(std::make_unique<data::PublishFile>(target, replace));
        writer(table, files.back()->tempPath(), shown(target));
        files.back()->flush();
    };
    write(o.pdf, [](const auto& t, const QString& f, const QString& n) { reports::writePdf(t, f, n); });
    write(o.xlsx, reports::writeXlsx);
    write(o.csv, reports::writeCsv);
    // A refused job fails the run before any file is put in place.
    if (!o.printer.isNull()) {
        QTemporaryDir spool;
        if (!spool.isValid())
            fail(QStringLiteral("無法建立列印用的暫存檔：%1").arg(spool.errorString()));
        const QString job = spool.filePath(table.fileBase + QStringLiteral(".pdf"));
        reports::writePdf(table, job, table.fileBase + QStringLiteral(".pdf"));
        const auto result = report::cups::printPdf(o.printer, job, {table.fileBase, 1, false});
        if (result.outcome == report::cups::Outcome::Refused)
            fail(result.message);
        std::printf("%s（%s %s）\n", qPrintable(result.message), qPrintable(table.title), qPrintable(table.period));
    }
    for (auto& f : files)
        f->commit();
    // Records without an employee and shared numbers are said once the run has succeeded (a
    // failure stays its one line); the files are written all the same.
    for (const QString& note : reports::tableNotes(table))
        std::fprintf(stderr, "quorvel-reports: 注意：%s\n", qPrintable(note));
    for (const auto& f : files)
        std::printf("已寫入 %s：%s %s\n", qPrintable(shown(f->target())), qPrintable(table.title), qPrintable(table.period));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    return pageprogram::runProgram("quorvel-reports", argc, argv, run);
}
