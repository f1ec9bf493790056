// quorvel-reports run as the user runs it: the register and the year's summary as PDF, Excel
// and CSV files and as a job on a print server of the test's own (A4 landscape on a queue
// whose paper is Letter); every bad input answered with one line, a non-zero exit and no file
// left behind; Ctrl+C in the middle leaves nothing either; no widget library linked.
#include "cupsserver.h"
#include "quorvel_version.h"
#include "testsupport.h"
#include "tools/sample/dbmaker.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <unistd.h>

using testsupport::exec;

namespace {

struct Run {
    int exitCode = -1;
    QString out, err;
};

// The program as run, by the test's user or by another one (see AnyUserProgram).
std::unique_ptr<testsupport::AnyUserProgram> g_program;

// Runs the program; asOther: as an unprivileged user, so a folder's permissions bind even
// when the test runs as root.
Run runProgram(const QStringList& args, bool asOther = false)
{
    const testsupport::ToolRun r = g_program->run(args, asOther, 300000);
    return {r.exitCode, r.out, r.err};
}

// Every file under a folder, hidden ones (temporary files) included.
QStringList filesUnder(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    found.sort();
    return found;
}

struct PdfWord {
    QString text;
    double x0, y0, x1, y1; // mm from the paper's corner
};

struct PdfPage {
    double width = 0, height = 0; // mm
    QString text;                 // the words, each followed by a blank
    std::vector<PdfWord> words;
};

std::vector<PdfPage> readPdf(const QString& file)
{
    std::vector<PdfPage> pages;
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), file, QStringLiteral("-")});
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return pages;
    static const QRegularExpression tag(QStringLiteral(
        R"re(<page width="([\d.]+)" height="([\d.]+)">|<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
    const QString html = QString::fromUtf8(p.readAllStandardOutput());
    constexpr double mm = 25.4 / 72;
    for (auto it = tag.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        if (!m.captured(1).isEmpty()) {
            pages.push_back({m.captured(1).toDouble() * mm, m.captured(2).toDouble() * mm, {}, {}});
        } else if (!pages.empty()) {
            pages.back().text += m.captured(7) + QLatin1Char(' ');
            pages.back().words.push_back({m.captured(7), m.captured(3).toDouble() * mm, m.captured(4).toDouble() * mm,
                                          m.captured(5).toDouble() * mm, m.captured(6).toDouble() * mm});
        }
    }
    return pages;
}

QByteArray contents(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestReportsCli : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void helpVersionAndNoWidgets();
    void everyOutput_data();
    void everyOutput();
    void badInput_data();
    void badInput();
    void printer_data();
    void printer();
    void interruptedLeavesNothing();
    void outputThatIsTheDatabaseByALink_data();
    void outputThatIsTheDatabaseByALink();
    void refusedNamingTheRecord_data();
    void refusedNamingTheRecord();
    void formulaNameStaysText();

private:
    QString args(const QString& text) const;

    std::unique_ptr<testsupport::WorkDir> m_dir;
    QString m_db, m_out, m_readOnly, m_existing, m_notDb;
    std::unique_ptr<testsupport::CupsServer> m_cups;
};

void TestReportsCli::initTestCase()
{
    g_program = std::make_unique<testsupport::AnyUserProgram>(QStringLiteral(QUORVEL_REPORTS_BIN));
    QVERIFY2(g_program->error().isEmpty(), qPrintable(g_program->error()));
    m_dir = std::make_unique<testsupport::WorkDir>();
    m_db = m_dir->makeEmptyDb();
    exec(m_db, QStringLiteral("INSERT INTO t_user (u_name, u_number) VALUES ('王小明', 'E001'), ('李四', 'E002')"));
    exec(m_db, QStringLiteral("INSERT INTO m_money (m_sn, m_number, m_date, m_u1, m_du1) VALUES "
                              "('S2', 'E001', '2026-01-25 00:00:00', 222, 22), ('S1', 'E001', '2026-01-05 00:00:00', 111, 11), "
                              "('S3', 'E002', '2026-01-05 00:00:00', 333, 33), ('S4', 'E404', '2026-01-06 00:00:00', 444, 44), "
                              "('S5', 'E002', '2026-02-05 00:00:00', 555, 55)"));
    m_out = m_dir->path() + QStringLiteral("/out");
    m_readOnly = m_dir->path() + QStringLiteral("/readonly");
    QVERIFY(QDir().mkpath(m_out) && QDir().mkpath(m_readOnly));
    m_existing = m_out + QStringLiteral("/existing.xlsx");
    m_notDb = m_dir->path() + QStringLiteral("/notes.txt");
    for (const QString& file : {m_existing, m_notDb}) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("kept as it was\n");
    }
    const auto open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                      | QFile::ReadOther | QFile::ExeOther;
    QVERIFY(QFile::setPermissions(m_dir->path(), open));
    QVERIFY(QFile::setPermissions(m_db, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup));
    QVERIFY(QFile::setPermissions(m_readOnly, open & ~QFile::WriteOwner));
    const QString closed = testsupport::closedToOthers(m_dir->path());
    QVERIFY2(closed.isEmpty(), qPrintable(QStringLiteral("other users cannot enter %1").arg(closed)));
}

