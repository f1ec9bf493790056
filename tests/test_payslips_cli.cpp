// quorvel-payslips run as the user runs it: one PDF of the month, a PDF per pay record with
// its name, a job on a print server of the test's own, and every bad input answered with one
// line, a non-zero exit and no file left behind.
#include "cupsserver.h"
#include "pdfpages.h"
#include "quorvel_version.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <unistd.h>

using testsupport::exec;
using testsupport::readPdfPages;

namespace {

// What one run of the program gave back: its exit code and the whole text of stdout and stderr,
// which the tests compare exactly or search for a phrase.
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
    const testsupport::ToolRun r = g_program->run(args, asOther, 120000);
    // Only the exit code and the two streams are kept, because every case judges a run by these
    // alone.
    return {r.exitCode, r.out, r.err};
}

// Every file under a folder, hidden ones (temporary files) included.
QStringList filesUnder(const QString& folder)
{
    QStringList found;
    // QDir::Hidden brings in the dot-named temporary files, QDir::System adds entries that are not
    // regular files such as sockets or broken links, and Subdirectories descends so files in
    // nested folders count too.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    // Sorting makes the list independent of the iterator's order, so it can be QCOMPAREd with a
    // sorted expected list or with a snapshot taken before a run.
    found.sort();
    return found;
}

// True only when some extracted word equals text exactly; a word that merely contains it, such as
// "4440" for "444", does not match.
bool hasWord(const testsupport::PdfPage& page, const QString& text)
{
    return std::any_of(page.words.begin(), page.words.end(), [&](const auto& w) { return w.text == text; });
}

} // namespace

// Qt Test runs each private slot as a case, in declaration order, after initTestCase; the members
// hold the shared fixture paths, and the print server is created by printer() on first use.
class TestPayslipsCli : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void helpAndVersion();
    void oneFileForTheMonth();
    void splitNames();
    // Each _data slot supplies the rows of the case with the same name, and QFETCH reads the
    // columns back in that case.
    void endingSignalLeavesNoTempFile_data();
    void endingSignalLeavesNoTempFile();
    void staleTempFilesAreClearedByTheNextRun();
    void badInput_data();
    void badInput();
    void printer_data();
    void printer();
    void recordsLeftOutAndSharedNumbersSaid();
    void outputsThatAreTheDatabase_data();
    void outputsThatAreTheDatabase();
    void unreadableValueNamed();
    void linksNoWidgets();

private:
    // Swaps the %db, %out, %ro, %existing and %notdb placeholders for the fixture paths.
    QString args(const QString& text) const;
    // Generates the forty-record database once and caches it in m_manyDb; returns empty when the
    // generator fails.
    QString manyRecordsDb();

    // Owns the working folder that every fixture path lives under.
    std::unique_ptr<testsupport::WorkDir> m_dir;
    // m_db holds January and February records, m_out is a writable output folder, m_readOnly is a
    // folder the other user cannot write to, m_existing is a file inside m_out that must never
    // change, and m_notDb is a text file passed as a database.
    QString m_db, m_out, m_readOnly, m_existing, m_notDb;
    // Stays null until printer() runs its first row, then is reused by the later rows.
    std::unique_ptr<testsupport::CupsServer> m_cups;
    // Cache for manyRecordsDb(); empty until a generation succeeds.
    QString m_manyDb;
};

