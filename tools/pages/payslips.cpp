// quorvel-payslips: a month's payslips without a screen, for automation and for mailing them:
// one PDF with a page each, one PDF per pay record, or a print job. The pages come from the
// same design and the same rendering call as the application's preview.
#include "data/files/publishfile.h"
#include "quorvel_version.h"
#include "report/cupsprint.h"
#include "report/paymonth.h"
#include "report/payslipdesign.h"
#include "tools/pages/pageprogram.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

namespace {

using pageprogram::fail;
using pageprogram::shown;
using pageprogram::usageError;

const char* const kUsage =
    "用法：quorvel-payslips 資料庫檔案 --month YYYY-MM 輸出…\n"
    "\n"
    "把一個月份每一筆薪資紀錄的薪資明細表（每筆一頁 A4，依員工編號、序號排列）\n"
    "輸出成 PDF 或送去列印，版面與程式裡預覽列印的完全相同。\n"
    "\n"
    "輸出（至少一項，可以並用）：\n"
    "  --pdf 檔案         寫成一個 PDF 檔，每筆薪資紀錄一頁\n"
    "  --split 資料夾     每筆薪資紀錄寫成一個 PDF 檔，檔名如 薪資明細表_2026-01_E001.pdf\n"
    "                     （同一位員工當月有多筆時，檔名再加上序號）\n"
    "  --printer 印表機   經由 CUPS 送到這台印表機\n"
    "\n"
    "選項：\n"
    "  --month YYYY-MM    月份，例如 2026-01（依薪資紀錄的日期 m_date）\n"
    "  --force            要寫的檔案已存在時覆寫\n"
    "  -h, --help         顯示這段說明\n"
    "  --version          顯示版本\n"
    "\n"
    "檔案先寫成同一資料夾的暫存檔，全部完成後才改名為正式檔名；任何錯誤都不會留下\n"
    "不完整的檔案。被中斷（Ctrl+C、kill、關閉終端機）時刪除暫存檔；被強制結束（kill -9）\n"
    "而留下的暫存檔，下次寫同一個檔案時清除。錯誤時在標準錯誤輸出一行說明，結束代碼不為 0。\n";

struct Options {
    QString database;
    QString monthText;
    QString pdf;
    QString split;
    QString printer;
    bool force = false;
};

Options parse(const QStringList& args)
{
    Options o;
    const QStringList positional = pageprogram::parseOptions("quorvel-payslips", args,
                                                             {{"--month", &o.monthText},
                                                              {"--pdf", &o.pdf},
                                                              {"--split", &o.split},
                                                              {"--printer", &o.printer},
                                                              {"--force", nullptr, &o.force}});
    if (positional.isEmpty() || positional.front().isEmpty())
        usageError(QStringLiteral("缺少資料庫檔案名稱；請執行 quorvel-payslips --help"));
    if (positional.size() > 1)
        usageError(QStringLiteral("多餘的參數「%1」").arg(positional[1]));
    o.database = positional.front();
    if (o.monthText.isNull())
        usageError(QStringLiteral("缺少 --month（例如 --month 2026-01）"));
    if (o.pdf.isNull() && o.split.isNull() && o.printer.isNull())
        usageError(QStringLiteral("沒有指定輸出：請加上 --pdf 檔案、--split 資料夾 或 --printer 印表機"));
    return o;
}

void checkFolder(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.exists())
        fail(QStringLiteral("資料夾「%1」不存在").arg(shown(folder)));
    if (!info.isDir())
        fail(QStringLiteral("「%1」不是資料夾").arg(shown(folder)));
}

// Whether a target may be written: its folder exists, it is no folder itself, and it is not
// there yet unless --force.
void checkTarget(const QString& file, bool force)
{
    data::PublishFile::checkTarget(file, force ? data::Replace::Allow : data::Replace::Refuse);
}

// One file per pay record; an employee with several records that month gets the serial in
// each of his names, and any name still taken a running number.
QStringList splitNames(const payslip::PayMonth& month, const std::vector<payslip::MonthRecord>& records)
{
    std::map<QString, int> perNumber;
    for (const auto& r : records)
        ++perNumber[r.number];
    QStringList names;
    std::set<QString> taken;
    for (const auto& r : records) {
        QString name = perNumber[r.number] > 1 ? payslip::payslipFileName(month, r.number, r.serial)
                                               : payslip::payslipFileName(month, r.number);
        const QString base = name.chopped(4);
        for (int n = 2; taken.count(name); ++n)
            name = QStringLiteral("%1_%2.pdf").arg(base).arg(n);
        taken.insert(name);
        names << name;
    }
    return names;
}

