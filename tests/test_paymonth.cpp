// A month's payslips: which pay records make its pages and in which order, each page the same
// as that record's single payslip on paper, and the month's preview opened from the payslip's
// preview (page 1 at once, progress, cancel, page label, print, a month without records).
#include "controls/messagebox.h"
#include "pdfpages.h"
#include "report/paymonth.h"
#include "report/previewwindow.h"
#include "report/Repost1_p.h"
#include "testsupport.h"
#include "tools/sample/dbmaker.h"

#include <QLabel>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QtTest>

using payslip::MonthPayslips;
using payslip::PayMonth;
using testsupport::exec;
using testsupport::readPdfPages;

namespace {

QString connectionTo(const QString& file)
{
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;Persist Security Info=False").arg(file);
}

void addPay(const QString& db, const QString& serial, const QString& number, const QString& date, double basic)
{
    exec(db, QStringLiteral("INSERT INTO m_money (m_sn, m_number, m_date, m_i1, m_u1, m_du1, m_note) "
                            "VALUES (%1, '%2', '%3', %4, %4, 100, '%2 的備註')")
                 .arg(serial.isNull() ? QStringLiteral("NULL") : QLatin1Char('\'') + serial + QLatin1Char('\''),
                      number, date)
                 .arg(basic));
}

} // namespace

class TestPayMonth : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void monthText_data();
    void monthText();
    void recordsOfTheMonthInOrder();
    void monthNotes_data();
    void monthNotes();
    void twinPrintsTheSameEmployeeBothWays();
    void pagesEqualSinglePayslips();
    void chunksCoverALongMonth();
    void monthIsOneState_data();
    void monthIsOneState();
    void monthPreviewIsOneState();
    void monthPreviewFromPayslipPreview();
    void monthPreviewPrintsAllOrARange();
    void savingTheMonthCanBeCancelled();
    void cancelClosesTheMonth();
    void monthWithoutRecordsSaysSo();
    void monthOfRecordsWithoutEmployeeSaysWhy();
    void unreadableMonthShowsTheError();
    void blankPayslipHasNoMonth();

private:
    // Runs the print request for serial; inside, with the preview open, runs inside(w).
    void withPreview(const QString& serial, const std::function<void(report::PreviewWindow&)>& inside);
    report::PreviewWindow* openMonthFrom(report::PreviewWindow& single);

    std::unique_ptr<testsupport::WorkDir> m_dir;
    QString m_db;
    std::unique_ptr<TRepost1> m_form;
};

void TestPayMonth::initTestCase()
{
    m_dir = std::make_unique<testsupport::WorkDir>();
    m_db = m_dir->makeEmptyDb();
    exec(m_db, QStringLiteral("INSERT INTO t_user (u_name, u_number, u_title) VALUES "
                              "('王小明', 'E001', '會計'), ('李四', 'E002', '出納'), ('張三', 'E003', '業務'), "
                              "('李四同號', 'E002', '司機'), ('沒有薪資', 'E010', '工讀')"));
    // January 2026, stored out of order; two for E001; E002's number held by two employees.
    addPay(m_db, QStringLiteral("J3"), QStringLiteral("E003"), QStringLiteral("2026-01-10 00:00:00"), 30000);
    addPay(m_db, QStringLiteral("J2"), QStringLiteral("E001"), QStringLiteral("2026-01-05 00:00:00"), 52000);
    addPay(m_db, QStringLiteral("J1"), QStringLiteral("E001"), QStringLiteral("2026-01-31 23:30:00"), 1500);
    addPay(m_db, QStringLiteral("J4"), QStringLiteral("E002"), QStringLiteral("2026-01-15 00:00:00"), 41000);
    // Not January's: no employee to pay, and the months either side.
    addPay(m_db, QStringLiteral("X1"), QStringLiteral("E999"), QStringLiteral("2026-01-15 00:00:00"), 9);
    addPay(m_db, QStringLiteral("D1"), QStringLiteral("E001"), QStringLiteral("2025-12-31 23:59:59"), 8);
    addPay(m_db, QStringLiteral("F1"), QStringLiteral("E001"), QStringLiteral("2026-02-01 00:00:00"), 7);
    m_form = std::make_unique<TRepost1>();
}