QString TestReportsCli::args(const QString& text) const
{
    QString s = text;
    s.replace(QLatin1String("%db"), m_db).replace(QLatin1String("%out"), m_out);
    s.replace(QLatin1String("%ro"), m_readOnly).replace(QLatin1String("%existing"), m_existing);
    return s.replace(QLatin1String("%notdb"), m_notDb);
}

void TestReportsCli::helpVersionAndNoWidgets()
{
    const Run help = runProgram({QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.startsWith(QStringLiteral("用法：quorvel-reports")));
    for (const char* option : {"register", "year", "--month", "--year", "--pdf", "--xlsx", "--csv", "--printer", "--force", "--version"})
        QVERIFY2(help.out.contains(QLatin1String(option)), option);
    const Run version = runProgram({QStringLiteral("--version")});
    QCOMPARE(version.exitCode, 0);
    QCOMPARE(version.out, QStringLiteral("quorvel-reports " QUORVEL_VERSION "\n"));
    // Without a screen it needs no widget library at all.
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {QStringLiteral(QUORVEL_REPORTS_BIN)});
    QVERIFY(ldd.waitForFinished(60000));
    const QString libraries = QString::fromUtf8(ldd.readAllStandardOutput());
    QVERIFY2(libraries.contains(QLatin1String("libQt6Gui")), qPrintable(libraries));
    QVERIFY2(!libraries.contains(QLatin1String("libQt6Widgets")), qPrintable(libraries));
}

void TestReportsCli::everyOutput_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("heading");
    QTest::addColumn<QStringList>("amounts"); // as the PDF shows them; the CSV without separators
    QTest::addColumn<QString>("notes");       // on stderr, the files written all the same
    QTest::newRow("register") << QStringLiteral("register --month 2026-01") << QStringLiteral("2026 年 1 月（民國 115 年 1 月）")
                              << QStringList{QStringLiteral("111"), QStringLiteral("444"), QStringLiteral("1,110")}
                              << QStringLiteral("quorvel-reports: 注意：2026 年 1 月有 1 筆薪資紀錄找不到員工編號相同的員工，表上姓名空白："
                                                "序號 S4（編號 E404）\n");
    QTest::newRow("year") << QStringLiteral("year --year 2026") << QStringLiteral("2026 年（民國 115 年）")
                          << QStringList{QStringLiteral("333"), QStringLiteral("888"), QStringLiteral("1,665")}
                          << QStringLiteral("quorvel-reports: 注意：2026 年有 1 筆薪資紀錄找不到員工編號相同的員工，表上姓名空白："
                                            "序號 S4（編號 E404）\n");
}

