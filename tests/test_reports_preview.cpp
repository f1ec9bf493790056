// The register and the year's summary in the application: opened from the payslip's preview
// for the shown record's month and year, page moves and the page label, the payslip preview's
// words on its buttons and its way out (關閉, Esc), the page range printed
// through the tests' own cupsd (A4 sheets on a Letter queue, every outcome said), and the
// saved PDF, Excel and CSV files, replacing one asked first.
#include "controls/messagebox.h"
#include "cupsserver.h"
#include "data/store/connection.h"
#include "report/previewwindow.h"
#include "report/Repost1_p.h"
#include "report/tablepreview.h"
#include "testsupport.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QtTest>

using testsupport::exec;

namespace {

struct Sheet {
    double width = 0, height = 0; // mm
};

std::vector<Sheet> pdfSheets(const QString& file)
{
    std::vector<Sheet> sheets;
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("999"), file});
    if (!p.waitForFinished(60000))
        return sheets;
    static const QRegularExpression size(QStringLiteral(R"(Page +\d+ size: +([\d.]+) x ([\d.]+) pts)"));
    for (auto it = size.globalMatch(QString::fromUtf8(p.readAllStandardOutput())); it.hasNext();) {
        const auto m = it.next();
        sheets.push_back({m.captured(1).toDouble() * 25.4 / 72, m.captured(2).toDouble() * 25.4 / 72});
    }
    return sheets;
}

QByteArray contents(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

std::vector<reports::TablePreview*> tablePreviews()
{
    std::vector<reports::TablePreview*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<reports::TablePreview*>(w); p && p->isVisible())
            found.push_back(p);
    return found;
}

} // namespace

class TestReportsPreview : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void openedFromThePayslipPreview_data();
    void openedFromThePayslipPreview();
    void pageMoves();
    void wordsAndWayOutOfThePayslipPreview_data();
    void wordsAndWayOutOfThePayslipPreview();
    void registerPageOneBeforeTheCount();
    void registerGoneBeforeTheCount_data();
    void registerGoneBeforeTheCount();
    void periodWithoutRecordsSaysSo();
    void savedFiles_data();
    void savedFiles();
    void printsTheRange_data();
    void printsTheRange();
    void notesUnderThePages_data();
    void notesUnderThePages();

private:
    std::unique_ptr<testsupport::WorkDir> m_dir;
    QString m_db;
    std::unique_ptr<TRepost1> m_form;
    std::unique_ptr<testsupport::CupsServer> m_cups;
};

void TestReportsPreview::initTestCase()
{
    m_dir = std::make_unique<testsupport::WorkDir>();
    m_db = m_dir->makeEmptyDb();
    // 100 records in March 2026 (three pages of the register), one in May.
    QStringList users, pays;
    for (int n = 1; n <= 100; ++n) {
        users << QStringLiteral("('員工%1', 'L%2')").arg(n).arg(n, 3, 10, QLatin1Char('0'));
        pays << QStringLiteral("('P%1', 'L%2', '2026-03-05 00:00:00', %3, 100)").arg(n).arg(n, 3, 10, QLatin1Char('0')).arg(30000 + n);
    }
    exec(m_db, QStringLiteral("INSERT INTO t_user (u_name, u_number) VALUES %1").arg(users.join(QLatin1Char(','))));
    exec(m_db, QStringLiteral("INSERT INTO m_money (m_sn, m_number, m_date, m_u1, m_du1) VALUES %1, "
                              "('M1', 'L001', '2026-05-20 00:00:00', 500, 50)").arg(pays.join(QLatin1Char(','))));
    m_form = std::make_unique<TRepost1>();
}

