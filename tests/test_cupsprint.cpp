// The CUPS layer against a print server of the test's own: every job gets an answer (taken,
// waiting in a paused queue, refused with its reason), and every job prints on A4.
#include "cupsserver.h"
#include "report/cupsprint.h"

#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

#include <cups/cups.h>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using report::cups::Outcome;

namespace {

// A one-page A4 PDF with a word 20 mm in from the top-left corner of the paper.
void writeA4(const QString& file)
{
    QPdfWriter pdf(file);
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
    pdf.setResolution(720);
    QPainter p(&pdf);
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(100);
    p.setFont(font);
    const double dotsPerMm = 720 / 25.4;
    p.drawText(QPointF(20 * dotsPerMm, 20 * dotsPerMm + QFontMetricsF(font).ascent()), QStringLiteral("CORNER"));
}

struct PaperAndWord {
    double width = 0, height = 0; // mm
    double x = -1, y = -1;        // top-left of the word CORNER, mm
};

PaperAndWord readBack(const QString& file)
{
    PaperAndWord out;
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), file, QStringLiteral("-")});
    p.waitForFinished(30000);
    const QString html = QString::fromUtf8(p.readAllStandardOutput());
    constexpr double mm = 25.4 / 72;
    const auto page = QRegularExpression(QStringLiteral(R"re(<page width="([\d.]+)" height="([\d.]+)">)re")).match(html);
    if (page.hasMatch()) {
        out.width = page.captured(1).toDouble() * mm;
        out.height = page.captured(2).toDouble() * mm;
    }
    const auto word = QRegularExpression(QStringLiteral(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)"[^>]*>CORNER<)re")).match(html);
    if (word.hasMatch()) {
        out.x = word.captured(1).toDouble() * mm;
        out.y = word.captured(2).toDouble() * mm;
    }
    return out;
}

} // namespace

class TestCupsPrint : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void outcomes_data();
    void outcomes();
    void printServiceDown_data();
    void printServiceDown();
    void a4OnEveryQueue_data();
    void a4OnEveryQueue();
    void defaultQueue();
    void offeredQueue_data();
    void offeredQueue();
    void checkedBeforeRendering();

private:
    std::unique_ptr<testsupport::CupsServer> m_cups;
    QString m_pdf;
    PaperAndWord m_original;
};

void TestCupsPrint::initTestCase()
{
    m_cups = std::make_unique<testsupport::CupsServer>();
    QVERIFY2(m_cups->isRunning(), qPrintable(m_cups->error()));
    m_pdf = m_cups->folder() + QStringLiteral("/a4.pdf");
    writeA4(m_pdf);
    m_original = readBack(m_pdf);
    QVERIFY(std::abs(m_original.width - 210) < 0.5 && std::abs(m_original.height - 297) < 0.5);
    QVERIFY(m_original.x > 19 && m_original.x < 21);
}

void TestCupsPrint::outcomes_data()
{
    QTest::addColumn<QString>("setUp");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("says");
    QTest::newRow("accepting queue") << QString() << int(Outcome::Taken) << QStringLiteral("已送到印表機「%1」，工作編號 ");
    QTest::newRow("paused queue") << QStringLiteral("pause") << int(Outcome::Waiting) << QStringLiteral("已暫停");
    QTest::newRow("queue rejecting jobs") << QStringLiteral("reject") << int(Outcome::Refused)
                                        << QStringLiteral("印表機「%1」目前拒絕接受列印工作（closed for the test）。沒有列印");
    QTest::newRow("queue removed") << QStringLiteral("remove") << int(Outcome::Refused)
                                 << QStringLiteral("找不到印表機「%1」，它可能已被移除。沒有列印");
    // Accepting jobs by its state, yet the server refuses each job as it is submitted.
    QTest::newRow("policy refuses jobs") << QStringLiteral("deny") << int(Outcome::Refused)
                                       << QStringLiteral("列印服務不允許把這份列印工作送到印表機「%1」（");
}