void TestReportsCli::everyOutput()
{
    QFETCH(QString, kind);
    QFETCH(QString, heading);
    QFETCH(QStringList, amounts);
    QFETCH(QString, notes);
    const QString base = m_dir->path() + QStringLiteral("/all-") + QString(QTest::currentDataTag());
    const QStringList outputs{QStringLiteral("--pdf"), base + QStringLiteral(".pdf"), QStringLiteral("--xlsx"),
                              base + QStringLiteral(".xlsx"), QStringLiteral("--csv"), base + QStringLiteral(".csv")};
    const Run r = runProgram(QStringList{m_db} + kind.split(QLatin1Char(' ')) + outputs);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(r.err, notes);
    QCOMPARE(r.out.count(QStringLiteral("已寫入")), 3);
    const auto pages = readPdf(base + QStringLiteral(".pdf"));
    QVERIFY(!pages.empty());
    for (const PdfPage& page : pages) {
        QVERIFY(std::abs(page.width - 297) < 0.5 && std::abs(page.height - 210) < 0.5);
        QVERIFY2(page.text.contains(heading), qPrintable(page.text));
    }
    const QByteArray csv = contents(base + QStringLiteral(".csv"));
    QVERIFY(csv.startsWith("\xEF\xBB\xBF"));
    for (const QString& amount : amounts) {
        QVERIFY2(pages.front().text.contains(QLatin1Char(' ') + amount + QLatin1Char(' ')), qPrintable(amount));
        QVERIFY2(csv.contains(',' + QString(amount).remove(QLatin1Char(',')).toUtf8() + ','), qPrintable(amount));
    }
    QVERIFY(contents(base + QStringLiteral(".xlsx")).startsWith("PK"));

    // Again: each file is there and stays as it is without --force; with it, all are replaced.
    const QByteArray before = contents(base + QStringLiteral(".csv"));
    const Run again = runProgram(QStringList{m_db} + kind.split(QLatin1Char(' ')) + outputs);
    QCOMPARE(again.exitCode, 1);
    QVERIFY(again.err.contains(QStringLiteral("已存在；要覆寫請加上 --force")));
    QCOMPARE(contents(base + QStringLiteral(".csv")), before);
    const Run forced = runProgram(QStringList{m_db} + kind.split(QLatin1Char(' ')) + outputs + QStringList{QStringLiteral("--force")});
    QVERIFY2(forced.exitCode == 0, qPrintable(forced.err));
    QVERIFY(QFile::exists(base + QStringLiteral(".xlsx")));
}