void TestReportsPreview::cleanup()
{
    for (reports::TablePreview* p : tablePreviews())
        p->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestReportsPreview::openedFromThePayslipPreview_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("period");
    QTest::addColumn<int>("pages");
    QTest::newRow("register of March") << QStringLiteral("P9") << 1 << QStringLiteral("薪資明細總表")
                                       << QStringLiteral("2026 年 3 月（民國 115 年 3 月）") << 3;
    QTest::newRow("register of May") << QStringLiteral("M1") << 1 << QStringLiteral("薪資明細總表")
                                     << QStringLiteral("2026 年 5 月（民國 115 年 5 月）") << 1;
    QTest::newRow("year") << QStringLiteral("M1") << 2 << QStringLiteral("年度薪資彙總") << QStringLiteral("2026 年（民國 115 年）") << 6;
}

void TestReportsPreview::openedFromThePayslipPreview()
{
    QFETCH(QString, serial);
    QFETCH(int, action);
    QFETCH(QString, caption);
    QFETCH(QString, period);
    QFETCH(int, pages);
    bool ran = false;
    m_form->QuickRep1->onPreviewReady = [&](report::PreviewWindow& w) {
        ran = true;
        QPushButton* button = w.actionButton(action);
        QVERIFY(button);
        QCOMPARE(button->text(), caption);
        QVERIFY(button->isEnabled());
        button->click();
        w.close();
    };
    const qint64 row = testsupport::scalar(m_db, QStringLiteral("SELECT rowid FROM m_money WHERE m_sn = '%1'").arg(serial)).toLongLong();
    printPayslip(*m_form, {serial, row, 0});
    m_form->QuickRep1->onPreviewReady = nullptr;
    QVERIFY(ran);
    const auto opened = tablePreviews();
    QCOMPARE(opened.size(), std::size_t(1));
    reports::TablePreview& p = *opened.front();
    QTRY_VERIFY(!p.isCounting());
    QCOMPARE(p.table().title, caption);
    QCOMPARE(p.table().period, period);
    QCOMPARE(p.pageCount(), pages);
    QCOMPARE(p.currentPage(), 1);
    QCOMPARE(p.pageLabel()->text(), QStringLiteral("第 1 頁，共 %1 頁").arg(pages));
    QVERIFY(p.windowTitle().contains(caption));
}

void TestReportsPreview::pageMoves()
{
    reports::TablePreview* p = reports::previewRegister(data::kConnectionString, 2026, 3);
    QVERIFY(p);
    QTRY_VERIFY(!p->isCounting());
    QCOMPARE(p->pageCount(), 3);
    p->nextPage();
    QCOMPARE(p->pageLabel()->text(), QStringLiteral("第 2 頁，共 3 頁"));
    p->lastPage();
    p->nextPage(); // no page after the last
    QCOMPARE(p->currentPage(), 3);
    p->firstPage();
    p->priorPage();
    QCOMPARE(p->currentPage(), 1);
    // The range offers the pages there are, all of them at first.
    QCOMPARE(p->fromBox()->maximum(), 3);
    QCOMPARE(p->fromBox()->value(), 1);
    QCOMPARE(p->toBox()->value(), 3);
}

void TestReportsPreview::wordsAndWayOutOfThePayslipPreview_data()
{
    QTest::addColumn<bool>("counted"); // else while the month is still read
    QTest::addColumn<bool>("byKey");   // Esc, else the 關閉 button
    QTest::newRow("關閉") << true << false;
    QTest::newRow("Esc") << true << true;
    QTest::newRow("Esc before the count") << false << true;
}