void TestPayMonth::cleanup()
{
    m_form->QuickRep1->onPreviewReady = nullptr;
    m_form->QuickRep1->askPdfFile = nullptr;
    m_form->QuickRep1->onPrinting = nullptr;
    m_form->QuickRep1->printSettings = {};
    for (report::PreviewWindow* w : m_form->QuickRep1->previews())
        w->close();
}

void TestPayMonth::withPreview(const QString& serial, const std::function<void(report::PreviewWindow&)>& inside)
{
    bool ran = false;
    m_form->QuickRep1->onPreviewReady = [&](report::PreviewWindow& w) {
        ran = true;
        inside(w);
        w.close();
    };
    // The pay record of that serial and the first employee of its number, as the screen shows them.
    PayslipRecord record{serial,
                         testsupport::scalar(m_db, QStringLiteral("SELECT rowid FROM m_money WHERE m_sn = '%1'").arg(serial)).toLongLong(),
                         testsupport::scalar(m_db, QStringLiteral("SELECT t_user.rowid FROM t_user JOIN m_money ON u_number = m_number "
                                                                  "WHERE m_sn = '%1' ORDER BY t_user.rowid LIMIT 1")
                                                       .arg(serial))
                             .toLongLong()};
    printPayslip(*m_form, record);
    m_form->QuickRep1->onPreviewReady = nullptr;
    QVERIFY(ran);
}

report::PreviewWindow* TestPayMonth::openMonthFrom(report::PreviewWindow& single)
{
    const auto before = m_form->QuickRep1->previews().size();
    QPushButton* month = single.actionButton(0);
    if (!month || !month->isEnabled() || month->text() != QStringLiteral("整月薪資單"))
        return nullptr;
    month->click();
    const auto after = m_form->QuickRep1->previews();
    return after.size() > before ? after.back() : nullptr;
}

void TestPayMonth::monthText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("month"); // empty: refused
    QTest::newRow("year and month") << QStringLiteral("2026-01") << QStringLiteral("2026-01");
    QTest::newRow("one-digit month") << QStringLiteral("2026-1") << QStringLiteral("2026-01");
    QTest::newRow("December") << QStringLiteral("1999-12") << QStringLiteral("1999-12");
    QTest::newRow("month 13") << QStringLiteral("2026-13") << QString();
    QTest::newRow("month 0") << QStringLiteral("2026-00") << QString();
    QTest::newRow("no dash") << QStringLiteral("202601") << QString();
    QTest::newRow("slash") << QStringLiteral("2026/01") << QString();
    QTest::newRow("with a day") << QStringLiteral("2026-01-01") << QString();
    QTest::newRow("two-digit year") << QStringLiteral("26-01") << QString();
    QTest::newRow("year 1 padded") << QStringLiteral("0001-01") << QString();
    QTest::newRow("year 1") << QStringLiteral("1-01") << QString();
    QTest::newRow("first four-digit year") << QStringLiteral("1000-01") << QStringLiteral("1000-01");
    QTest::newRow("last year") << QStringLiteral("9999-12") << QStringLiteral("9999-12");
    QTest::newRow("blank around") << QStringLiteral(" 2026-01") << QString();
    QTest::newRow("empty") << QString() << QString();
}

void TestPayMonth::monthText()
{
    QFETCH(QString, text);
    QFETCH(QString, month);
    const auto parsed = payslip::parsePayMonth(text);
    QCOMPARE(parsed.has_value(), !month.isEmpty());
    if (parsed)
        QCOMPARE(parsed->text(), month);
}

void TestPayMonth::recordsOfTheMonthInOrder()
{
    MonthPayslips month(*m_form->QuickRep1, connectionTo(m_db), {2026, 1});
    const auto pages = month.all();
    // Employee number, then serial; the pay record without an employee and the two
    // neighbouring months are not January's payslips; E002's record prints once.
    QCOMPARE(int(pages.size()), 4);
    QStringList shown;
    for (const auto& r : month.records())
        shown << r.number + QLatin1Char(' ') + r.serial;
    QCOMPARE(shown, (QStringList{QStringLiteral("E001 J1"), QStringLiteral("E001 J2"), QStringLiteral("E002 J4"),
                                 QStringLiteral("E003 J3")}));
    QCOMPARE(month.expected(), 4);
    // What the pages cannot show is said: X1's employee is missing, E002 is held twice.
    const payslip::MonthCheck& check = month.check();
    QCOMPARE(check.leftOut.size(), std::size_t(1));
    QCOMPARE(check.leftOut.front().serial, QStringLiteral("X1"));
    QCOMPARE(check.leftOut.front().number, QStringLiteral("E999"));
    QCOMPARE(check.shared.size(), std::size_t(1));
    QCOMPARE(check.shared.front().number, QStringLiteral("E002"));
    QCOMPARE(check.shared.front().names, (QStringList{QStringLiteral("李四"), QStringLiteral("李四同號")}));
    // Each page says whose it is; E002's from the first of its two employees.
    QCOMPARE(pages[0].caption, QStringLiteral("編號 E001　王小明　序號 J1"));
    QCOMPARE(pages[2].caption, QStringLiteral("編號 E002　李四　序號 J4"));
    QCOMPARE(payslip::payMonthOf(pages[0].key)->text(), QStringLiteral("2026-01"));

    MonthPayslips none(*m_form->QuickRep1, connectionTo(m_db), {2026, 3});
    QVERIFY(none.all().empty());
    QCOMPARE(none.expected(), 0);
    QVERIFY(none.check().empty());
}