void TestReportsCli::badInput_data()
{
    QTest::addColumn<QString>("arguments"); // blank-separated, with %db, %out, %ro, %existing, %notdb
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    QTest::addColumn<bool>("asOther");
    QTest::newRow("no such file") << "%out/nosuch.mdb register --month 2026-01 --pdf %out/x.pdf" << 1
                                  << QStringLiteral("找不到資料庫檔案「%1/nosuch.mdb」").arg(m_out) << false;
    QTest::newRow("not a database") << "%notdb year --year 2026 --csv %out/x.csv" << 1 << QStringLiteral("notes.txt") << false;
    QTest::newRow("month without records") << "%db register --month 2025-07 --pdf %out/x.pdf --xlsx %out/x.xlsx" << 1
                                           << QStringLiteral("2025 年 7 月沒有薪資紀錄") << false;
    QTest::newRow("year without records") << "%db year --year 2024 --csv %out/x.csv" << 1
                                          << QStringLiteral("2024 年沒有薪資紀錄") << false;
    QTest::newRow("month 13") << "%db register --month 2026-13 --pdf %out/x.pdf" << 2
                              << QStringLiteral("月份「2026-13」不對：請寫成 YYYY-MM，例如 2026-01") << false;
    QTest::newRow("month as a date") << "%db register --month 2026-01-05 --pdf %out/x.pdf" << 2
                                     << QStringLiteral("月份「2026-01-05」不對") << false;
    QTest::newRow("two-digit year") << "%db year --year 26 --pdf %out/x.pdf" << 2 << QStringLiteral("年度「26」不對") << false;
    QTest::newRow("year 0") << "%db year --year 0000 --pdf %out/x.pdf" << 2 << QStringLiteral("年度「0000」不對") << false;
    // A year is its four digits, however short a year is written.
    QTest::newRow("year 1") << "%db year --year 1 --pdf %out/x.pdf" << 2 << QStringLiteral("年度「1」不對") << false;
    QTest::newRow("year 1 padded") << "%db year --year 0001 --pdf %out/x.pdf" << 2 << QStringLiteral("年度「0001」不對") << false;
    QTest::newRow("month of year 1 padded") << "%db register --month 0001-01 --pdf %out/x.pdf" << 2
                                            << QStringLiteral("月份「0001-01」不對") << false;
    // Two outputs that are one file, or an output that is the database: refused, --force or not.
    QTest::newRow("one file twice") << "%db register --month 2026-01 --pdf %out/same.out --csv %out/same.out --force" << 2
                                    << QStringLiteral("--pdf 與 --csv 寫到同一個檔案「%1/same.out」").arg(m_out) << false;
    QTest::newRow("one file by two paths") << "%db year --year 2026 --xlsx %out/y.xlsx --csv %ro/../out/y.xlsx --force" << 2
                                           << QStringLiteral("--xlsx 與 --csv 寫到同一個檔案") << false;
    QTest::newRow("the database") << "%db register --month 2026-01 --csv %db --force" << 2
                                  << QStringLiteral("--csv 的檔案「%1」就是資料庫檔案「%1」").arg(m_db) << false;
    QTest::newRow("the database by another path") << "%db register --month 2026-01 --pdf %out/x.pdf --xlsx %out/../pexlyacc.mdb --force"
                                                  << 2 << QStringLiteral("就是資料庫檔案") << false;
    QTest::newRow("one existing file twice") << "%db register --month 2026-01 --xlsx %existing --csv %existing" << 2
                                             << QStringLiteral("--xlsx 與 --csv 寫到同一個檔案") << false;
    QTest::newRow("register without month") << "%db register --pdf %out/x.pdf" << 2 << QStringLiteral("register 需要 --month")
                                            << false;
    QTest::newRow("year with a month") << "%db year --year 2026 --month 2026-01 --pdf %out/x.pdf" << 2
                                       << QStringLiteral("year 不用 --month") << false;
    QTest::newRow("unknown report") << "%db payslips --month 2026-01 --pdf %out/x.pdf" << 2
                                    << QStringLiteral("不認得的報表種類「payslips」") << false;
    QTest::newRow("no report") << "%db --month 2026-01 --pdf %out/x.pdf" << 2 << QStringLiteral("缺少報表種類") << false;
    QTest::newRow("unwritable folder") << "%db register --month 2026-01 --csv %out/x.csv --xlsx %ro/x.xlsx" << 1
                                       << QStringLiteral("無法在資料夾「%1」寫入檔案：沒有寫入權限").arg(m_readOnly) << true;
    QTest::newRow("no such folder") << "%db register --month 2026-01 --pdf %out/nosuch/x.pdf" << 1
                                    << QStringLiteral("資料夾「%1/nosuch」不存在").arg(m_out) << false;
    QTest::newRow("file exists") << "%db register --month 2026-01 --pdf %out/x.pdf --xlsx %existing" << 1
                                 << QStringLiteral("檔案「%1」已存在；要覆寫請加上 --force").arg(m_existing) << false;
    QTest::newRow("csv is a folder") << "%db year --year 2026 --csv %out --force" << 1
                                     << QStringLiteral("「%1」是資料夾，不是檔案").arg(m_out) << false;
    QTest::newRow("no output") << "%db register --month 2026-01" << 2 << QStringLiteral("沒有指定輸出") << false;
    QTest::newRow("no value") << "%db register --month 2026-01 --xlsx" << 2 << QStringLiteral("--xlsx 後面需要一個值") << false;
    QTest::newRow("unknown option") << "%db register --month 2026-01 --pdf %out/x.pdf --html" << 2
                                    << QStringLiteral("不認得的選項「--html」") << false;
    QTest::newRow("no database") << "register --month 2026-01 --pdf %out/x.pdf" << 2 << QStringLiteral("缺少報表種類") << false;
}

