// Clerks on one database server see each other's saves: rows another writer stores, changes or
// deletes arrive in the open data sets of this process through the server's notifications, by
// the rules that hold between two data sets of one process. The other writer is a plain libpq
// connection of this test, psql, or quorvel-peer-clerk: a second process with a data set.
#include "data/dataset/dataset.h"
#include "data/server/serverschema.h"
#include "data/store/storelink.h"
#include "data/store/tables.h"
#include "data/values/errors.h"
#include "pgserver.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <libpq-fe.h>
#include <memory>

using data::DataSet;
using testsupport::PgServer;

namespace {

QString joined(const DataSet& ds, const QString& field)
{
    const data::Field* f = ds.fieldByName(field);
    QStringList texts;
    for (int row = 0; row < ds.presentedCount(); ++row)
        texts << ds.presentedValue(row, f).toString();
    return texts.join(u',');
}

bool moveTo(DataSet& ds, const QString& field, const QString& text)
{
    const data::Field* f = ds.fieldByName(field);
    for (int row = 0; row < ds.presentedCount(); ++row)
        if (ds.presentedValue(row, f).toString() == text) {
            ds.moveTo(row);
            return true;
        }
    return false;
}

// Another clerk's desk: quorvel-peer-clerk, a line in and a line out.
class Clerk {
public:
    explicit Clerk(const QString& connection)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(QUORVEL_PEER_CLERK), {connection});
    }
    ~Clerk()
    {
        m_process.write("quit\n");
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished();
    }
    QString operator()(const QStringList& command)
    {
        m_process.write(command.join(u'\t').toUtf8() + '\n');
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(60000))
                return QStringLiteral("no answer");
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }

private:
    QProcess m_process;
};

} // namespace

class TestStorePeers : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void rowsStoredElsewhereArrive_data();
    void rowsStoredElsewhereArrive();
    void editedRowKeepsWhatWasTyped();
    void editedRowDeletedElsewhere();
    void manySeparateSavesArrive();
    void anotherProcessStores_data();
    void anotherProcessStores();
    void bothEditOneRow();
    void lostListenerCatchesUp();

private:
    // SQL run by a writer of no data set (a plain connection), as another program would.
    void outside(const QString& sql);
    QString outsideValue(const QString& sql);
    std::unique_ptr<DataSet> openUsers();

    std::unique_ptr<PgServer> m_server;
    QTemporaryDir m_dir;
    QString m_connection; // the data sets' connection string, naming the link file
    PGconn* m_writer = nullptr;
};

void TestStorePeers::initTestCase()
{
    m_server = std::make_unique<PgServer>();
    QVERIFY2(m_server->isRunning(), qPrintable(m_server->error()));
    QVERIFY2(m_server->createDatabase(QStringLiteral("office")), qPrintable(m_server->error()));
    QVERIFY2(m_server->psql(QStringLiteral("office"), data::serverSchemaSql().join(QStringLiteral(";\n"))), qPrintable(m_server->error()));
    const QString link = m_dir.filePath(QStringLiteral("pexlyacc.mdb"));
    data::writeLinkFile(link, m_server->conninfo(QStringLiteral("office")), false);
    m_connection = QStringLiteral("Data Source=") + link;
}

void TestStorePeers::init()
{
    if (!m_writer || PQstatus(m_writer) != CONNECTION_OK) {
        PQfinish(m_writer);
        m_writer = PQconnectdb(m_server->conninfo(QStringLiteral("office")).toUtf8().constData());
    }
    outside(QStringLiteral("TRUNCATE t_user, m_money RESTART IDENTITY; "
                           "INSERT INTO t_user (u_number, u_name) VALUES ('A001', '王一'), ('A003', '王三')"));
}

void TestStorePeers::cleanup()
{
    PQfinish(m_writer);
    m_writer = nullptr;
}

void TestStorePeers::outside(const QString& sql)
{
    PGresult* r = PQexec(m_writer, sql.toUtf8().constData());
    const ExecStatusType status = PQresultStatus(r);
    const QString error = QString::fromUtf8(PQresultErrorMessage(r));
    PQclear(r);
    QVERIFY2(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK, qPrintable(sql + u' ' + error));
}

QString TestStorePeers::outsideValue(const QString& sql)
{
    PGresult* r = PQexec(m_writer, sql.toUtf8().constData());
    const QString value = PQntuples(r) == 1 ? QString::fromUtf8(PQgetvalue(r, 0, 0)) : QStringLiteral("(no row)");
    PQclear(r);
    return value;
}

std::unique_ptr<DataSet> TestStorePeers::openUsers()
{
    auto ds = std::make_unique<DataSet>(QStringLiteral("users"), DataSet::Kind::Table);
    ds->setConnectionString(m_connection);
    ds->setTableName(QStringLiteral("t_user"));
    ds->setIndexFieldNames(QStringLiteral("u_number"));
    ds->open();
    return ds;
}