void TestPayMonth::monthNotes_data()
{
    QTest::addColumn<QStringList>("leftOut"); // "number serial", "-" for a blank one
    QTest::addColumn<int>("namedAtMost");
    QTest::addColumn<QStringList>("notes");
    const QString head = QStringLiteral("2026 年 1 月有 %1 筆薪資紀錄找不到員工編號相同的員工，沒有印出薪資單：");
    QTest::newRow("none") << QStringList() << -1 << QStringList();
    QTest::newRow("one") << QStringList{QStringLiteral("E999 X1")} << -1
                         << QStringList{head.arg(1) + QStringLiteral("序號 X1（編號 E999）")};
    QTest::newRow("blank number and serial") << QStringList{QStringLiteral("- -")} << -1
                                             << QStringList{head.arg(1) + QStringLiteral("序號（空白）（編號（空白））")};
    QTest::newRow("all named") << QStringList{QStringLiteral("A 1"), QStringLiteral("B 2"), QStringLiteral("C 3")} << -1
                               << QStringList{head.arg(3) + QStringLiteral("序號 1（編號 A）、序號 2（編號 B）、序號 3（編號 C）")};
    QTest::newRow("some named, the rest counted")
        << QStringList{QStringLiteral("A 1"), QStringLiteral("B 2"), QStringLiteral("C 3")} << 2
        << QStringList{head.arg(3) + QStringLiteral("序號 1（編號 A）、序號 2（編號 B），另有 1 筆")};
}

void TestPayMonth::monthNotes()
{
    QFETCH(QStringList, leftOut);
    QFETCH(int, namedAtMost);
    QFETCH(QStringList, notes);
    payslip::MonthCheck check;
    for (const QString& r : leftOut) {
        auto part = [&](int i) { const QString p = r.section(QLatin1Char(' '), i, i); return p == QLatin1String("-") ? QString() : p; };
        check.leftOut.push_back({part(0), part(1)});
    }
    QCOMPARE(payslip::monthNotes({2026, 1}, check, namedAtMost), notes);
    // Shared numbers come on a line of their own, each with whose name prints.
    check.shared = {{QStringLiteral("E002"), {QStringLiteral("李四"), QStringLiteral("李四同號")}},
                    {QStringLiteral("E7"), {QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("丙")}}};
    notes << QStringLiteral("員工編號重複：編號 E002 有 2 位員工（李四、李四同號），薪資單上印的是最先建立的「李四」；"
                            "編號 E7 有 3 位員工（甲、乙、丙），薪資單上印的是最先建立的「甲」");
    QCOMPARE(payslip::monthNotes({2026, 1}, check, namedAtMost), notes);
}