void TestReportsCli::badInput()
{
    QFETCH(QString, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    QFETCH(bool, asOther);
    const QStringList before = filesUnder(m_dir->path());
    const Run r = runProgram(args(arguments).split(QLatin1Char(' ')), asOther);
    QCOMPARE(r.exitCode, exitCode);
    // One line, naming the program and the cause.
    QVERIFY2(r.err.startsWith(QStringLiteral("quorvel-reports: ")) && r.err.endsWith(QLatin1Char('\n'))
                 && r.err.count(QLatin1Char('\n')) == 1,
             qPrintable(r.err));
    QVERIFY2(r.err.contains(says), qPrintable(r.err));
    QVERIFY(r.out.isEmpty());
    // Nothing written, nothing half-written, nothing left over; what was there is unchanged.
    QCOMPARE(filesUnder(m_dir->path()), before);
    QCOMPARE(contents(m_existing), QByteArray("kept as it was\n"));
}

void TestReportsCli::printer_data()
{
    QTest::addColumn<QString>("queueState");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    QTest::newRow("accepting") << QString() << 0 << QStringLiteral("已送到印表機「%1」，工作編號 ");
    QTest::newRow("paused") << QStringLiteral("pause") << 0 << QStringLiteral("工作在佇列中等候");
    QTest::newRow("rejecting") << QStringLiteral("reject") << 1
                               << QStringLiteral("印表機「%1」目前拒絕接受列印工作（closed for the test）。沒有列印");
    QTest::newRow("no such queue") << QStringLiteral("remove") << 1 << QStringLiteral("找不到印表機「%1」");
}

void TestReportsCli::printer()
{
    QFETCH(QString, queueState);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    if (!m_cups) {
        m_cups = std::make_unique<testsupport::CupsServer>();
        QVERIFY2(m_cups->isRunning(), qPrintable(m_cups->error()));
    }
    const QString queue = QStringLiteral("reports_%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    QVERIFY2(m_cups->addQueue(queue, QStringLiteral("Letter")), qPrintable(m_cups->error()));
    if (queueState == QLatin1String("pause"))
        QVERIFY(m_cups->pause(queue));
    else if (queueState == QLatin1String("reject"))
        QVERIFY(m_cups->reject(queue));
    else if (queueState == QLatin1String("remove"))
        QVERIFY(m_cups->remove(queue));

    // With files as well: a refused job leaves them unwritten too.
    const QString xlsx = m_out + QStringLiteral("/printed-%1.xlsx").arg(queue);
    const QString pdf = m_out + QStringLiteral("/printed-%1.pdf").arg(queue);
    const Run r = runProgram({m_db, QStringLiteral("register"), QStringLiteral("--month"), QStringLiteral("2026-01"),
                              QStringLiteral("--printer"), queue, QStringLiteral("--xlsx"), xlsx, QStringLiteral("--pdf"), pdf});
    QCOMPARE(r.exitCode, exitCode);
    const QString expected = says.contains(QLatin1String("%1")) ? says.arg(queue) : says;
    if (exitCode != 0) {
        QVERIFY2(r.err.count(QLatin1Char('\n')) == 1 && r.err.contains(expected), qPrintable(r.err));
        QVERIFY(!QFile::exists(xlsx) && !QFile::exists(pdf));
        QVERIFY(!QFile::exists(m_cups->outputFile(queue)));
        return;
    }
    QVERIFY2(r.out.contains(expected), qPrintable(r.out));
    QVERIFY(QFile::exists(xlsx));
    const auto id = QRegularExpression(QStringLiteral("工作(?:編號)? (\\d+)")).match(r.out);
    QVERIFY2(id.hasMatch(), qPrintable(r.out));
    if (queueState == QLatin1String("pause")) {
        QCOMPARE(m_cups->pendingJobs(queue), 1);
        QVERIFY(m_cups->resume(queue));
    }
    QVERIFY2(m_cups->waitForJob(id.captured(1).toInt()), qPrintable(m_cups->log()));
    // The register on an A4 sheet, on a queue whose own paper is Letter: the landscape page
    // turned a quarter onto it, unscaled. Every word of the PDF written beside the job is on
    // the sheet where the turn puts it (its top edge along the sheet's left edge).
    const auto printed = readPdf(m_cups->outputFile(queue));
    const auto written = readPdf(pdf);
    QCOMPARE(printed.size(), std::size_t(1));
    QCOMPARE(written.size(), std::size_t(1));
    QVERIFY2(std::abs(printed[0].width - 210) < 0.5 && std::abs(printed[0].height - 297) < 0.5,
             qPrintable(QStringLiteral("%1 × %2 mm").arg(printed[0].width).arg(printed[0].height)));
    QVERIFY(std::abs(written[0].width - 297) < 0.5 && std::abs(written[0].height - 210) < 0.5);
    QVERIFY(written[0].words.size() > 50);
    for (const PdfWord& w : written[0].words) {
        const bool found = std::any_of(printed[0].words.begin(), printed[0].words.end(), [&](const PdfWord& p) {
            return p.text == w.text && std::abs(p.x0 - w.y0) < 0.3 && std::abs(p.x1 - w.y1) < 0.3
                   && std::abs(p.y0 - (297 - w.x1)) < 0.3 && std::abs(p.y1 - (297 - w.x0)) < 0.3;
        });
        QVERIFY2(found, qPrintable(QStringLiteral("\"%1\" at %2, %3 mm not on the printed sheet").arg(w.text).arg(w.x0).arg(w.y0)));
    }
}

void TestReportsCli::interruptedLeavesNothing()
{
    // A year of 12,000 pay records: long enough to be interrupted while its files are written.
    const QString big = m_dir->path() + QStringLiteral("/big.mdb");
    dbtool::createGenerated(big, 1000, 12, true);
    const QString folder = m_dir->path() + QStringLiteral("/interrupted");
    QVERIFY(QDir().mkpath(folder));
    QProcess p;
    p.start(QStringLiteral(QUORVEL_REPORTS_BIN),
            {big, QStringLiteral("year"), QStringLiteral("--year"), QStringLiteral("2026"), QStringLiteral("--pdf"),
             folder + QStringLiteral("/y.pdf"), QStringLiteral("--xlsx"), folder + QStringLiteral("/y.xlsx")});
    QVERIFY(p.waitForStarted());
    // Ctrl+C once the first temporary file is there.
    QElapsedTimer t;
    t.start();
    while (filesUnder(folder).isEmpty() && p.state() == QProcess::Running && t.elapsed() < 120000)
        QTest::qWait(2);
    QVERIFY2(p.state() == QProcess::Running, "the run ended before it could be interrupted");
    QVERIFY(!filesUnder(folder).isEmpty());
    ::kill(pid_t(p.processId()), SIGINT);
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitStatus(), QProcess::CrashExit); // ended by the signal, as Ctrl+C ends a program
    QCOMPARE(filesUnder(folder), QStringList());
}

void TestReportsCli::outputThatIsTheDatabaseByALink_data()
{
    QTest::addColumn<bool>("symbolic");
    QTest::newRow("symbolic link") << true;
    QTest::newRow("hard link") << false;
}

void TestReportsCli::outputThatIsTheDatabaseByALink()
{
    QFETCH(bool, symbolic);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString db = dir.filePath(QStringLiteral("pexlyacc.mdb"));
    QVERIFY(QFile::copy(m_db, db));
    const QString link = dir.filePath(QStringLiteral("register.csv"));
    QVERIFY(symbolic ? QFile::link(db, link) : ::link(QFile::encodeName(db).constData(), QFile::encodeName(link).constData()) == 0);
    const QByteArray before = contents(db);
    const Run r = runProgram({db, QStringLiteral("register"), QStringLiteral("--month"), QStringLiteral("2026-01"),
                              QStringLiteral("--csv"), link, QStringLiteral("--force")});
    QCOMPARE(r.exitCode, 2);
    QCOMPARE(r.err, QStringLiteral("quorvel-reports: --csv 的檔案「%1」就是資料庫檔案「%2」：不能寫到資料庫上，請換一個檔名\n").arg(link, db));
    QCOMPARE(contents(db), before);
    QCOMPARE(filesUnder(dir.path()), (QStringList{db, link}));
}

void TestReportsCli::refusedNamingTheRecord_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("says");
    QTest::newRow("unreadable value")
        << QStringLiteral("INSERT INTO m_money (m_sn, m_number, m_date, m_u1) VALUES ('S9', 'E001', '2026-01-09 00:00:00', 'abc')")
        << QStringLiteral("register --month 2026-01")
        << QStringLiteral("資料表 m_money 中 rowid 6 的欄位 m_u1 存有無法讀取的值「abc」");
    QTest::newRow("sum beyond a double")
        << QStringLiteral("INSERT INTO m_money (m_sn, m_number, m_date, m_u1) VALUES "
                          "('S8', 'E002', '2026-03-01 00:00:00', 1.7E308), ('S9', 'E002', '2026-04-01 00:00:00', 1.7E308)")
        << QStringLiteral("year --year 2026")
        << QStringLiteral("員工編號 E002 全年的基本薪資加總（加上薪資紀錄序號 S9（編號 E002）時）超出可計算的範圍");
}