void TestReportsPreview::wordsAndWayOutOfThePayslipPreview()
{
    QFETCH(bool, counted);
    QFETCH(bool, byKey);
    auto captions = [](const QWidget& w) {
        QStringList texts;
        for (const QPushButton* b : w.findChildren<QPushButton*>())
            texts << b->text();
        return texts;
    };
    // The payslip preview's buttons, as it shows them.
    QStringList payslipWords;
    m_form->QuickRep1->onPreviewReady = [&](report::PreviewWindow& w) {
        payslipWords = captions(w);
        w.close();
    };
    const qint64 row = testsupport::scalar(m_db, QStringLiteral("SELECT rowid FROM m_money WHERE m_sn = 'M1'")).toLongLong();
    printPayslip(*m_form, {QStringLiteral("M1"), row, 0});
    m_form->QuickRep1->onPreviewReady = nullptr;

    controls::BoxRecorder boxes;
    QPointer<reports::TablePreview> p = reports::previewRegister(data::kConnectionString, 2026, 3);
    QVERIFY(p);
    const QStringList words = captions(*p);
    for (const QString& word : {QStringLiteral("第一頁"), QStringLiteral("上一頁"), QStringLiteral("下一頁"),
                                QStringLiteral("最後一頁"), QStringLiteral("關閉")}) {
        QVERIFY2(payslipWords.contains(word), qPrintable(word));
        QVERIFY2(words.contains(word), qPrintable(word));
    }
    for (const QString& old : {QStringLiteral("首頁"), QStringLiteral("上頁"), QStringLiteral("下頁"), QStringLiteral("末頁")})
        QVERIFY2(!words.contains(old), qPrintable(old));

    if (counted) {
        QTRY_VERIFY(!p->isCounting());
        // The keys move as the buttons do.
        QTest::keyClick(p, Qt::Key_PageDown);
        QCOMPARE(p->currentPage(), 2);
        QTest::keyClick(p, Qt::Key_End);
        QCOMPARE(p->currentPage(), 3);
        QTest::keyClick(p, Qt::Key_Home);
        QCOMPARE(p->currentPage(), 1);
    } else {
        QVERIFY(p->isCounting());
    }
    if (byKey) {
        // Where the keyboard is: the page range's box, which has no use for Esc.
        p->activateWindow();
        p->fromBox()->setFocus();
        QWidget* focused = QApplication::focusWidget() ? QApplication::focusWidget() : p.data();
        QTest::keyClick(focused, Qt::Key_Escape);
    } else {
        for (QPushButton* b : p->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("關閉"))
                b->click();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!p);
    // Closed before the month was read: it is never read, and nothing is said.
    QTest::qWait(50);
    QVERIFY(boxes.boxes.empty());
    QVERIFY(tablePreviews().empty());
}

void TestReportsPreview::registerPageOneBeforeTheCount()
{
    // Page 1 shows from the month's first rows, its heading without the count, as laid out
    // once the month is read; then "共 3 頁", the totals and the page range.
    reports::TablePreview* p = reports::previewRegister(data::kConnectionString, 2026, 3);
    QVERIFY(p);
    QVERIFY(p->isCounting());
    QCOMPARE(p->currentPage(), 1);
    QCOMPARE(p->pageCount(), 1);
    QCOMPARE(p->pageLabel()->text(), QStringLiteral("第 1 頁，頁數計算中"));
    QVERIFY(!p->toBox()->isEnabled());
    QVERIFY(p->table().parts.front().totals.empty());
    const std::size_t early = reports::layOut(p->table()).pages.front().rows.size();
    QTRY_VERIFY(!p->isCounting());
    QCOMPARE(p->pageLabel()->text(), QStringLiteral("第 1 頁，共 3 頁"));
    QCOMPARE(p->table().parts.front().rows.size(), std::size_t(100));
    QVERIFY(!p->table().parts.front().totals.empty());
    QCOMPARE(reports::layOut(p->table()).pages.front().rows.size(), early);
    QCOMPARE(p->toBox()->value(), 3);
    p->close();

    // A record saved after page 1 showed is in the month as read, on page 1 too: every page
    // and the totals are of one state.
    p = reports::previewRegister(data::kConnectionString, 2026, 3);
    QVERIFY(p && p->isCounting());
    exec(m_db, QStringLiteral("INSERT INTO m_money (m_sn, m_number, m_date, m_u1) VALUES ('P0', 'L000', '2026-03-06 00:00:00', 7)"));
    QTRY_VERIFY(!p->isCounting());
    exec(m_db, QStringLiteral("DELETE FROM m_money WHERE m_sn = 'P0'"));
    const reports::TablePart& part = p->table().parts.front();
    QCOMPARE(part.rows.size(), std::size_t(101));
    QCOMPARE(part.rows.front()[0].text, QStringLiteral("L000"));
    QCOMPARE(part.rows.front()[1].text, QString()); // no employee holds L000: a blank name
    QCOMPARE(part.totals[2].number, 7.0 + 100 * 30000 + 5050);
}

