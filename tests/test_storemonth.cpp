// A month is one snapshot on the database server: the month's payslips printed while another
// process adds and removes that month's records, each time in one transaction, hold the month
// as it was before or after such a change, never a mix.
#include "data/server/serverschema.h"
#include "data/store/storelink.h"
#include "data/store/tables.h"
#include "pgserver.h"
#include "report/paymonth.h"
#include "report/payslipdesign.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <set>

using testsupport::PgServer;

class TestStoreMonth : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void monthIsOneSnapshot();

private:
    std::unique_ptr<PgServer> m_server;
    QTemporaryDir m_dir;
    QString m_connection;
};

void TestStoreMonth::initTestCase()
{
    m_server = std::make_unique<PgServer>();
    QVERIFY2(m_server->isRunning(), qPrintable(m_server->error()));
    QVERIFY2(m_server->createDatabase(QStringLiteral("office")), qPrintable(m_server->error()));
    QVERIFY2(m_server->psql(QStringLiteral("office"), data::serverSchemaSql().join(QStringLiteral(";\n"))), qPrintable(m_server->error()));
    const QString link = m_dir.filePath(QStringLiteral("pexlyacc.mdb"));
    data::writeLinkFile(link, m_server->conninfo(QStringLiteral("office")), false);
    m_connection = QStringLiteral("Data Source=") + link;
}

void TestStoreMonth::monthIsOneSnapshot()
{
    // 250 employees with a January record each (the month is read in several chunks); another
    // process adds a second January record for every other employee and takes them away again,
    // each time in one transaction, while the month is printed: 250 or 375 pages, never between.
    QVERIFY2(m_server->psql(QStringLiteral("office"),
                            QStringLiteral("INSERT INTO t_user (u_number, u_name) "
                                           "SELECT 'E' || lpad(i::text, 3, '0'), '員工' || i FROM generate_series(1, 250) i; "
                                                           "INSERT INTO m_money (m_date, m_number, m_sn, m_i1) "
                                           "SELECT '2026-01-31', 'E' || lpad(i::text, 3, '0'), '2601' || lpad(i::text, 4, '0'), 30000 "
                                           "FROM generate_series(1, 250) i")),
             qPrintable(m_server->error()));
    const QString add = QStringLiteral(
        "BEGIN; INSERT INTO m_money (m_date, m_number, m_sn, m_i1) "
        "SELECT '2026-01-31', 'E' || lpad(i::text, 3, '0'), '2601' || lpad((1000 + i)::text, 4, '0'), 500 FROM generate_series(1, 250, 2) i; COMMIT; "
        "SELECT pg_sleep(0.01); BEGIN; DELETE FROM m_money WHERE m_sn >= '26011000'; COMMIT; SELECT pg_sleep(0.01);\n");
    QString script;
    for (int i = 0; i < 300; ++i)
        script += add;
    // From a file: this test runs no event loop that would feed a pipe while it prints.
    QFile file(m_dir.filePath(QStringLiteral("writer.sql")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(script.toUtf8()) > 0);
    file.close();
    QProcess writer;
    writer.setStandardOutputFile(QProcess::nullDevice());
    writer.start(QStringLiteral("psql"), {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                                          QStringLiteral("-f"), file.fileName(), m_server->conninfo(QStringLiteral("office"))});
    QVERIFY(writer.waitForStarted());
    const auto stop = qScopeGuard([&] {
        writer.kill();
        writer.waitForFinished();
    });

    report::PageDesign design(QStringLiteral("QuickRep1"));
    payslip::definePayslip(design);
    std::set<size_t> seen;
    for (int run = 0; run < 8 && writer.state() == QProcess::Running; ++run) {
        payslip::MonthPayslips month(design, m_connection, {2026, 1});
        const size_t pages = month.all().size();
        std::set<QString> serials;
        for (const auto& r : month.records())
            serials.insert(r.serial);
        QVERIFY2(pages == 250 || pages == 375, qPrintable(QStringLiteral("run %1: %2 pages").arg(run).arg(pages)));
        QCOMPARE(serials.size(), pages);
        seen.insert(pages);
    }
    qInfo("month sizes seen while the other process wrote: %zu", seen.size());
}

QTEST_MAIN(TestStoreMonth)
#include "test_storemonth.moc"