void TestPayMonth::twinPrintsTheSameEmployeeBothWays()
{
    // The payroll screen on the second employee holding E002: its single payslip and the
    // month's page of the same record show the same employee, the first stored.
    MonthPayslips month(*m_form->QuickRep1, connectionTo(m_db), {2026, 1});
    const auto pages = month.all();
    QCOMPARE(month.records()[2].serial, QStringLiteral("J4"));
    const qint64 second = testsupport::scalar(m_db, QStringLiteral("SELECT u_sn FROM t_user WHERE u_name = '李四同號'")).toLongLong();
    const qint64 payRow = testsupport::scalar(m_db, QStringLiteral("SELECT rowid FROM m_money WHERE m_sn = 'J4'")).toLongLong();
    std::vector<QString> single;
    QString notice;
    m_form->QuickRep1->onPreviewReady = [&](report::PreviewWindow& w) {
        single = w.page(1)->texts;
        notice = w.noticeText();
        w.close();
    };
    printPayslip(*m_form, {QStringLiteral("J4"), payRow, second});
    m_form->QuickRep1->onPreviewReady = nullptr;
    QCOMPARE(single, pages[2].texts);
    QVERIFY(std::find(single.begin(), single.end(), QStringLiteral("李四")) != single.end());
    QVERIFY(notice.startsWith(QStringLiteral("員工編號重複：編號 E002 有 2 位員工")));
    QVERIFY(notice.endsWith(QStringLiteral("，不是畫面上的「李四同號」")));
}

void TestPayMonth::pagesEqualSinglePayslips()
{
    // The month into one PDF, as the command-line program writes it.
    MonthPayslips month(*m_form->QuickRep1, connectionTo(m_db), {2026, 1});
    const auto pages = month.all();
    const QString monthPdf = m_dir->path() + QStringLiteral("/month.pdf");
    m_form->QuickRep1->writePdf(pages, monthPdf);
    const auto printed = readPdfPages(monthPdf);
    QCOMPARE(printed.size(), pages.size());

    // Each record's single payslip, printed from its own preview.
    const QStringList serials{QStringLiteral("J1"), QStringLiteral("J2"), QStringLiteral("J4"), QStringLiteral("J3")};
    for (int i = 0; i < serials.size(); ++i) {
        // A folder each: the PDF destination keeps its folder and takes the payslip's own name.
        const QString folder = m_dir->path() + QStringLiteral("/single-%1").arg(serials[i]);
        QVERIFY(QDir().mkpath(folder));
        m_form->QuickRep1->printSettings.outputFile = folder + QStringLiteral("/payslip.pdf");
        QString single;
        withPreview(serials[i], [&](report::PreviewWindow& w) {
            single = m_form->QuickRep1->printSettings.outputFile;
            QVERIFY(w.printPages());
        });
        QCOMPARE(QFileInfo(single).absolutePath(), folder);
        const auto alone = readPdfPages(single);
        QCOMPARE(alone.size(), std::size_t(1));
        const auto& page = printed[std::size_t(i)];
        QVERIFY(std::abs(page.width - 210) < 0.2 && std::abs(page.height - 297) < 0.2);
        QVERIFY2(!alone.front().words.empty(), qPrintable(serials[i]));
        QCOMPARE(page.words.size(), alone.front().words.size());
        for (std::size_t w = 0; w < page.words.size(); ++w)
            QVERIFY2(page.words[w] == alone.front().words[w],
                     qPrintable(QStringLiteral("page %1: \"%2\" at %3, %4 against \"%5\" at %6, %7")
                                    .arg(i + 1)
                                    .arg(page.words[w].text)
                                    .arg(page.words[w].x)
                                    .arg(page.words[w].y)
                                    .arg(alone.front().words[w].text)
                                    .arg(alone.front().words[w].x)
                                    .arg(alone.front().words[w].y)));
    }
    // The pages differ where their records do: the amounts are on the page.
    auto has = [](const testsupport::PdfPage& p, const QString& text) {
        return std::any_of(p.words.begin(), p.words.end(), [&](const auto& w) { return w.text == text; });
    };
    QVERIFY(has(printed[0], QStringLiteral("1500")) && !has(printed[0], QStringLiteral("52000")));
    QVERIFY(has(printed[1], QStringLiteral("52000")));
}

void TestPayMonth::chunksCoverALongMonth()
{
    // 250 employees with a pay record each month: read in several chunks.
    const QString big = m_dir->path() + QStringLiteral("/big.mdb");
    dbtool::createGenerated(big, 250, 2, true);
    const auto first = payslip::payMonthOf(testsupport::scalar(big, QStringLiteral("SELECT MIN(m_date) FROM m_money")));
    QVERIFY(first);
    // A second employee with the number of the record that ends the second chunk: still one page.
    const QString shared = testsupport::scalar(big, QStringLiteral("SELECT m_number FROM m_money WHERE m_date LIKE '%1%' "
                                                                    "ORDER BY m_number LIMIT 1 OFFSET 100")
                                                        .arg(first->text()))
                               .toString();
    QVERIFY(!shared.isEmpty());
    exec(big, QStringLiteral("INSERT INTO t_user (u_name, u_number) VALUES ('同號', '%1')").arg(shared));

    MonthPayslips month(*m_form->QuickRep1, connectionTo(big), *first);
    std::vector<report::Page> pages;
    int chunks = 0;
    while (month.more(pages))
        ++chunks;
    QVERIFY(chunks >= 3);
    QCOMPARE(int(pages.size()), 250);
    QCOMPARE(month.expected(), 250);
    for (std::size_t i = 1; i < month.records().size(); ++i)
        QVERIFY(month.records()[i - 1].number < month.records()[i].number);
}