int run(const QStringList& args)
{
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h")) || args.isEmpty()) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (args.contains(QLatin1String("--version"))) {
        std::printf("quorvel-payslips %s\n", QUORVEL_VERSION);
        return 0;
    }
    const Options o = parse(args);
    const auto month = payslip::parsePayMonth(o.monthText);
    if (!month)
        usageError(QStringLiteral("月份「%1」不對：請寫成 YYYY-MM，例如 2026-01").arg(o.monthText));

    // Every output is checked before anything is read, so a bad one costs nothing.
    if (!o.pdf.isNull()) {
        pageprogram::checkDistinct(o.database, {{QStringLiteral("--pdf"), o.pdf}});
        checkTarget(o.pdf, o.force);
    }
    if (!o.split.isNull())
        checkFolder(o.split);
    if (!o.printer.isNull()) {
        const auto check = report::cups::checkPrinter(o.printer);
        if (!check.refusal.isEmpty())
            fail(check.refusal);
    }

    const QString connection = pageprogram::connectionFor(o.database);

    report::PageDesign rep(QStringLiteral("QuickRep1"));
    payslip::definePayslip(rep);
    payslip::MonthPayslips source(rep, connection, *month);
    const std::vector<report::Page> pages = source.all();
    // Records without an employee and shared numbers are said; the other pages still go out.
    const QStringList notes = payslip::monthNotes(*month, source.check());
    if (pages.empty())
        fail((notes.isEmpty() ? QStringLiteral("%1沒有薪資紀錄").arg(month->caption()) : notes.front())
             + QStringLiteral("（資料庫檔案「%1」）").arg(shown(o.database)));
    for (const QString& note : notes)
        std::fprintf(stderr, "quorvel-payslips: 注意：%s\n", qPrintable(note));

    // All files are written under temporary names first and renamed only when all are done.
    // The split files' names are known now: none may be the database or the --pdf file.
    const QStringList names = o.split.isNull() ? QStringList() : splitNames(*month, source.records());
    if (!o.split.isNull()) {
        std::vector<pageprogram::Output> outputs;
        if (!o.pdf.isNull())
            outputs.push_back({QStringLiteral("--pdf"), o.pdf});
        for (const QString& name : names)
            outputs.push_back({QStringLiteral("--split"), QDir(o.split).filePath(name)});
        pageprogram::checkDistinct(o.database, outputs);
        for (const QString& name : names)
            checkTarget(QDir(o.split).filePath(name), o.force);
    }
    const data::Replace replace = o.force ? data::Replace::Allow : data::Replace::Refuse;
    std::vector<std::unique_ptr<data::PublishFile>> files;
    if (!o.pdf.isNull()) {
        files.push_back(std::make_unique<data::PublishFile>(o.pdf, replace));
        rep.writePdf(pages, *files.back());
        files.back()->flush();
    }
    if (!o.split.isNull()) {
        for (std::size_t i = 0; i < pages.size(); ++i) {
            files.push_back(std::make_unique<data::PublishFile>(QDir(o.split).filePath(names[qsizetype(i)]), replace));
            rep.writePdf({pages[i]}, *files.back());
            files.back()->flush();
        }
    }
    // A refused job fails the run before any file is put in place.
    if (!o.printer.isNull()) {
        QTemporaryDir spool;
        if (!spool.isValid())
            fail(QStringLiteral("無法建立列印用的暫存檔：%1").arg(spool.errorString()));
        const QString job = spool.filePath(payslip::payslipFileName(*month));
        rep.writePdf(pages, job);
        const auto result = report::cups::printPdf(
            o.printer, job, {QFileInfo(job).completeBaseName(), 1, false});
        if (result.outcome == report::cups::Outcome::Refused)
            fail(result.message);
        std::printf("%s（%s，%zu 頁）\n", qPrintable(result.message), qPrintable(month->caption()), pages.size());
    }
    for (auto& f : files)
        f->commit();

    if (!o.pdf.isNull())
        std::printf("已寫入 %s：%s，%zu 頁\n", qPrintable(shown(o.pdf)), qPrintable(month->caption()), pages.size());
    if (!o.split.isNull())
        std::printf("已在 %s 寫入 %zu 個檔案：%s\n", qPrintable(shown(o.split)), pages.size(), qPrintable(month->caption()));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    return pageprogram::runProgram("quorvel-payslips", argc, argv, run);
}