// Builds the fixture once before any case; a failed check here means Qt Test skips every case that
// follows.
void TestPayslipsCli::initTestCase()
{
    // rwx for the owner and r-x for group and others, so other users can enter and read but not
    // write.
    const auto open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                      | QFile::ReadOther | QFile::ExeOther;
    // QUORVEL_PAYSLIPS_BIN is the path of the program under test, fixed at build time.
    g_program = std::make_unique<testsupport::AnyUserProgram>(QStringLiteral(QUORVEL_PAYSLIPS_BIN));
    QVERIFY2(g_program->error().isEmpty(), qPrintable(g_program->error()));

    m_dir = std::make_unique<testsupport::WorkDir>();
    m_db = m_dir->makeEmptyDb();
    // 'A/7' holds a slash, so the split file names must turn it into something a file name can
    // carry.
    exec(m_db, QStringLiteral("INSERT INTO t_user (u_name, u_number) VALUES ('王小明', 'E001'), ('李四', 'E002'), "
                              "('斜線', 'A/7')"));
    // January has four records (S1 to S4) and February one (S5); S2 is inserted before S1, so the
    // page order checked later cannot come from insertion order.
    exec(m_db, QStringLiteral("INSERT INTO m_money (m_sn, m_number, m_date, m_u1) VALUES "
                              "('S2', 'E001', '2026-01-25 00:00:00', 222), ('S1', 'E001', '2026-01-05 00:00:00', 111), "
                              "('S3', 'E002', '2026-01-05 00:00:00', 333), ('S4', 'A/7', '2026-01-05 00:00:00', 444), "
                              "('S5', 'E002', '2026-02-05 00:00:00', 555)"));
    m_out = m_dir->path() + QStringLiteral("/out");
    m_readOnly = m_dir->path() + QStringLiteral("/readonly");
    // The && short-circuits, so m_readOnly is not created when m_out fails, and the check fails in
    // either case.
    QVERIFY(QDir().mkpath(m_out) && QDir().mkpath(m_readOnly));
    m_existing = m_out + QStringLiteral("/existing.pdf");
    m_notDb = m_dir->path() + QStringLiteral("/notes.txt");
    // Both files get the same known text; badInput later checks that m_existing still holds it
    // byte for byte.
    for (const QString& file : {m_existing, m_notDb}) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("kept as it was\n");
    }
    // Readable by the unprivileged user of the read-only cases; the read-only folder is not writable.
    QVERIFY(QFile::setPermissions(m_dir->path(), open));
    // The database can be read by group and others but written only by its owner.
    QVERIFY(QFile::setPermissions(m_db, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup));
    // open without WriteOwner leaves no write bit for anyone, so only root, which ignores
    // permission bits, could write here; this is why the read-only rows run as the other user.
    QVERIFY(QFile::setPermissions(m_readOnly, open & ~QFile::WriteOwner));
    // A non-empty result names the folder on the path that the other user cannot enter, as the
    // failure message shows.
    const QString closed = testsupport::closedToOthers(m_dir->path());
    QVERIFY2(closed.isEmpty(), qPrintable(QStringLiteral("other users cannot enter %1").arg(closed)));
}

// For example "%db --split %out/nosuch" becomes m_db, " --split ", then m_out followed by
// "/nosuch"; text without placeholders comes back unchanged.
QString TestPayslipsCli::args(const QString& text) const
{
    QString s = text;
    s.replace(QLatin1String("%db"), m_db).replace(QLatin1String("%out"), m_out);
    s.replace(QLatin1String("%ro"), m_readOnly).replace(QLatin1String("%existing"), m_existing);
    return s.replace(QLatin1String("%notdb"), m_notDb);
}