void TestStorePeers::rowsStoredElsewhereArrive_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("numbers");
    QTest::addColumn<QString>("names");
    QTest::addColumn<QString>("search"); // a key search after the rows arrived
    QTest::addColumn<QString>("found");  // the name it finds, empty for none

    QTest::newRow("new row joins in order") << "INSERT INTO t_user (u_number, u_name) VALUES ('A002', '李二')"
                                            << "A001,A002,A003" << "王一,李二,王三" << "A002" << "李二";
    QTest::newRow("changed row shows its values") << "UPDATE t_user SET u_name = '王三三' WHERE u_number = 'A003'"
                                                  << "A001,A003" << "王一,王三三" << "A003" << "王三三";
    QTest::newRow("changed key moves in order and search") << "UPDATE t_user SET u_number = 'A000' WHERE u_number = 'A003'"
                                                           << "A000,A001" << "王三,王一" << "A000" << "王三";
    QTest::newRow("deleted row leaves") << "DELETE FROM t_user WHERE u_number = 'A001'" << "A003" << "王三" << "A001" << "";
    QTest::newRow("one transaction, three changes")
        << "BEGIN; INSERT INTO t_user (u_number, u_name) VALUES ('A002', '李二'); DELETE FROM t_user WHERE u_number = 'A003'; "
           "UPDATE t_user SET u_name = '王一一' WHERE u_number = 'A001'; COMMIT"
        << "A001,A002" << "王一一,李二" << "A003" << "";
    // More rows than one notification names: the table is read again.
    QStringList numbers{QStringLiteral("A001"), QStringLiteral("A003")}, names{QStringLiteral("王一"), QStringLiteral("王三")};
    for (int i = 1; i <= 400; ++i) {
        numbers << QStringLiteral("B%1").arg(i, 4, 10, QLatin1Char('0'));
        names << QStringLiteral("員工%1").arg(i);
    }
    QTest::newRow("a statement of 400 rows")
        << "INSERT INTO t_user (u_number, u_name) SELECT 'B' || lpad(i::text, 4, '0'), '員工' || i FROM generate_series(1, 400) i"
        << numbers.join(u',') << names.join(u',') << "B0399" << "員工399";
    QTest::newRow("emptied") << "TRUNCATE t_user" << "" << "" << "A001" << "";
}

void TestStorePeers::rowsStoredElsewhereArrive()
{
    QFETCH(QString, sql);
    QFETCH(QString, numbers);
    QFETCH(QString, names);
    QFETCH(QString, search);
    QFETCH(QString, found);
    const auto ds = openUsers();
    QCOMPARE(joined(*ds, QStringLiteral("u_number")), QStringLiteral("A001,A003"));
    outside(sql);
    QTRY_COMPARE_WITH_TIMEOUT(joined(*ds, QStringLiteral("u_number")) + u'|' + joined(*ds, QStringLiteral("u_name")),
                              numbers + u'|' + names, 15000);
    QCOMPARE(ds->keySearch(QStringLiteral("u_number"), search), !found.isEmpty());
    if (!found.isEmpty())
        QCOMPARE(ds->fieldByName(QStringLiteral("u_name"))->asString(), found);
}

void TestStorePeers::editedRowKeepsWhatWasTyped()
{
    const auto ds = openUsers();
    const auto watch = openUsers(); // not editing: shows when the change has arrived
    QVERIFY(moveTo(*ds, QStringLiteral("u_number"), QStringLiteral("A003")));
    ds->edit();
    ds->fieldByName(QStringLiteral("u_name"))->setAsString(QStringLiteral("打字"));

    // Another column changed elsewhere: the typed value stays, and the save goes through.
    outside(QStringLiteral("UPDATE t_user SET u_title = '經理' WHERE u_number = 'A003'"));
    QTRY_COMPARE_WITH_TIMEOUT(joined(*watch, QStringLiteral("u_title")), QStringLiteral(",經理"), 15000);
    QCOMPARE(ds->state(), data::DataSetState::Edit);
    QCOMPARE(ds->fieldByName(QStringLiteral("u_name"))->asString(), QStringLiteral("打字"));
    ds->post();
    QCOMPARE(outsideValue(QStringLiteral("SELECT u_name || '/' || u_title FROM t_user WHERE u_number = 'A003'")), QStringLiteral("打字/經理"));
    QCOMPARE(ds->fieldByName(QStringLiteral("u_title"))->asString(), QStringLiteral("經理"));

    // The column it writes changed elsewhere: refused, typed value kept, the next save stores it.
    ds->edit();
    ds->fieldByName(QStringLiteral("u_name"))->setAsString(QStringLiteral("再打"));
    outside(QStringLiteral("UPDATE t_user SET u_name = '別人' WHERE u_number = 'A003'"));
    QTRY_COMPARE_WITH_TIMEOUT(joined(*watch, QStringLiteral("u_name")), QStringLiteral("王一,別人"), 15000);
    QCOMPARE(ds->fieldByName(QStringLiteral("u_name"))->asString(), QStringLiteral("再打"));
    QVERIFY_THROWS_EXCEPTION(data::DataError, ds->post());
    QCOMPARE(ds->state(), data::DataSetState::Edit);
    QCOMPARE(ds->fieldByName(QStringLiteral("u_name"))->asString(), QStringLiteral("再打"));
    QCOMPARE(outsideValue(QStringLiteral("SELECT u_name FROM t_user WHERE u_number = 'A003'")), QStringLiteral("別人"));
    ds->post();
    QCOMPARE(outsideValue(QStringLiteral("SELECT u_name FROM t_user WHERE u_number = 'A003'")), QStringLiteral("再打"));
    QTRY_COMPARE(joined(*watch, QStringLiteral("u_name")), QStringLiteral("王一,再打"));
}