void TestCupsPrint::outcomes()
{
    QFETCH(QString, setUp);
    QFETCH(int, outcome);
    QFETCH(QString, says);
    const QString queue = QStringLiteral("q_%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    QVERIFY2(m_cups->addQueue(queue), qPrintable(m_cups->error()));
    if (setUp == QLatin1String("pause"))
        QVERIFY(m_cups->pause(queue));
    else if (setUp == QLatin1String("reject"))
        QVERIFY(m_cups->reject(queue));
    else if (setUp == QLatin1String("remove"))
        QVERIFY(m_cups->remove(queue));
    else if (setUp == QLatin1String("deny"))
        QVERIFY2(m_cups->denyJobs(queue), qPrintable(m_cups->error()));

    const auto result = report::cups::printPdf(queue, m_pdf, {QStringLiteral("薪資明細表"), 1, false});
    QCOMPARE(int(result.outcome), outcome);
    QCOMPARE(result.printer, queue);
    QVERIFY2(result.message.contains(says.contains(QLatin1String("%1")) ? says.arg(queue) : says),
             qPrintable(result.message));
    switch (result.outcome) {
    case Outcome::Taken:
        QVERIFY(result.jobId > 0);
        QVERIFY(result.message.endsWith(QString::number(result.jobId)));
        QVERIFY2(m_cups->waitForJob(result.jobId), qPrintable(m_cups->error()));
        QVERIFY(QFile::exists(m_cups->outputFile(queue)));
        break;
    case Outcome::Waiting:
        // Held in the queue, and printed once the queue is resumed.
        QVERIFY(result.jobId > 0);
        QVERIFY(result.message.contains(queue) && result.message.contains(QString::number(result.jobId)));
        QVERIFY(result.message.contains(QLatin1String("paused for the test")));
        QVERIFY(result.message.contains(QStringLiteral("等候")));
        QCOMPARE(m_cups->pendingJobs(queue), 1);
        QVERIFY(!QFile::exists(m_cups->outputFile(queue)));
        QVERIFY(m_cups->resume(queue));
        QVERIFY2(m_cups->waitForJob(result.jobId), qPrintable(m_cups->error()));
        break;
    case Outcome::Refused:
        // Nothing claimed, nothing queued.
        QCOMPARE(result.jobId, 0);
        if (setUp != QLatin1String("remove"))
            QCOMPARE(m_cups->pendingJobs(queue), 0);
        QVERIFY(result.message.endsWith(QStringLiteral("沒有列印")));
        // Nothing printed, not even a while later.
        QTest::qWait(500);
        QVERIFY(!QFile::exists(m_cups->outputFile(queue)));
        break;
    }
}

void TestCupsPrint::printServiceDown_data()
{
    QTest::addColumn<QString>("server"); // "stopped": this test's cupsd, stopped
    QTest::addColumn<QString>("says");   // %1: the server's socket
    const QString missing = QStringLiteral("列印服務沒有在執行：找不到它的連線端點「%1」。沒有列印");
    QTest::newRow("server stopped") << QStringLiteral("stopped") << missing;
    QTest::newRow("socket never made") << m_cups->folder() + QStringLiteral("/never/cups.sock") << missing;
    QTest::newRow("socket nobody listens on") << m_cups->folder() + QStringLiteral("/dead.sock")
                                              << QStringLiteral("列印服務沒有在執行：「%1」沒有回應。沒有列印");
    QTest::newRow("closed port") << QStringLiteral("127.0.0.1:1")
                                 << QStringLiteral("無法連線到列印服務「127.0.0.1」：列印服務沒有在執行，或連不到這台主機。沒有列印");
}

void TestCupsPrint::printServiceDown()
{
    QFETCH(QString, server);
    QFETCH(QString, says);
    QVERIFY2(m_cups->addQueue(QStringLiteral("down")), qPrintable(m_cups->error()));
    QString shown = server;
    if (server == QLatin1String("stopped")) {
        m_cups->stop();
        shown = m_cups->socketPath();
    } else {
        if (server.endsWith(QLatin1String("dead.sock")) && !QFile::exists(server)) {
            // A socket file left behind by a server that is gone: bound, never listened on.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray path = QFile::encodeName(server);
            QVERIFY(fd >= 0 && std::size_t(path.size()) < sizeof address.sun_path);
            std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
            const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
            QVERIFY(bound);
        }
        cupsSetServer(server.toUtf8().constData());
    }
    const auto result = report::cups::printPdf(QStringLiteral("down"), m_pdf, {QStringLiteral("薪資明細表"), 1, false});
    const auto check = report::cups::checkPrinter(QStringLiteral("down"));
    cupsSetServer(m_cups->socketPath().toUtf8().constData());
    QVERIFY2(m_cups->start(), qPrintable(m_cups->error()));
    QCOMPARE(result.outcome, Outcome::Refused);
    QCOMPARE(result.jobId, 0);
    QCOMPARE(result.message, says.contains(QLatin1String("%1")) ? says.arg(shown) : says);
    // Asked before rendering, the same answer.
    QCOMPARE(check.refusal, result.message);
    // Nothing was queued for later either.
    QCOMPARE(m_cups->pendingJobs(QStringLiteral("down")), 0);
}

void TestCupsPrint::a4OnEveryQueue_data()
{
    QTest::addColumn<QString>("defaultPaper");
    QTest::newRow("A4 queue") << QStringLiteral("A4");
    QTest::newRow("Letter queue") << QStringLiteral("Letter");
}

void TestCupsPrint::a4OnEveryQueue()
{
    QFETCH(QString, defaultPaper);
    const QString queue = QStringLiteral("paper_") + defaultPaper;
    QVERIFY2(m_cups->addQueue(queue, defaultPaper), qPrintable(m_cups->error()));
    const auto result = report::cups::printPdf(queue, m_pdf, {QStringLiteral("薪資明細表"), 1, false});
    QCOMPARE(result.outcome, Outcome::Taken);
    QVERIFY2(m_cups->waitForJob(result.jobId), qPrintable(m_cups->error()));
    // The page as the PDF lays it out: A4, the word where it was, unscaled.
    const PaperAndWord printed = readBack(m_cups->outputFile(queue));
    QVERIFY2(std::abs(printed.width - 210) < 0.5 && std::abs(printed.height - 297) < 0.5,
             qPrintable(QStringLiteral("%1 × %2 mm").arg(printed.width).arg(printed.height)));
    QVERIFY2(std::abs(printed.x - m_original.x) < 0.3 && std::abs(printed.y - m_original.y) < 0.3,
             qPrintable(QStringLiteral("at %1, %2 mm").arg(printed.x).arg(printed.y)));
}

void TestCupsPrint::defaultQueue()
{
    // No default yet: a job for "the default printer" is refused with the reason.
    auto result = report::cups::printPdf(QString(), m_pdf, {QStringLiteral("薪資明細表"), 1, false});
    QCOMPARE(result.outcome, Outcome::Refused);
    QCOMPARE(result.message, QStringLiteral("沒有設定預設印表機。沒有列印"));
    QCOMPARE(report::cups::defaultQueue(), QString());

    QVERIFY2(m_cups->addQueue(QStringLiteral("office")), qPrintable(m_cups->error()));
    QVERIFY(m_cups->setDefault(QStringLiteral("office")));
    QCOMPARE(report::cups::defaultQueue(), QStringLiteral("office"));
    bool listed = false;
    for (const auto& q : report::cups::queues())
        listed |= q.name == QLatin1String("office") && q.isDefault;
    QVERIFY(listed);
    result = report::cups::printPdf(QString(), m_pdf, {QStringLiteral("薪資明細表"), 1, false});
    QCOMPARE(result.outcome, Outcome::Taken);
    QCOMPARE(result.printer, QStringLiteral("office"));
    QVERIFY2(m_cups->waitForJob(result.jobId), qPrintable(m_cups->error()));
}

void TestCupsPrint::offeredQueue_data()
{
    QTest::addColumn<QStringList>("queues"); // a trailing "*" marks the default
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<QString>("offered");
    const QStringList three{QStringLiteral("a"), QStringLiteral("b*"), QStringLiteral("c")};
    const QStringList noDefault{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    QTest::newRow("none wanted: the default") << three << QString() << QStringLiteral("b");
    QTest::newRow("none wanted, no default: the first") << noDefault << QString() << QStringLiteral("a");
    QTest::newRow("the one wanted") << three << QStringLiteral("c") << QStringLiteral("c");
    QTest::newRow("wanted one gone: the default") << three << QStringLiteral("gone") << QStringLiteral("b");
    QTest::newRow("wanted one gone, no default: the first") << noDefault << QStringLiteral("gone") << QStringLiteral("a");
    QTest::newRow("no queues") << QStringList() << QStringLiteral("a") << QString();
}

void TestCupsPrint::offeredQueue()
{
    QFETCH(QStringList, queues);
    QFETCH(QString, wanted);
    QFETCH(QString, offered);
    std::vector<report::cups::Queue> list;
    for (const QString& q : queues)
        list.push_back({QString(q).remove(QLatin1Char('*')), {}, q.endsWith(QLatin1Char('*'))});
    QCOMPARE(report::cups::offeredQueue(list, wanted), offered);
}

void TestCupsPrint::checkedBeforeRendering()
{
    QVERIFY2(m_cups->addQueue(QStringLiteral("ready")), qPrintable(m_cups->error()));
    QVERIFY2(m_cups->addQueue(QStringLiteral("closed")), qPrintable(m_cups->error()));
    QVERIFY(m_cups->reject(QStringLiteral("closed")));
    auto check = report::cups::checkPrinter(QStringLiteral("ready"));
    QCOMPARE(check.printer, QStringLiteral("ready"));
    QCOMPARE(check.refusal, QString());
    check = report::cups::checkPrinter(QStringLiteral("closed"));
    QCOMPARE(check.refusal, QStringLiteral("印表機「closed」目前拒絕接受列印工作（closed for the test）。沒有列印"));
    check = report::cups::checkPrinter(QStringLiteral("nosuch"));
    QCOMPARE(check.refusal, QStringLiteral("找不到印表機「nosuch」，它可能已被移除。沒有列印"));
    // None named: the queue printer setup would show, the default when there is one.
    QVERIFY(m_cups->setDefault(QStringLiteral("ready")));
    check = report::cups::checkPrinter(QString());
    QCOMPARE(check.printer, QStringLiteral("ready"));
    QCOMPARE(check.refusal, QString());
    QVERIFY(m_cups->setDefault(QStringLiteral("closed")));
    check = report::cups::checkPrinter(QString());
    QCOMPARE(check.printer, QStringLiteral("closed"));
    QVERIFY(check.refusal.startsWith(QStringLiteral("印表機「closed」目前拒絕接受列印工作")));
}

QTEST_MAIN(TestCupsPrint)
#include "test_cupsprint.moc"