namespace {

// A clerk's month being printed while another clerk saves: a busy file of 250 employees
// with a pay record each in its first month, and what the month holds as "number serial"
// lines in page order, by the test's own query: records whose number an employee holds, by
// number then serial.
struct BusyMonth {
    QString file;
    PayMonth month;

    QStringList pages() const
    {
        return testsupport::scalar(file, QStringLiteral("SELECT group_concat(r, '|') FROM (SELECT m_number || ' ' || m_sn AS r "
                                                         "FROM m_money WHERE m_date LIKE '%1%' "
                                                         "AND m_number IN (SELECT u_number FROM t_user) ORDER BY m_number, m_sn)")
                                          .arg(month.text()))
            .toString()
            .split(QLatin1Char('|'));
    }
    // Another connection saves: a record that sorts first (page 1 changes), one in the middle,
    // one without an employee; the month's last record is deleted.
    void otherClerkSaves() const
    {
        const QString first = testsupport::scalar(file, QStringLiteral("SELECT MIN(m_number) FROM m_money")).toString();
        const QString middle = testsupport::scalar(file, QStringLiteral("SELECT m_number FROM m_money ORDER BY m_number "
                                                                        "LIMIT 1 OFFSET 150")).toString();
        const QString date = month.text() + QStringLiteral("-20 00:00:00");
        exec(file, QStringLiteral("DELETE FROM m_money WHERE rowid = (SELECT rowid FROM m_money WHERE m_date LIKE '%1%' "
                                  "ORDER BY m_number DESC LIMIT 1)").arg(month.text()));
        addPay(file, QStringLiteral("0"), first, date, 1);
        addPay(file, QStringLiteral("0"), middle, date, 2);
        addPay(file, QStringLiteral("N1"), QStringLiteral("NOBODY"), date, 3);
    }
};

BusyMonth busyMonth(const QString& folder, const QString& name)
{
    const QString file = folder + QLatin1Char('/') + name;
    dbtool::createGenerated(file, 250, 1, true);
    const auto month = payslip::payMonthOf(testsupport::scalar(file, QStringLiteral("SELECT MIN(m_date) FROM m_money")));
    return {file, month.value_or(PayMonth{})};
}

} // namespace

void TestPayMonth::monthIsOneState_data()
{
    QTest::addColumn<int>("callsBefore"); // more() calls made before the other clerk saves
    QTest::addColumn<bool>("seesSave");
    QTest::newRow("before page 1") << 0 << true;
    QTest::newRow("after page 1") << 1 << true;
    QTest::newRow("after the first chunk") << 2 << false;
    QTest::newRow("after two chunks") << 3 << false;
}

void TestPayMonth::monthIsOneState()
{
    QFETCH(int, callsBefore);
    QFETCH(bool, seesSave);
    const BusyMonth busy = busyMonth(m_dir->path(), QStringLiteral("busy-%1.mdb").arg(callsBefore));
    const QStringList before = busy.pages();
    QCOMPARE(before.size(), 250);

    MonthPayslips month(*m_form->QuickRep1, connectionTo(busy.file), busy.month);
    std::vector<report::Page> pages;
    bool more = true;
    for (int call = 0; call < callsBefore; ++call)
        QVERIFY(month.more(pages));
    busy.otherClerkSaves();
    const QStringList after = busy.pages();
    QCOMPARE(after.size(), 251);
    QVERIFY(after.front() != before.front());
    while (more)
        more = month.more(pages);

    // Every page, the count and the check of one state: all before the save or all after.
    QStringList made;
    for (const auto& r : month.records())
        made << r.number + QLatin1Char(' ') + r.serial;
    QCOMPARE(made, seesSave ? after : before);
    QCOMPARE(month.expected(), int(made.size()));
    QCOMPARE(pages.size(), std::size_t(made.size()));
    // Each page is its record's, page 1 too.
    for (std::size_t i = 0; i < pages.size(); ++i)
        QVERIFY2(pages[i].caption.startsWith(QStringLiteral("編號 %1").arg(month.records()[i].number))
                     && pages[i].caption.endsWith(QStringLiteral("序號 %1").arg(month.records()[i].serial)),
                 qPrintable(pages[i].caption));
    QCOMPARE(month.check().leftOut.size(), std::size_t(seesSave ? 1 : 0));
}