void TestPayslipsCli::helpAndVersion()
{
    const Run help = runProgram({QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    // The usage line must come first, and it must be on stdout.
    QVERIFY(help.out.startsWith(QStringLiteral("用法：quorvel-payslips")));
    // Only the presence of each option name is checked, not how it is described.
    for (const char* option : {"--month", "--pdf", "--split", "--printer", "--force", "--version"})
        QVERIFY2(help.out.contains(QLatin1String(option)), option);
    const Run version = runProgram({QStringLiteral("--version")});
    QCOMPARE(version.exitCode, 0);
    // QUORVEL_VERSION is a string literal joined at compile time, so the output must be exactly
    // the name, a space, the version and one newline.
    QCOMPARE(version.out, QStringLiteral("quorvel-payslips " QUORVEL_VERSION "\n"));
}

void TestPayslipsCli::oneFileForTheMonth()
{
    const QString pdf = m_dir->path() + QStringLiteral("/month.pdf");
    const Run r = runProgram({m_db, QStringLiteral("--month"), QStringLiteral("2026-01"), QStringLiteral("--pdf"), pdf});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    // A clean run writes nothing at all on stderr, notices included.
    QVERIFY(r.err.isEmpty());
    const auto pages = readPdfPages(pdf);
    // January's four pay records, by employee number then serial: A/7, E001 S1, E001 S2, E002.
    QCOMPARE(pages.size(), std::size_t(4));
    const QStringList amounts{QStringLiteral("444"), QStringLiteral("111"), QStringLiteral("222"), QStringLiteral("333")};
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // 210 × 297 mm is A4; the 0.2 mm margin allows for rounding of the page size.
        QVERIFY(std::abs(pages[i].width - 210) < 0.2 && std::abs(pages[i].height - 297) < 0.2);
        // Page i must carry the amount of the i-th record in that order, so page 0 shows S4's 444.
        QVERIFY2(hasWord(pages[i], amounts[qsizetype(i)]), qPrintable(amounts[qsizetype(i)]));
    }
    // 555 is February's S5, and it must not appear on the last January page.
    QVERIFY(!hasWord(pages[3], QStringLiteral("555")));

    // Again: the file is there, and stays as it is without --force.
    const QByteArray before = [&] { QFile f(pdf); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    const Run again = runProgram({m_db, QStringLiteral("--month"), QStringLiteral("2026-01"), QStringLiteral("--pdf"), pdf});
    QCOMPARE(again.exitCode, 1);
    QVERIFY(again.err.contains(QStringLiteral("已存在；要覆寫請加上 --force")));
    QFile f(pdf);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
    f.close();
    // With --force the same path is overwritten with February, whose single record gives one page;
    // this shows the file was replaced and is not still January's four pages.
    const Run forced = runProgram({m_db, QStringLiteral("--month"), QStringLiteral("2026-02"), QStringLiteral("--pdf"),
                                   pdf, QStringLiteral("--force")});
    QVERIFY2(forced.exitCode == 0, qPrintable(forced.err));
    QCOMPARE(readPdfPages(pdf).size(), std::size_t(1));
}

void TestPayslipsCli::splitNames()
{
    const QString folder = m_dir->path() + QStringLiteral("/split");
    QVERIFY(QDir().mkpath(folder));
    const QString month = m_dir->path() + QStringLiteral("/split-month.pdf");
    // --split and --pdf together: one run writes the month file and one file per record.
    const Run r = runProgram({m_db, QStringLiteral("--month"), QStringLiteral("2026-01"), QStringLiteral("--split"),
                              folder, QStringLiteral("--pdf"), month});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    // E001 has two records that month: each name carries its serial. "/" cannot be in a name.
    const QStringList names{QStringLiteral("薪資明細表_2026-01_A_7.pdf"), QStringLiteral("薪資明細表_2026-01_E001_S1.pdf"),
                            QStringLiteral("薪資明細表_2026-01_E001_S2.pdf"), QStringLiteral("薪資明細表_2026-01_E002.pdf")};
    // E002, alone that month, gets no serial suffix, and A/7 becomes A_7.
    QStringList expected;
    for (const QString& n : names)
        expected << folder + QLatin1Char('/') + n;
    // Sorted like filesUnder's result, so the comparison ignores creation order and also shows
    // that no other file, temporary ones included, is left.
    expected.sort();
    QCOMPARE(filesUnder(folder), expected);
    // Each file is its record's page of the month, word for word.
    const auto monthPages = readPdfPages(month);
    QCOMPARE(monthPages.size(), std::size_t(4));
    // names is listed in page order, so names[i] pairs with monthPages[i].
    for (int i = 0; i < names.size(); ++i) {
        const auto alone = readPdfPages(folder + QLatin1Char('/') + names[i]);
        QCOMPARE(alone.size(), std::size_t(1));
        // Whole word lists are compared: the same words in the same order.
        QVERIFY(alone.front().words == monthPages[std::size_t(i)].words);
    }
}

// Hidden temporary files in a folder, of any target.
QStringList tempFilesIn(const QString& folder)
{
    // Matches a leading dot, any name, a dot, two digit runs joined by '-', and ".tmp", for
    // example ".x.pdf.123-4.tmp"; the pattern is static, so it is compiled once.
    static const QRegularExpression temp(QStringLiteral("^\\..*\\.[0-9]+-[0-9]+\\.tmp$"));
    // Only the folder's direct entries are listed, not its subfolders, sorted by name.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name).filter(temp);
}

// Starts the program as a terminal would, the ending signals at their defaults, and waits until
// it is writing (count temporary files in folder).
std::unique_ptr<QProcess> startWriting(const QStringList& args, const QString& folder, int count)
{
    auto p = std::make_unique<QProcess>();
    // Runs in the child between fork and exec; an ignored signal would survive exec, so both are
    // reset to their defaults, as a terminal would leave them.
    p->setChildProcessModifier([] {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
    });
    // Started directly as the test's own user, not through g_program.
    p->start(QStringLiteral(QUORVEL_PAYSLIPS_BIN), args);
    QElapsedTimer t;
    t.start();
    // Polls every 5 ms until the process ends, count temporary files exist, or 120 s pass; the
    // caller checks which of these happened.
    while (p->state() != QProcess::NotRunning && tempFilesIn(folder).size() < count && t.elapsed() < 120000)
        QThread::msleep(5);
    // The process may still be running or may already have ended; the caller owns it from here.
    return p;
}

// A month of forty pay records (December 2026), so a split run is caught halfway.
QString TestPayslipsCli::manyRecordsDb()
{
    // The first successful call generates the file; after a failure m_manyDb stays empty, so the
    // next call tries again.
    if (m_manyDb.isEmpty()) {
        const QString file = m_dir->path() + QStringLiteral("/forty.mdb");
        QProcess tool;
        // The generator's path comes from the QUORVEL_DB_TOOL environment variable.
        tool.start(qEnvironmentVariable("QUORVEL_DB_TOOL"), {QStringLiteral("generate"), file, QStringLiteral("--employees"),
                                                             QStringLiteral("40"), QStringLiteral("--months"), QStringLiteral("1")});
        // The file is accepted only after a normal exit with code 0 within two minutes; anything
        // else leaves the cache empty, and the callers' QVERIFY fails.
        if (tool.waitForFinished(120000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0)
            m_manyDb = file;
    }
    return m_manyDb;
}

void TestPayslipsCli::endingSignalLeavesNoTempFile_data()
{
    // The signal number, stored as an int for the rows below.
    QTest::addColumn<int>("sig");
    QTest::newRow("SIGINT (Ctrl+C)") << int(SIGINT);
    QTest::newRow("SIGTERM (kill)") << int(SIGTERM);
}

// Stopped halfway through a split month, the program removes every file it was writing (the
// month's PDF as well), puts none in place and ends by that signal.
void TestPayslipsCli::endingSignalLeavesNoTempFile()
{
    QFETCH(int, sig);
    const QString db = manyRecordsDb();
    // An empty path means the generator failed.
    QVERIFY(!db.isEmpty());
    // Each signal number gets its own folder, so the two rows never see each other's files.
    const QString folder = m_dir->path() + QStringLiteral("/stopped-%1").arg(sig);
    QVERIFY(QDir().mkpath(folder));
    const QString pdf = folder + QStringLiteral("/month.pdf");
    // The month PDF and the split files share one folder, so the wait counts the temporary files
    // of both.
    auto p = startWriting({db, QStringLiteral("--month"), QStringLiteral("2026-12"), QStringLiteral("--pdf"), pdf,
                           QStringLiteral("--split"), folder},
                          folder, 3);
    // If the program ended before three temporary files appeared, its stderr is shown as the
    // reason.
    QVERIFY2(tempFilesIn(folder).size() >= 3, qPrintable(QString::fromUtf8(p->readAllStandardError())));
    ::kill(pid_t(p->processId()), sig);
    QVERIFY(p->waitForFinished(60000));
    // QProcess reports a death by signal as CrashExit; a program that caught the signal and then
    // exited with a code would show NormalExit instead.
    QCOMPARE(p->exitStatus(), QProcess::CrashExit);
    // An empty list: no temporary files, no split PDFs and no month PDF.
    QCOMPARE(filesUnder(folder), QStringList());
}

// kill -9 leaves the temporary files; the next run for the same targets clears them and
// leaves those of other targets alone.
void TestPayslipsCli::staleTempFilesAreClearedByTheNextRun()
{
    const QString db = manyRecordsDb();
    QVERIFY(!db.isEmpty());
    const QString folder = m_dir->path() + QStringLiteral("/killed");
    QVERIFY(QDir().mkpath(folder));
    // No --pdf here, so the targets are only the split files.
    const QStringList run{db, QStringLiteral("--month"), QStringLiteral("2026-12"), QStringLiteral("--split"), folder};
    auto killed = startWriting(run, folder, 3);
    ::kill(pid_t(killed->processId()), SIGKILL);
    QVERIFY(killed->waitForFinished(60000));
    const QStringList left = tempFilesIn(folder);
    QVERIFY(left.size() >= 3);
    // Keeps the tail after ".pdf", e.g. ".123-4.tmp" from ".x.pdf.123-4.tmp", and gives
    // ".notes.pdf.123-4.tmp": the same digits, but for a target this run never writes.
    const QString otherTarget = QStringLiteral(".notes.pdf") + left.first().mid(left.first().indexOf(QStringLiteral(".pdf.")) + 4);
    // A copy of a real temporary file has identical content, so only its name sets it apart.
    QVERIFY(QFile::copy(folder + QLatin1Char('/') + left.first(), folder + QLatin1Char('/') + otherTarget));

    // The same arguments, this time run to completion.
    const Run again = runProgram(run);
    QVERIFY2(again.exitCode == 0, qPrintable(again.err));
    // Only the other target's temporary file survives.
    QCOMPARE(tempFilesIn(folder), QStringList{otherTarget});
    // Forty records give forty split PDFs; hidden temporary files are not listed without
    // QDir::Hidden.
    QCOMPARE(QDir(folder).entryList({QStringLiteral("*.pdf")}, QDir::Files).size(), 40);
}

void TestPayslipsCli::badInput_data()
{
    QTest::addColumn<QString>("arguments"); // blank-separated, with %db, %out, %ro, %existing, %notdb
    // The rows use 2 where the arguments themselves are wrong and 1 where a file, a folder or the
    // data stops the run.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    QTest::addColumn<bool>("asOther");
    QTest::newRow("no such file") << "%out/nosuch.mdb --month 2026-01 --pdf %out/x.pdf" << 1
                                  << QStringLiteral("找不到資料庫檔案「%1/nosuch.mdb」").arg(m_out) << false;
    // Only the file name is required in the message, not the wording of the cause.
    QTest::newRow("not a database") << "%notdb --month 2026-01 --split %out" << 1 << QStringLiteral("notes.txt") << false;
    // July 2025 has no records; both outputs are named, and neither may be created.
    QTest::newRow("month without records") << "%db --month 2025-07 --pdf %out/x.pdf --split %out" << 1
                                           << QStringLiteral("2025 年 7 月沒有薪資紀錄") << false;
    QTest::newRow("month 13") << "%db --month 2026-13 --pdf %out/x.pdf" << 2
                              << QStringLiteral("月份「2026-13」不對：請寫成 YYYY-MM，例如 2026-01") << false;
    QTest::newRow("month as a date") << "%db --month 2026-01-05 --pdf %out/x.pdf" << 2 << QStringLiteral("月份「2026-01-05」不對")
                                     << false;
    QTest::newRow("month without dash") << "%db --month 202601 --split %out" << 2 << QStringLiteral("月份「202601」不對") << false;
    // asOther is true because only a user without write permission is refused by %ro.
    QTest::newRow("unwritable folder, split") << "%db --month 2026-01 --split %ro" << 1
                                              << QStringLiteral("無法在資料夾「%1」寫入檔案：沒有寫入權限").arg(m_readOnly) << true;
    // The PDF target is unwritable while the split folder is fine; badInput's snapshot shows that
    // no split file is written either.
    QTest::newRow("unwritable folder, pdf") << "%db --month 2026-01 --pdf %ro/x.pdf --split %out" << 1
                                            << QStringLiteral("沒有寫入權限") << true;
    QTest::newRow("no such folder") << "%db --month 2026-01 --split %out/nosuch" << 1
                                    << QStringLiteral("資料夾「%1/nosuch」不存在").arg(m_out) << false;
    QTest::newRow("file exists") << "%db --month 2026-01 --pdf %existing" << 1
                                 << QStringLiteral("檔案「%1」已存在；要覆寫請加上 --force").arg(m_existing) << false;
    // The path reaches the database file through "..", and the program must see that it is the
    // same file even with --force.
    QTest::newRow("pdf is the database") << "%db --month 2026-01 --pdf %out/../pexlyacc.mdb --force" << 2
                                         << QStringLiteral("--pdf 的檔案「%1/../pexlyacc.mdb」就是資料庫檔案「%2」").arg(m_out, m_db) << false;
    QTest::newRow("pdf is a folder") << "%db --month 2026-01 --pdf %out --force" << 1
                                     << QStringLiteral("「%1」是資料夾，不是檔案").arg(m_out) << false;
    QTest::newRow("no month") << "%db --pdf %out/x.pdf" << 2 << QStringLiteral("缺少 --month") << false;
    QTest::newRow("no output") << "%db --month 2026-01" << 2 << QStringLiteral("沒有指定輸出") << false;
    // --pdf comes last, so it has no value.
    QTest::newRow("no value") << "%db --month 2026-01 --pdf" << 2 << QStringLiteral("--pdf 後面需要一個值") << false;
    QTest::newRow("unknown option") << "%db --month 2026-01 --pdf %out/x.pdf --mail" << 2
                                    << QStringLiteral("不認得的選項「--mail」") << false;
    // The first argument is an option, so no database path is given.
    QTest::newRow("no database") << "--month 2026-01 --pdf %out/x.pdf" << 2 << QStringLiteral("缺少資料庫檔案名稱") << false;
}

void TestPayslipsCli::badInput()
{
    QFETCH(QString, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    QFETCH(bool, asOther);
    // Snapshot of every file under the working folder, all fixtures included.
    const QStringList before = filesUnder(m_dir->path());
    // The text is split on single blanks after substitution, so each placeholder becomes one
    // argument.
    const Run r = runProgram(args(arguments).split(QLatin1Char(' ')), asOther);
    QCOMPARE(r.exitCode, exitCode);
    // One line, naming the program and the cause.
    QVERIFY2(r.err.startsWith(QStringLiteral("quorvel-payslips: ")) && r.err.endsWith(QLatin1Char('\n'))
                 && r.err.count(QLatin1Char('\n')) == 1,
             qPrintable(r.err));
    QVERIFY2(r.err.contains(says), qPrintable(r.err));
    // Errors go to stderr only.
    QVERIFY(r.out.isEmpty());
    // Nothing written, nothing half-written, nothing left over; what was there is unchanged.
    QCOMPARE(filesUnder(m_dir->path()), before);
    // Checked on its own because filesUnder compares names, not contents.
    QFile kept(m_existing);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("kept as it was\n"));
}

void TestPayslipsCli::printer_data()
{
    // Empty for a queue left accepting jobs; otherwise the change made to the queue before the
    // run.
    QTest::addColumn<QString>("queueState");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    // %1 is filled with the queue name by the test; the job number that follows is matched later.
    QTest::newRow("accepting") << QString() << 0 << QStringLiteral("已送到印表機「%1」，工作編號 ");
    // A paused queue still takes the job, so the run succeeds and says the job is waiting.
    QTest::newRow("paused") << QStringLiteral("pause") << 0 << QStringLiteral("工作在佇列中等候");
    QTest::newRow("rejecting") << QStringLiteral("reject") << 1
                               << QStringLiteral("印表機「%1」目前拒絕接受列印工作（closed for the test）。沒有列印");
    // The queue is added and then removed, so its name is unknown to the server.
    QTest::newRow("no such queue") << QStringLiteral("remove") << 1 << QStringLiteral("找不到印表機「%1」");
}

void TestPayslipsCli::printer()
{
    QFETCH(QString, queueState);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    // The print server starts on the first row and stays up for the rest.
    if (!m_cups) {
        m_cups = std::make_unique<testsupport::CupsServer>();
        QVERIFY2(m_cups->isRunning(), qPrintable(m_cups->error()));
    }
    // The queue name comes from the row tag with blanks turned into underscores, e.g. "no such
    // queue" gives "payslips_no_such_queue".
    const QString queue = QStringLiteral("payslips_%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    QVERIFY2(m_cups->addQueue(queue, QStringLiteral("Letter")), qPrintable(m_cups->error()));
    if (queueState == QLatin1String("pause"))
        QVERIFY(m_cups->pause(queue));
    else if (queueState == QLatin1String("reject"))
        QVERIFY(m_cups->reject(queue));
    else if (queueState == QLatin1String("remove"))
        QVERIFY(m_cups->remove(queue));

    // With a PDF as well: a refused job leaves that file unwritten too.
    const QString pdf = m_out + QStringLiteral("/printed-%1.pdf").arg(queue);
    const Run r = runProgram({m_db, QStringLiteral("--month"), QStringLiteral("2026-01"), QStringLiteral("--printer"),
                              queue, QStringLiteral("--pdf"), pdf});
    QCOMPARE(r.exitCode, exitCode);
    // Only texts containing %1 get the queue name; the "paused" text has none.
    const QString expected = says.contains(QLatin1String("%1")) ? says.arg(queue) : says;
    if (exitCode != 0) {
        // A refusal means one stderr line, no PDF and nothing printed on the server.
        QVERIFY2(r.err.count(QLatin1Char('\n')) == 1 && r.err.contains(expected), qPrintable(r.err));
        QVERIFY(!QFile::exists(pdf));
        QVERIFY(!QFile::exists(m_cups->outputFile(queue)));
        return;
    }
    // Success is reported on stdout.
    QVERIFY2(r.out.contains(expected), qPrintable(r.out));
    QVERIFY(QFile::exists(pdf));
    // Accepts both "工作編號 N" and "工作 N", so the job number is found in either success message.
    const auto id = QRegularExpression(QStringLiteral("工作(?:編號)? (\\d+)")).match(r.out);
    QVERIFY2(id.hasMatch(), qPrintable(r.out));
    // The job waits on the paused queue; resuming it lets the job finish so its output can be
    // read.
    if (queueState == QLatin1String("pause")) {
        QCOMPARE(m_cups->pendingJobs(queue), 1);
        QVERIFY(m_cups->resume(queue));
    }
    // On a timeout the server log is shown.
    QVERIFY2(m_cups->waitForJob(id.captured(1).toInt()), qPrintable(m_cups->log()));
    // One job of the month's four A4 pages, on a queue whose own paper is Letter.
    const auto printed = readPdfPages(m_cups->outputFile(queue));
    QCOMPARE(printed.size(), std::size_t(4));
    const QStringList amounts{QStringLiteral("444"), QStringLiteral("111"), QStringLiteral("222"), QStringLiteral("333")};
    for (std::size_t i = 0; i < printed.size(); ++i) {
        // The margin is 0.5 mm here, looser than the 0.2 mm used for the program's own PDF.
        QVERIFY2(std::abs(printed[i].width - 210) < 0.5 && std::abs(printed[i].height - 297) < 0.5,
                 qPrintable(QStringLiteral("%1 × %2 mm").arg(printed[i].width).arg(printed[i].height)));
        QVERIFY(hasWord(printed[i], amounts[qsizetype(i)]));
    }
}

void TestPayslipsCli::recordsLeftOutAndSharedNumbersSaid()
{
    // March: a record whose number no employee holds, and a number two employees hold.
    const QString db = m_dir->path() + QStringLiteral("/twins.mdb");
    // A copy, so m_db stays as the other cases expect it.
    QVERIFY(QFile::copy(m_db, db));
    // The second holder of E002 is inserted after 李四, so 李四 is the one created first.
    exec(db, QStringLiteral("INSERT INTO t_user (u_name, u_number) VALUES ('李四同號', 'E002')"));
    // M3 and P1 use E404, which no employee holds; P1 is April's only record.
    exec(db, QStringLiteral("INSERT INTO m_money (m_sn, m_number, m_date, m_u1) VALUES "
                            "('M1', 'E001', '2026-03-05 00:00:00', 101), ('M2', 'E002', '2026-03-05 00:00:00', 202), "
                            "('M3', 'E404', '2026-03-05 00:00:00', 303), ('P1', 'E404', '2026-04-05 00:00:00', 404)"));
    const QString pdf = m_dir->path() + QStringLiteral("/march.pdf");
    const Run r = runProgram({db, QStringLiteral("--month"), QStringLiteral("2026-03"), QStringLiteral("--pdf"), pdf});
    // The rest is written, and each of the two is a line on stderr.
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    // Exact stderr: one notice for the record left out, then one for the shared number, in that
    // order.
    QCOMPARE(r.err, QStringLiteral("quorvel-payslips: 注意：2026 年 3 月有 1 筆薪資紀錄找不到員工編號相同的員工，沒有印出薪資單：序號 M3（編號 E404）\n"
                                   "quorvel-payslips: 注意：員工編號重複：編號 E002 有 2 位員工（李四、李四同號），"
                                   "薪資單上印的是最先建立的「李四」\n"));
    const auto pages = readPdfPages(pdf);
    // Only M1 and M2 give pages; M3 is left out.
    QCOMPARE(pages.size(), std::size_t(2));
    // Page 1 is E002's, and it bears the name of the employee created first.
    QVERIFY(hasWord(pages[1], QStringLiteral("李四")) && !hasWord(pages[1], QStringLiteral("李四同號")));
    // 303 is M3's amount.
    QVERIFY(!hasWord(pages[0], QStringLiteral("303")) && !hasWord(pages[1], QStringLiteral("303")));

    // A month of such records alone: a failure naming them, and no file.
    const QString april = m_dir->path() + QStringLiteral("/april.pdf");
    const Run none = runProgram({db, QStringLiteral("--month"), QStringLiteral("2026-04"), QStringLiteral("--pdf"), april});
    QCOMPARE(none.exitCode, 1);
    // Now it is a failure rather than a notice, and the message names the database file.
    QCOMPARE(none.err, QStringLiteral("quorvel-payslips: 2026 年 4 月有 1 筆薪資紀錄找不到員工編號相同的員工，沒有印出薪資單：序號 P1（編號 E404）"
                                      "（資料庫檔案「%1」）\n").arg(db));
    QVERIFY(!QFile::exists(april));
}

void TestPayslipsCli::outputsThatAreTheDatabase_data()
{
    // The database lies in the --split folder under the name of E002's January payslip.
    QTest::addColumn<bool>("withPdf");
    QTest::addColumn<QString>("says");
    // %db and %pdf are replaced inside the test, because the paths live in a QTemporaryDir.
    QTest::newRow("a split file") << false << QStringLiteral("--split 的檔案「%db」就是資料庫檔案「%db」");
    // With --pdf naming A/7's split file, the expected message is the --pdf/--split clash,
    // although the database clash is also present.
    QTest::newRow("the pdf and a split file") << true << QStringLiteral("--pdf 與 --split 寫到同一個檔案「%pdf」");
}

void TestPayslipsCli::outputsThatAreTheDatabase()
{
    QFETCH(bool, withPdf);
    QFETCH(QString, says);
    // Removed together with its contents when the case ends.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The database copy carries exactly the name E002's split file would get.
    const QString db = dir.filePath(QStringLiteral("薪資明細表_2026-01_E002.pdf"));
    QVERIFY(QFile::copy(m_db, db));
    const QString pdf = dir.filePath(QStringLiteral("薪資明細表_2026-01_A_7.pdf"));
    QStringList arguments{db, QStringLiteral("--month"), QStringLiteral("2026-01"), QStringLiteral("--split"), dir.path(),
                          QStringLiteral("--force")};
    if (withPdf)
        arguments << QStringLiteral("--pdf") << pdf;
    // Empty if the file cannot be read; the later open check then fails anyway.
    const QByteArray before = [&] {
        QFile f(db);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const Run r = runProgram(arguments);
    QCOMPARE(r.exitCode, 2);
    says.replace(QLatin1String("%db"), db).replace(QLatin1String("%pdf"), pdf);
    QVERIFY2(r.err.count(QLatin1Char('\n')) == 1 && r.err.contains(says), qPrintable(r.err));
    QFile f(db);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
    // Nothing else is in the folder, hidden temporary files included, so the run stopped before
    // writing anything.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(db).fileName()});
}

void TestPayslipsCli::unreadableValueNamed()
{
    // Named by its table, rowid and column, not by its place in the month's statement.
    const QString db = m_dir->path() + QStringLiteral("/unreadable.mdb");
    QVERIFY(QFile::copy(m_db, db));
    // 'abc' is stored in m_u1, where the other rows hold numbers.
    exec(db, QStringLiteral("INSERT INTO m_money (m_sn, m_number, m_date, m_u1) VALUES ('S0', 'A/7', '2026-01-02 00:00:00', 'abc')"));
    // The rowid is read back so the expected message carries the real value.
    const qint64 rowid = testsupport::scalar(db, QStringLiteral("SELECT rowid FROM m_money WHERE m_sn = 'S0'")).toLongLong();
    const QString pdf = m_dir->path() + QStringLiteral("/unreadable.pdf");
    const Run r = runProgram({db, QStringLiteral("--month"), QStringLiteral("2026-01"), QStringLiteral("--pdf"), pdf});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("資料表 m_money 中 rowid %1 的欄位 m_u1 存有無法讀取的值「abc」").arg(rowid)),
             qPrintable(r.err));
    // The bad value stops the whole month, so no PDF may exist.
    QVERIFY(!QFile::exists(pdf));
}

// Generates main(), which creates the application object and runs every private slot.
QTEST_MAIN(TestPayslipsCli)
// A program without a screen draws with Qt GUI alone: neither Qt Widgets nor anything that
// brings it in (Qt PrintSupport does) is among the libraries it loads.
void TestPayslipsCli::linksNoWidgets()
{
    QProcess ldd;
    // ldd lists every shared library the binary would load, including those pulled in indirectly.
    ldd.start(QStringLiteral("ldd"), {QStringLiteral(QUORVEL_PAYSLIPS_BIN)});
    QVERIFY(ldd.waitForFinished(60000));
    QCOMPARE(ldd.exitCode(), 0);
    const QString libraries = QString::fromUtf8(ldd.readAllStandardOutput());
    // Qt GUI must be listed; the Widgets check ignores case, so any spelling of that library's
    // name is caught.
    QVERIFY2(libraries.contains(QLatin1String("libQt6Gui.so")), qPrintable(libraries));
    QVERIFY2(!libraries.contains(QLatin1String("libQt6Widgets"), Qt::CaseInsensitive), qPrintable(libraries));
}

#include "test_payslips_cli.moc"