void TestReportsPreview::registerGoneBeforeTheCount_data()
{
    QTest::addColumn<bool>("fileGone"); // else the month's records are deleted
    QTest::newRow("file gone") << true;
    QTest::newRow("records deleted") << false;
}

void TestReportsPreview::registerGoneBeforeTheCount()
{
    // Page 1 showed; the month can no longer be read when it is counted: said in the error
    // box, and the window with its page 1 closes rather than stay as the month's register.
    QFETCH(bool, fileGone);
    QStringList pays;
    for (int n = 1; n <= 45; ++n)
        pays << QStringLiteral("('A%1', 'L%2', '2026-08-05 00:00:00', 1)").arg(n).arg(n, 3, 10, QLatin1Char('0'));
    exec(m_db, QStringLiteral("INSERT INTO m_money (m_sn, m_number, m_date, m_u1) VALUES %1").arg(pays.join(QLatin1Char(','))));
    controls::BoxRecorder boxes;
    QPointer<reports::TablePreview> p = reports::previewRegister(data::kConnectionString, 2026, 8);
    QVERIFY(p && p->isCounting());
    const QString kept = m_db + QStringLiteral(".kept");
    if (fileGone)
        QVERIFY(QFile::rename(m_db, kept));
    else
        exec(m_db, QStringLiteral("DELETE FROM m_money WHERE m_date LIKE '2026-08%'"));
    QTRY_VERIFY(!p || !p->isVisible());
    if (fileGone)
        QVERIFY(QFile::rename(kept, m_db));
    exec(m_db, QStringLiteral("DELETE FROM m_money WHERE m_date LIKE '2026-08%'"));
    const QStringList errors = boxes.texts(controls::BoxKind::Error);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(fileGone ? errors.front().startsWith(QStringLiteral("找不到資料庫檔案"))
                      : errors.front() == controls::withFullStop(QStringLiteral("2026 年 8 月沒有薪資紀錄")),
             qPrintable(errors.front()));
}

void TestReportsPreview::periodWithoutRecordsSaysSo()
{
    controls::BoxRecorder boxes;
    QVERIFY(!reports::previewRegister(data::kConnectionString, 2026, 7));
    QVERIFY(!reports::previewYear(data::kConnectionString, 2025));
    QCOMPARE(boxes.texts(controls::BoxKind::Error),
             (QStringList{controls::withFullStop(QStringLiteral("2026 年 7 月沒有薪資紀錄")),
                          controls::withFullStop(QStringLiteral("2025 年沒有薪資紀錄"))}));
    QVERIFY(tablePreviews().empty());
}

void TestReportsPreview::savedFiles_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("starts");
    QTest::newRow("PDF") << int(reports::TablePreview::Format::Pdf) << QStringLiteral("薪資明細總表_2026-03.pdf") << QByteArray("%PDF");
    QTest::newRow("Excel") << int(reports::TablePreview::Format::Xlsx) << QStringLiteral("薪資明細總表_2026-03.xlsx") << QByteArray("PK");
    QTest::newRow("CSV") << int(reports::TablePreview::Format::Csv) << QStringLiteral("薪資明細總表_2026-03.csv")
                         << QByteArray("\xEF\xBB\xBF薪資明細總表,");
}