void TestStorePeers::editedRowDeletedElsewhere()
{
    const auto ds = openUsers();
    const auto watch = openUsers();
    QVERIFY(moveTo(*ds, QStringLiteral("u_number"), QStringLiteral("A003")));
    ds->edit();
    ds->fieldByName(QStringLiteral("u_name"))->setAsString(QStringLiteral("打字"));
    outside(QStringLiteral("DELETE FROM t_user WHERE u_number = 'A003'"));
    QTRY_COMPARE_WITH_TIMEOUT(joined(*watch, QStringLiteral("u_number")), QStringLiteral("A001"), 15000);
    // Still shown and typed into until the save says the row is gone.
    QCOMPARE(ds->state(), data::DataSetState::Edit);
    QCOMPARE(ds->fieldByName(QStringLiteral("u_name"))->asString(), QStringLiteral("打字"));
    QVERIFY_THROWS_EXCEPTION(data::DataError, ds->post());
    QCOMPARE(ds->fieldByName(QStringLiteral("u_name"))->asString(), QStringLiteral("打字"));
    ds->post(); // stored as a new row (no question hook: store)
    QCOMPARE(outsideValue(QStringLiteral("SELECT string_agg(u_number || u_name, ',' ORDER BY u_number) FROM t_user")),
             QStringLiteral("A001王一,A003打字"));
    QTRY_COMPARE(joined(*watch, QStringLiteral("u_name")), QStringLiteral("王一,打字"));
}

void TestStorePeers::manySeparateSavesArrive()
{
    // A burst of notifications, each its own transaction: gathered, read again, none lost.
    const auto ds = openUsers();
    outside(QStringLiteral("DO $$ BEGIN FOR i IN 1..600 LOOP "
                           "INSERT INTO t_user (u_number, u_name) VALUES ('C' || lpad(i::text, 4, '0'), '員工' || i); COMMIT; END LOOP; END $$"));
    outside(QStringLiteral("DO $$ BEGIN FOR i IN 1..600 BY 2 LOOP "
                           "DELETE FROM t_user WHERE u_number = 'C' || lpad(i::text, 4, '0'); COMMIT; END LOOP; END $$"));
    QTRY_COMPARE_WITH_TIMEOUT(ds->presentedCount(), 302, 30000);
    QCOMPARE(joined(*ds, QStringLiteral("u_number")),
             outsideValue(QStringLiteral("SELECT string_agg(u_number, ',' ORDER BY u_number) FROM t_user")));
}

void TestStorePeers::anotherProcessStores_data()
{
    QTest::addColumn<QStringList>("commands"); // the other clerk's, one command a line, fields after tabs
    QTest::addColumn<QString>("numbers");
    QTest::addColumn<QString>("names");
    QTest::newRow("new") << QStringList{"append", "set\tu_number\tA002", "set\tu_name\t李二", "post"} << "A001,A002,A003"
                         << "王一,李二,王三";
    QTest::newRow("changed") << QStringList{"goto\tu_number\tA003", "edit", "set\tu_name\t王三三", "post"} << "A001,A003"
                             << "王一,王三三";
    QTest::newRow("deleted") << QStringList{"goto\tu_number\tA001", "delete"} << "A003" << "王三";
}