void TestPayMonth::monthPreviewIsOneState()
{
    // The preview shows page 1 at once; a save before the rest is read is on every page,
    // page 1 made again.
    const BusyMonth busy = busyMonth(m_dir->path(), QStringLiteral("busy-preview.mdb"));
    const QStringList before = busy.pages();
    report::Report& rep = *m_form->QuickRep1;
    QPointer<report::PreviewWindow> w = rep.previewPages(std::make_unique<MonthPayslips>(rep, connectionTo(busy.file), busy.month),
                                                         QStringLiteral("month"), payslip::payslipFileName(busy.month));
    QVERIFY(w);
    QVERIFY(w->isGenerating());
    QVERIFY(w->pageLabel()->text().endsWith(QStringLiteral("序號 %1").arg(before.front().section(QLatin1Char(' '), 1))));
    busy.otherClerkSaves();
    const QStringList after = busy.pages();
    QTRY_VERIFY(!w->isGenerating());
    QCOMPARE(w->pageCount(), int(after.size()));
    QCOMPARE(w->progressBar()->maximum(), int(after.size()));
    for (int p = 1; p <= w->pageCount(); p += 50) {
        w->showPage(p);
        QVERIFY2(w->pageLabel()->text().endsWith(QStringLiteral("序號 %1").arg(after[p - 1].section(QLatin1Char(' '), 1))),
                 qPrintable(w->pageLabel()->text()));
    }
    QVERIFY(w->noticeText().contains(QStringLiteral("序號 N1（編號 NOBODY）")));
    w->close();
}

void TestPayMonth::monthPreviewFromPayslipPreview()
{
    withPreview(QStringLiteral("J2"), [&](report::PreviewWindow& single) {
        // The shown payslip's own label says whose it is.
        QVERIFY(single.pageLabel()->text().endsWith(QStringLiteral("編號 E001　王小明　序號 J2")));
        report::PreviewWindow* month = openMonthFrom(single);
        QVERIFY(month);
        QVERIFY(month != &single && month->isVisible());
        // Page 1 is there at once; the rest come from the event loop, with progress.
        QCOMPARE(month->currentPage(), 1);
        QVERIFY(month->isGenerating());
        QVERIFY(month->progressBar()->isVisibleTo(month));
        QVERIFY(!month->printButton()->isEnabled());
        QCOMPARE(month->pageLabel()->text(), QStringLiteral("第 1 頁，已產生 1 頁　編號 E001　王小明　序號 J1"));
        QTRY_VERIFY(!month->isGenerating());
        QVERIFY(!month->progressBar()->isVisibleTo(month));
        QCOMPARE(month->pageCount(), 4);
        // The status says which record has no page and which number two employees share.
        QCOMPARE(month->noticeText(),
                 QStringLiteral("2026 年 1 月有 1 筆薪資紀錄找不到員工編號相同的員工，沒有印出薪資單：序號 X1（編號 E999）\n"
                                "員工編號重複：編號 E002 有 2 位員工（李四、李四同號），薪資單上印的是最先建立的「李四」"));
        QVERIFY(month->printButton()->isEnabled());
        // The month's preview is the month already.
        QVERIFY(!month->actionButton(0));
        const QStringList labels{
            QStringLiteral("第 1 頁，共 4 頁　編號 E001　王小明　序號 J1"), QStringLiteral("第 2 頁，共 4 頁　編號 E001　王小明　序號 J2"),
            QStringLiteral("第 3 頁，共 4 頁　編號 E002　李四　序號 J4"), QStringLiteral("第 4 頁，共 4 頁　編號 E003　張三　序號 J3")};
        for (int p = 1; p <= 4; ++p) {
            QCOMPARE(month->pageLabel()->text(), labels[p - 1]);
            month->nextPage();
        }
        month->firstPage();
        QCOMPARE(month->currentPage(), 1);
        month->lastPage();
        QCOMPARE(month->pageLabel()->text(), labels[3]);
        month->close();
        // The single payslip's preview is still there and still its own.
        QVERIFY(single.isVisible());
        QCOMPARE(single.pageCount(), 1);
    });
}