void TestReportsPreview::savedFiles()
{
    QFETCH(int, format);
    QFETCH(QString, name);
    QFETCH(QByteArray, starts);
    reports::TablePreview* p = reports::previewRegister(data::kConnectionString, 2026, 3);
    QVERIFY(p);
    const auto kind = reports::TablePreview::Format(format);
    QStringList suggested;
    QString answer;
    p->askFile = [&](const QString& start) {
        suggested << start;
        const QString a = answer;
        answer.clear(); // asked again after "取消": cancel
        return a;
    };
    const QString file = m_dir->path() + QLatin1Char('/') + name;
    QFile::remove(file);
    answer = file;
    QVERIFY(p->saveFile(kind));
    QCOMPARE(QFileInfo(suggested.front()).fileName(), name);
    QVERIFY(contents(file).startsWith(starts));
    if (kind == reports::TablePreview::Format::Pdf) {
        const auto sheets = pdfSheets(file);
        QCOMPARE(sheets.size(), std::size_t(3));
        for (const Sheet& s : sheets)
            QVERIFY(std::abs(s.width - 297) < 0.5 && std::abs(s.height - 210) < 0.5);
    }
    QVERIFY(p->statusText().contains(name));

    // The file is there: replacing it is asked; "取消" keeps it as it was and asks for another name.
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("kept");
    }
    controls::BoxRecorder boxes;
    boxes.answers = {controls::Answer::No};
    answer = file;
    QVERIFY(!p->saveFile(kind));
    QCOMPARE(boxes.boxes.size(), std::size_t(1));
    QCOMPARE(boxes.boxes.front().kind, controls::BoxKind::ConfirmReplace);
    QCOMPARE(contents(file), QByteArray("kept"));
    // "取代" replaces it, and no temporary file stays beside it.
    boxes.answers = {controls::Answer::Yes};
    answer = file;
    QVERIFY(p->saveFile(kind));
    QVERIFY(contents(file).startsWith(starts));
    QCOMPARE(QDir(m_dir->path()).entryList({QStringLiteral(".*.tmp")}, QDir::Files | QDir::Hidden), QStringList());
}

void TestReportsPreview::printsTheRange_data()
{
    QTest::addColumn<QString>("queueState");
    QTest::addColumn<bool>("printed");
    QTest::addColumn<QString>("says");
    QTest::addColumn<int>("box"); // the box shown, -1: none
    QTest::newRow("accepting") << QString() << true << QStringLiteral("已送到印表機「%1」，工作編號 ") << -1;
    QTest::newRow("paused") << QStringLiteral("pause") << true << QStringLiteral("工作在佇列中等候") << int(controls::BoxKind::Notice);
    QTest::newRow("rejecting") << QStringLiteral("reject") << false << QStringLiteral("印表機「%1」目前拒絕接受列印工作")
                               << int(controls::BoxKind::Error);
}