void TestStorePeers::anotherProcessStores()
{
    QFETCH(QStringList, commands);
    QFETCH(QString, numbers);
    QFETCH(QString, names);
    const auto ds = openUsers();
    Clerk clerk(m_connection);
    QCOMPARE(clerk({"open", "t_user", "u_number"}), QStringLiteral("ok 2"));
    for (const QString& c : commands)
        QCOMPARE(clerk(c.split(u'\t')), QStringLiteral("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(joined(*ds, QStringLiteral("u_number")) + u'|' + joined(*ds, QStringLiteral("u_name")),
                              numbers + u'|' + names, 15000);
}

void TestStorePeers::bothEditOneRow()
{
    const auto ds = openUsers();
    Clerk clerk(m_connection);
    QCOMPARE(clerk({"open", "t_user", "u_number"}), QStringLiteral("ok 2"));

    // Both type into A003's name; the other desk saves first: this one is refused, keeps its text.
    QVERIFY(moveTo(*ds, QStringLiteral("u_number"), QStringLiteral("A003")));
    ds->edit();
    ds->fieldByName(QStringLiteral("u_name"))->setAsString(QStringLiteral("桌一"));
    for (const char* c : {"goto\tu_number\tA003", "edit", "set\tu_name\t桌二", "post"})
        QCOMPARE(clerk(QString::fromUtf8(c).split(u'\t')), QStringLiteral("ok"));
    QVERIFY_THROWS_EXCEPTION(data::DataError, ds->post());
    QCOMPARE(ds->fieldByName(QStringLiteral("u_name"))->asString(), QStringLiteral("桌一"));
    QCOMPARE(outsideValue(QStringLiteral("SELECT u_name FROM t_user WHERE u_number = 'A003'")), QStringLiteral("桌二"));
    // Saved again on purpose: it writes over the other desk's value, which that desk then shows.
    ds->post();
    QCOMPARE(outsideValue(QStringLiteral("SELECT u_name FROM t_user WHERE u_number = 'A003'")), QStringLiteral("桌一"));
    QTRY_COMPARE_WITH_TIMEOUT(clerk({"rows", "u_name"}), QStringLiteral("ok 王一,桌一"), 15000);

    // The other way round: the other desk is refused, keeps its text and stores it next time.
    for (const char* c : {"goto\tu_number\tA001", "edit", "set\tu_title\t課長"})
        QCOMPARE(clerk(QString::fromUtf8(c).split(u'\t')), QStringLiteral("ok"));
    QVERIFY(moveTo(*ds, QStringLiteral("u_number"), QStringLiteral("A001")));
    ds->edit();
    ds->fieldByName(QStringLiteral("u_title"))->setAsString(QStringLiteral("經理"));
    ds->post();
    QVERIFY(clerk({"post"}).startsWith(QStringLiteral("refused ")));
    QCOMPARE(clerk({"get", "u_title"}), QStringLiteral("ok 課長"));
    QCOMPARE(outsideValue(QStringLiteral("SELECT u_title FROM t_user WHERE u_number = 'A001'")), QStringLiteral("經理"));
    QCOMPARE(clerk({"post"}), QStringLiteral("ok"));
    QCOMPARE(outsideValue(QStringLiteral("SELECT u_title FROM t_user WHERE u_number = 'A001'")), QStringLiteral("課長"));
    QTRY_COMPARE_WITH_TIMEOUT(joined(*ds, QStringLiteral("u_title")), QStringLiteral("課長,"), 15000);
}

void TestStorePeers::lostListenerCatchesUp()
{
    const auto ds = openUsers();
    const QString listeners = QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'quorvel listener'");
    QCOMPARE(outsideValue(listeners), QStringLiteral("1"));

    // Its connection ended by the server: changes made meanwhile are found when it is back.
    outside(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'quorvel listener'"));
    outside(QStringLiteral("INSERT INTO t_user (u_number, u_name) VALUES ('A002', '李二'); DELETE FROM t_user WHERE u_number = 'A001'; "
                           "UPDATE t_user SET u_name = '王三三' WHERE u_number = 'A003'"));
    QTRY_COMPARE_WITH_TIMEOUT(joined(*ds, QStringLiteral("u_name")), QStringLiteral("李二,王三三"), 20000);
    QCOMPARE(outsideValue(listeners), QStringLiteral("1"));

    // The server restarted: the same, and the data set's own next action connects again.
    QVERIFY(m_server->stop());
    QVERIFY(m_server->start());
    PQfinish(m_writer);
    m_writer = PQconnectdb(m_server->conninfo(QStringLiteral("office")).toUtf8().constData());
    outside(QStringLiteral("INSERT INTO t_user (u_number, u_name) VALUES ('A004', '趙四')"));
    QTRY_COMPARE_WITH_TIMEOUT(joined(*ds, QStringLiteral("u_number")), QStringLiteral("A002,A003,A004"), 20000);
    QVERIFY(moveTo(*ds, QStringLiteral("u_number"), QStringLiteral("A004")));
    ds->edit();
    ds->fieldByName(QStringLiteral("u_title"))->setAsString(QStringLiteral("會計"));
    ds->post();
    QCOMPARE(outsideValue(QStringLiteral("SELECT u_title FROM t_user WHERE u_number = 'A004'")), QStringLiteral("會計"));
}

QTEST_MAIN(TestStorePeers)
#include "test_storepeers.moc"