void TestPayMonth::monthPreviewPrintsAllOrARange()
{
    report::Report& rep = *m_form->QuickRep1;
    const QString all = m_dir->path() + QStringLiteral("/all.pdf");
    const QString range = m_dir->path() + QStringLiteral("/range.pdf");
    const QString saved = m_dir->path() + QStringLiteral("/saved-month.pdf");
    const QString afterRange = m_dir->path() + QStringLiteral("/after-range.pdf");
    QString offered;
    withPreview(QStringLiteral("J4"), [&](report::PreviewWindow& shown) {
        report::PreviewWindow* month = openMonthFrom(shown);
        QVERIFY(month);
        QTRY_VERIFY(!month->isGenerating());
        rep.printSettings.outputFile = all;
        QVERIFY(month->printPages());
        rep.printSettings.outputFile = range;
        rep.printSettings.firstPage = 2;
        rep.printSettings.lastPage = 3;
        QVERIFY(month->printPages());
        // "另存 PDF…" offers the month's name and writes every page.
        rep.askPdfFile = [&](QWidget*, const QString& suggested) {
            offered = QFileInfo(suggested).fileName();
            return saved;
        };
        QVERIFY(month->savePdf());
        month->close();
        // The range kept from the month still prints the one payslip, not nothing.
        rep.printSettings.outputFile = afterRange;
        QVERIFY(shown.printPages());
    });
    QCOMPARE(readPdfPages(afterRange).size(), std::size_t(1));
    QCOMPARE(offered, QStringLiteral("薪資明細表_2026-01.pdf"));
    QCOMPARE(readPdfPages(saved).size(), std::size_t(4));
    const auto allPages = readPdfPages(all);
    QCOMPARE(allPages.size(), std::size_t(4));
    const auto rangePages = readPdfPages(range);
    QCOMPARE(rangePages.size(), std::size_t(2));
    // Pages 2 and 3 of the month: E001's J2 and E002's J4.
    QCOMPARE(rangePages[0].words.size(), allPages[1].words.size());
    for (std::size_t w = 0; w < rangePages[0].words.size(); ++w)
        QVERIFY(rangePages[0].words[w] == allPages[1].words[w]);
    for (std::size_t w = 0; w < rangePages[1].words.size(); ++w)
        QVERIFY(rangePages[1].words[w] == allPages[2].words[w]);
}

void TestPayMonth::savingTheMonthCanBeCancelled()
{
    report::Report& rep = *m_form->QuickRep1;
    const QString folder = m_dir->path() + QStringLiteral("/save-cancel");
    QVERIFY(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("/month.pdf");
    {
        QFile earlier(file);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier");
    }
    rep.askPdfFile = [&](QWidget*, const QString&) { return file; };
    controls::BoxRecorder boxes;
    boxes.answers = {controls::Answer::Yes, controls::Answer::Yes};
    int sheets = 0;
    int cancelAt = 2;
    bool shownOnTop = true;
    int steps = 0;
    rep.onPrinting = [&](QProgressDialog& p) {
        shownOnTop = shownOnTop && p.isVisible() && p.windowModality() == Qt::ApplicationModal;
        steps = p.maximum();
        if (++sheets == cancelAt)
            p.cancel();
    };
    std::vector<bool> saved;
    QStringList status;
    withPreview(QStringLiteral("J1"), [&](report::PreviewWindow& shown) {
        report::PreviewWindow* month = openMonthFrom(shown);
        QVERIFY(month);
        QTRY_VERIFY(!month->isGenerating());
        saved.push_back(month->savePdf());
        status << month->statusText();
        // Cancelled: the earlier file as it was, no half file beside it.
        QFile earlier(file);
        QVERIFY(earlier.open(QIODevice::ReadOnly));
        QCOMPARE(earlier.readAll(), QByteArray("earlier"));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("month.pdf")});
        sheets = 0;
        cancelAt = -1;
        saved.push_back(month->savePdf());
        status << month->statusText();
        month->close();
    });
    rep.onPrinting = nullptr;
    QCOMPARE(saved, (std::vector<bool>{false, true}));
    QVERIFY(shownOnTop);
    QCOMPARE(steps, 4);
    QCOMPARE(sheets, 4);
    QCOMPARE(status, (QStringList{QStringLiteral("已取消另存 PDF，沒有寫入檔案"), QStringLiteral("已存成 PDF 檔案「%1」").arg(file)}));
    QCOMPARE(readPdfPages(file).size(), std::size_t(4));
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("month.pdf")});
}