void TestReportsCli::refusedNamingTheRecord()
{
    QFETCH(QString, sql);
    QFETCH(QString, kind);
    QFETCH(QString, says);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString db = dir.filePath(QStringLiteral("pexlyacc.mdb"));
    QVERIFY(QFile::copy(m_db, db));
    exec(db, sql);
    const Run r = runProgram(QStringList{db} + kind.split(QLatin1Char(' '))
                             + QStringList{QStringLiteral("--xlsx"), dir.filePath(QStringLiteral("r.xlsx")), QStringLiteral("--csv"),
                                           dir.filePath(QStringLiteral("r.csv"))});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.startsWith(QStringLiteral("quorvel-reports: ")) && r.err.count(QLatin1Char('\n')) == 1 && r.err.contains(says),
             qPrintable(r.err));
    QCOMPARE(filesUnder(dir.path()), QStringList{db});
}

void TestReportsCli::formulaNameStaysText()
{
    // A name a spreadsheet would run: the CSV holds it as text.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString db = dir.filePath(QStringLiteral("pexlyacc.mdb"));
    QVERIFY(QFile::copy(m_db, db));
    exec(db, QStringLiteral("UPDATE t_user SET u_name = '=1+2' WHERE u_number = 'E002'"));
    const QString csv = dir.filePath(QStringLiteral("r.csv"));
    const Run r = runProgram({db, QStringLiteral("register"), QStringLiteral("--month"), QStringLiteral("2026-01"),
                              QStringLiteral("--csv"), csv});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QByteArray text = contents(csv);
    QVERIFY2(text.contains("\r\nE002,'=1+2,333,"), text.constData());
    QVERIFY(!text.contains(",=1+2"));
}

QTEST_MAIN(TestReportsCli)
#include "test_reports_cli.moc"