void TestReportsPreview::printsTheRange()
{
    QFETCH(QString, queueState);
    QFETCH(bool, printed);
    QFETCH(QString, says);
    QFETCH(int, box);
    if (!m_cups) {
        m_cups = std::make_unique<testsupport::CupsServer>();
        QVERIFY2(m_cups->isRunning(), qPrintable(m_cups->error()));
    }
    const QString queue = QStringLiteral("preview_%1").arg(QTest::currentDataTag());
    QVERIFY2(m_cups->addQueue(queue, QStringLiteral("Letter")), qPrintable(m_cups->error()));
    QVERIFY(m_cups->setDefault(queue));
    if (queueState == QLatin1String("pause"))
        QVERIFY(m_cups->pause(queue));
    else if (queueState == QLatin1String("reject"))
        QVERIFY(m_cups->reject(queue));

    reports::TablePreview* p = reports::previewRegister(data::kConnectionString, 2026, 3);
    QVERIFY(p);
    QTRY_VERIFY(!p->isCounting());
    // The default queue is offered first.
    QCOMPARE(p->printerBox()->currentData().toString(), queue);
    p->fromBox()->setValue(2);
    p->toBox()->setValue(3);
    controls::BoxRecorder boxes;
    QCOMPARE(p->printPages(), printed);
    const QString expected = says.contains(QLatin1String("%1")) ? says.arg(queue) : says;
    QVERIFY2(p->statusText().contains(expected), qPrintable(p->statusText()));
    if (box < 0) {
        QVERIFY(boxes.boxes.empty());
    } else {
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        QCOMPARE(int(boxes.boxes.front().kind), box);
        QVERIFY(boxes.boxes.front().text.contains(expected));
    }
    if (!printed) {
        QVERIFY(!QFile::exists(m_cups->outputFile(queue)));
        return;
    }
    QVERIFY(p->statusText().contains(QStringLiteral("第 2 到 3 頁")));
    const auto id = QRegularExpression(QStringLiteral("工作(?:編號)? (\\d+)")).match(p->statusText());
    QVERIFY(id.hasMatch());
    if (queueState == QLatin1String("pause"))
        QVERIFY(m_cups->resume(queue));
    QVERIFY2(m_cups->waitForJob(id.captured(1).toInt()), qPrintable(m_cups->log()));
    // Pages 2 and 3 only, each on an A4 sheet though the queue's own paper is Letter.
    const auto sheets = pdfSheets(m_cups->outputFile(queue));
    QCOMPARE(sheets.size(), std::size_t(2));
    for (const Sheet& s : sheets)
        QVERIFY2(std::abs(s.width - 210) < 0.5 && std::abs(s.height - 297) < 0.5,
                 qPrintable(QStringLiteral("%1 × %2 mm").arg(s.width).arg(s.height)));
}

void TestReportsPreview::notesUnderThePages_data()
{
    QTest::addColumn<int>("month"); // 0: the year's summary
    QTest::addColumn<QString>("period");
    QTest::newRow("register") << 10 << QStringLiteral("2026 年 10 月");
    QTest::newRow("year") << 0 << QStringLiteral("2026 年");
}

void TestReportsPreview::notesUnderThePages()
{
    // October: a record no employee holds and a number a second employee holds too; said under
    // the pages, as the month's payslips say theirs. A month without either says nothing.
    QFETCH(int, month);
    QFETCH(QString, period);
    exec(m_db, QStringLiteral("INSERT INTO t_user (u_name, u_number) VALUES ('同號', 'L002')"));
    exec(m_db, QStringLiteral("INSERT INTO m_money (m_sn, m_number, m_date, m_u1) VALUES "
                              "('Q1', 'L002', '2026-10-05 00:00:00', 1), ('Q2', 'E404', '2026-10-05 00:00:00', 2)"));
    reports::TablePreview* p = month ? reports::previewRegister(data::kConnectionString, 2026, month)
                                     : reports::previewYear(data::kConnectionString, 2026);
    exec(m_db, QStringLiteral("DELETE FROM m_money WHERE m_sn IN ('Q1', 'Q2')"));
    exec(m_db, QStringLiteral("DELETE FROM t_user WHERE u_name = '同號'"));
    QVERIFY(p);
    QTRY_VERIFY(!p->isCounting());
    QCOMPARE(p->noticeText(), QStringLiteral("%1有 1 筆薪資紀錄找不到員工編號相同的員工，表上姓名空白：序號 Q2（編號 E404）\n"
                                             "員工編號重複：編號 L002 有 2 位員工（員工2、同號），表上印的是最先建立的「員工2」")
                                  .arg(period));
    p->close();
    reports::TablePreview* quiet = reports::previewRegister(data::kConnectionString, 2026, 5);
    QVERIFY(quiet);
    QCOMPARE(quiet->noticeText(), QString());
}

QTEST_MAIN(TestReportsPreview)
#include "test_reports_preview.moc"