void TestPayMonth::cancelClosesTheMonth()
{
    const QString big = m_dir->path() + QStringLiteral("/cancel.mdb");
    dbtool::createGenerated(big, 400, 1, true);
    const auto month = payslip::payMonthOf(testsupport::scalar(big, QStringLiteral("SELECT MIN(m_date) FROM m_money")));
    QVERIFY(month);
    report::Report& rep = *m_form->QuickRep1;
    QPointer<report::PreviewWindow> w =
        rep.previewPages(std::make_unique<MonthPayslips>(rep, connectionTo(big), *month), QStringLiteral("month"),
                        payslip::payslipFileName(*month));
    QVERIFY(w);
    QCOMPARE(w->currentPage(), 1);
    // The progress knows the month's size once page 1 shows.
    QTRY_COMPARE(w->progressBar()->maximum(), 400);
    QVERIFY(w->isGenerating());
    QSignalSpy closed(w.data(), &report::PreviewWindow::closed);
    w->cancelButton()->click();
    QCOMPARE(closed.count(), 1);
    // Closed and gone: a month cut short is never offered for printing.
    QTRY_VERIFY(!w);
    QVERIFY(rep.previews().empty());
}

void TestPayMonth::monthWithoutRecordsSaysSo()
{
    // The payslip shows a March record that is deleted before the month is asked for.
    addPay(m_db, QStringLiteral("M1"), QStringLiteral("E003"), QStringLiteral("2026-03-02 00:00:00"), 100);
    controls::BoxRecorder boxes;
    withPreview(QStringLiteral("M1"), [&](report::PreviewWindow& single) {
        exec(m_db, QStringLiteral("DELETE FROM m_money WHERE m_sn = 'M1'"));
        QVERIFY(!openMonthFrom(single));
        QCOMPARE(m_form->QuickRep1->previews().size(), std::size_t(1));
    });
    QCOMPARE(boxes.texts(controls::BoxKind::Error), QStringList{QStringLiteral("2026 年 3 月沒有薪資紀錄.")});
}

void TestPayMonth::monthOfRecordsWithoutEmployeeSaysWhy()
{
    // April holds one pay record, of an employee number nobody holds: no page, and the box
    // says why rather than that the month has no records.
    addPay(m_db, QStringLiteral("A1"), QStringLiteral("E404"), QStringLiteral("2026-04-03 00:00:00"), 100);
    controls::BoxRecorder boxes;
    payslip::previewMonth(*m_form->QuickRep1, connectionTo(m_db), {2026, 4});
    QVERIFY(m_form->QuickRep1->previews().empty());
    QCOMPARE(boxes.texts(controls::BoxKind::Error),
             QStringList{QStringLiteral("2026 年 4 月有 1 筆薪資紀錄找不到員工編號相同的員工，沒有印出薪資單：序號 A1（編號 E404）.")});
}

void TestPayMonth::unreadableMonthShowsTheError()
{
    // The file is gone when the month is asked for: the data layer's message, no preview.
    const QString kept = m_db + QStringLiteral(".kept");
    controls::BoxRecorder boxes;
    withPreview(QStringLiteral("J2"), [&](report::PreviewWindow& single) {
        QVERIFY(QFile::rename(m_db, kept));
        QVERIFY(!openMonthFrom(single));
        QVERIFY(QFile::rename(kept, m_db));
        QCOMPARE(m_form->QuickRep1->previews().size(), std::size_t(1));
    });
    const QStringList errors = boxes.texts(controls::BoxKind::Error);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.front().startsWith(QStringLiteral("找不到資料庫檔案")), qPrintable(errors.front()));
}

void TestPayMonth::blankPayslipHasNoMonth()
{
    // No pay record has the serial: a blank payslip belongs to no month.
    withPreview(QStringLiteral("NOSUCH"), [](report::PreviewWindow& single) {
        QVERIFY(single.actionButton(0));
        QVERIFY(!single.actionButton(0)->isEnabled());
    });
}

QTEST_MAIN(TestPayMonth)
#include "test_paymonth.moc"
