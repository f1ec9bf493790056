// quorvel-db push and pull against a PostgreSQL server of the test's own, run as a user would,
// and the backup of a database that is a link file. Every value is compared bit for bit.
#include "data/files/inuselock.h"
#include "data/transfer/backup.h"
#include "data/values/errors.h"
#include "pgserver.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <bit>
#include <cfloat>
#include <csignal>
#include <cstdint>
#include <stdexcept>
#include <cstdio>
#include <libpq-fe.h>
#include <memory>
#include <sqlite3.h>

namespace {

using Run = testsupport::ToolRun;
Run runTool(const QStringList& args) { return testsupport::runDbTool(args); }

#define VERIFY_RUN(run, code)                                                                                 \
    QVERIFY2((run).exitCode == (code),                                                                        \
             qPrintable(QStringLiteral("exit %1, stdout: %2 stderr: %3").arg((run).exitCode).arg((run).out, (run).err)))

// Runs SQL on a SQLite file; false and the reason in error when it fails.
bool sqlite(const QString& file, const QString& sql, QString* error = nullptr)
{
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    char* message = nullptr;
    ok = ok && sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message) == SQLITE_OK;
    if (!ok && error)
        *error = QString::fromUtf8(message ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    sqlite3_close(db);
    return ok;
}

// Every row of a table in rowid order, each value with its storage class, doubles as their bits.
QStringList dump(const QString& file, const QString& table)
{
    QStringList out;
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK
        || sqlite3_prepare_v2(db, QStringLiteral("SELECT rowid, * FROM %1 ORDER BY rowid").arg(table).toUtf8().constData(), -1, &st,
                              nullptr) != SQLITE_OK) {
        out << QStringLiteral("cannot read %1: %2").arg(table, QString::fromUtf8(sqlite3_errmsg(db)));
    }
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        QStringList row;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            switch (sqlite3_column_type(st, c)) {
            case SQLITE_INTEGER: row << QStringLiteral("i%1").arg(sqlite3_column_int64(st, c)); break;
            case SQLITE_FLOAT:
                row << QStringLiteral("r%1").arg(std::bit_cast<std::uint64_t>(sqlite3_column_double(st, c)), 16, 16, QLatin1Char('0'));
                break;
            case SQLITE_TEXT: row << QStringLiteral("t") + QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c))); break;
            case SQLITE_NULL: row << QStringLiteral("NULL"); break;
            default: row << QStringLiteral("blob"); break;
            }
        }
        out << row.join(QLatin1Char('|'));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

QString schemaOf(const QString& file)
{
    QStringList out;
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_prepare_v2(db, "SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name", -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW)
        out << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 2)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out.join(QLatin1Char('\n'));
}

QByteArray hashOf(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256) : QByteArray();
}

QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

QString linkText(const QString& conninfo)
{
    return QStringLiteral("Quorvel PostgreSQL link 1\n") + conninfo + QLatin1Char('\n');
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A database with the values that are hardest to keep: doubles at the edges, nulls beside empty
// text, Chinese and quotes, dates of years 1 and 9999, gaps in both keys, and an employee number
// AUTOINCREMENT remembers after its employee was deleted.
bool makeHardDatabase(const QString& file, QString* error)
{
    const Run made = runTool({QStringLiteral("create"), file});
    if (made.exitCode != 0) {
        *error = made.err;
        return false;
    }
    return sqlite(file,
                  QStringLiteral(
                      "INSERT INTO t_user (u_sn, u_name, u_number, u_title, u_lv, u_class, u_indate, u_add1, u_add2, u_add3) VALUES "
                      "(3, '陳美玲', 'E001', '', NULL, '會計''部\"', '0001-01-01 00:00:00', 1e-300, %1, %2),"
                      "(7, '王小明', 'E002', '經理', '甲', NULL, '9999-12-31 23:59:59', -0.0, %3, %4),"
                      "(42, '', 'E003', NULL, NULL, NULL, NULL, 1.0/3, NULL, -1e-300);"
                      "INSERT INTO t_user (u_sn, u_name) VALUES (50, '離職');"
                      "DELETE FROM t_user WHERE u_sn = 50;"
                      "INSERT INTO m_money (rowid, m_date, m_number, m_sn, m_i1, m_u1, m_di7, m_du7, m_note, m_day, m_offday, m_freeday) VALUES "
                      "(5, '2026-01-31 00:00:00', 'E001', '260100001', 31250.5, 0.1, 1e-300, %1, '年終「獎金」''引號''', 2147483647, -2147483648, 0),"
                      "(9, '0001-01-01 00:00:00', 'E002', '260100002', -0.0, %2, 0.30000000000000004, NULL, '', NULL, 3, NULL),"
                      "(100, '9999-12-31 23:59:59', 'E003', '260100003', NULL, NULL, NULL, NULL, NULL, 22, 0, 1);")
                      .arg(QString::number(DBL_MAX, 'g', 17), QString::number(DBL_MIN, 'g', 17),
                           QString::number(-DBL_MAX, 'g', 17), QString::number(4.9406564584124654e-324, 'g', 17)),
                  error);
}

// A session of its own on the server, for holding a lock while a command runs.
class Session {
public:
    explicit Session(const QString& conninfo) : m_conn(PQconnectdb(conninfo.toUtf8().constData())) {}
    ~Session() { PQfinish(m_conn); }
    bool ok() const { return PQstatus(m_conn) == CONNECTION_OK; }
    QString value(const QString& sql)
    {
        PGresult* r = PQexec(m_conn, sql.toUtf8().constData());
        QString v = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? QString::fromUtf8(PQgetvalue(r, 0, 0))
                                                                            : QString::fromUtf8(PQresultErrorMessage(r));
        PQclear(r);
        return v;
    }

private:
    PGconn* m_conn;
};

// Test programs that end badly while a server of their own runs, each run on its own by
// serverOutlivesNoTest in a process of its own: the function named on the command line starts
// a server, writes its folder and its postmaster's pid on a line, and ends as it says.
class EndsBadly : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testsupport::PgServer> m_server;

    bool started()
    {
        m_server = std::make_unique<testsupport::PgServer>();
        if (!m_server->isRunning())
            return false;
        QFile pidFile(QFileInfo(m_server->socketDir()).path() + QStringLiteral("/cluster/data/postmaster.pid"));
        if (!pidFile.open(QIODevice::ReadOnly))
            return false;
        std::printf("%s %s\n", qPrintable(QFileInfo(m_server->socketDir()).path()), pidFile.readLine().trimmed().constData());
        std::fflush(stdout);
        return true;
    }

private slots:
    // QtTest catches the exception, then throws it on out of the program: no destructor runs.
    void exception()
    {
        QVERIFY(started());
        throw std::runtime_error("a test that ends on an exception");
    }
    // How QtTest's watchdog ends a test that hangs, and a crash ends after its report: abort().
    void fatal()
    {
        QVERIFY(started());
        qFatal("a test that hangs past its time");
    }
    // A failing check in a helper returns from it alone; the program ends as usual.
    void failedCheck()
    {
        QVERIFY(started());
        QFAIL("a failing check");
    }
    // The whole test process killed.
    void killed()
    {
        QVERIFY(started());
        ::raise(SIGKILL);
    }
};

// Whether a process with pid still runs (a zombie does not).
bool running(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype state = line.lastIndexOf(')') + 2;
    return state < line.size() && line[state] != 'Z' && line[state] != 'X';
}

} // namespace

class TestServerTools : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::PgServer> m_server;
    int m_databases = 0;

    // A new empty database on the server, in UTF-8 with the C collation.
    QString newDatabase()
    {
        const QString name = QStringLiteral("db%1").arg(++m_databases);
        return m_server->createDatabase(name) ? name : QString();
    }

    QString serverValue(const QString& db, const QString& sql)
    {
        QString out;
        return m_server->psql(db, sql, &out) ? out : QStringLiteral("psql failed: ") + m_server->error();
    }

    // Waits until a quorvel-db session on the server waits for a lock.
    bool waitForBlockedTool()
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 60000) {
            if (serverValue(QStringLiteral("postgres"),
                            QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'quorvel' AND wait_event_type = 'Lock'"))
                == QLatin1String("1"))
                return true;
            QThread::msleep(50);
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariable("QUORVEL_DB_TOOL").isEmpty(), "QUORVEL_DB_TOOL must name the quorvel-db binary");
        m_server = std::make_unique<testsupport::PgServer>();
        QVERIFY2(m_server->isRunning(), qPrintable(m_server->error()));
    }

    void cleanupTestCase() { m_server.reset(); }

    // However a test program ends, its server is stopped and its folder removed: by the time the
    // program is gone, or a few seconds after it.
    void serverOutlivesNoTest_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<bool>("crashes");
        QTest::newRow("an exception out of a test function") << "exception" << true;
        QTest::newRow("qFatal, as QtTest's timeout") << "fatal" << true;
        QTest::newRow("a failed check") << "failedCheck" << false;
        QTest::newRow("kill -9") << "killed" << true;
    }
    void serverOutlivesNoTest()
    {
        QFETCH(QString, function);
        QFETCH(bool, crashes);
        QProcess test;
        test.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--ends-badly"), function});
        QVERIFY(test.waitForFinished(120000));
        QCOMPARE(test.exitStatus() == QProcess::CrashExit, crashes);
        QVERIFY(crashes || test.exitCode() != 0);
        const QString out = QString::fromLocal8Bit(test.readAllStandardOutput());
        const auto started = QRegularExpression(QStringLiteral("^(/\\S+) (\\d+)$"), QRegularExpression::MultilineOption).match(out);
        QVERIFY2(started.hasMatch(), qPrintable(out + QString::fromLocal8Bit(test.readAllStandardError())));
        const QString folder = started.captured(1);
        const qint64 postmaster = started.captured(2).toLongLong();
        QVERIFY2(folder.startsWith(QDir::tempPath()), qPrintable(folder));
        QTRY_VERIFY_WITH_TIMEOUT(!running(postmaster) && !QFileInfo::exists(folder), 30000);
    }

    void init()
    {
        if (!m_server->isRunning())
            QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    }

    void pushAndPullKeepEveryValueBitForBit()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("pexlyacc.mdb"));
        QString error;
        QVERIFY2(makeHardDatabase(file, &error), qPrintable(error));
        const QStringList users = dump(file, QStringLiteral("t_user"));
        const QStringList money = dump(file, QStringLiteral("m_money"));
        const QByteArray before = hashOf(file);
        const QString db = newDatabase();
        QVERIFY(!db.isEmpty());
        const QString conninfo = m_server->conninfo(db);

        const Run push = runTool({QStringLiteral("push"), file, conninfo});
        VERIFY_RUN(push, 0);
        QVERIFY2(push.out.contains(QStringLiteral("結果：全部相符")), qPrintable(push.out));
        QVERIFY(!push.out.contains(QStringLiteral("不符")));
        // The file is now the link; the database itself is kept aside, byte for byte.
        QFile link(file);
        QVERIFY(link.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(link.readAll()), linkText(conninfo));
        const QString kept = dir.filePath(QStringLiteral("pexlyacc-local.mdb"));
        QCOMPARE(hashOf(kept), before);
        QVERIFY2(push.out.contains(QStringLiteral("pexlyacc-local.mdb")), qPrintable(push.out));

        // On the server: the doubles' own bits, the dates, and keys that continue after the largest.
        QCOMPARE(serverValue(db, QStringLiteral("SELECT string_agg(encode(float8send(u_add1), 'hex') || '/' || coalesce(u_indate::text, '-'), ' ' ORDER BY u_sn) FROM t_user")),
                 QStringLiteral("01a56e1fc2f8f359/0001-01-01 00:00:00 0000000000000000/9999-12-31 23:59:59 3fd5555555555555/-"));
        QCOMPARE(serverValue(db, QStringLiteral("SELECT string_agg(q_rowid::text, ',' ORDER BY q_rowid) FROM m_money")), QStringLiteral("5,9,100"));
        QCOMPARE(serverValue(db, QStringLiteral("INSERT INTO t_user (u_name) VALUES ('新人') RETURNING u_sn")), QStringLiteral("51"));
        QCOMPARE(serverValue(db, QStringLiteral("INSERT INTO m_money (m_sn) VALUES ('x') RETURNING q_rowid")), QStringLiteral("101"));
        QVERIFY(m_server->psql(db, QStringLiteral("DELETE FROM t_user WHERE u_sn = 51; DELETE FROM m_money WHERE q_rowid = 101")));

        const QString copy = dir.filePath(QStringLiteral("copy.mdb"));
        const Run pull = runTool({QStringLiteral("pull"), file, copy});
        VERIFY_RUN(pull, 0);
        QVERIFY2(pull.out.contains(QStringLiteral("結果：全部相符")), qPrintable(pull.out));
        QCOMPARE(dump(copy, QStringLiteral("t_user")), users);
        QCOMPARE(dump(copy, QStringLiteral("m_money")), money);
        // The schema and indexes of create.
        const QString fresh = dir.filePath(QStringLiteral("fresh.mdb"));
        VERIFY_RUN(runTool({QStringLiteral("create"), fresh}), 0);
        // The server's (empty) tables of ours come along; the rest is create's schema.
        QStringList copied = schemaOf(copy).split(u'\n');
        for (const char* own : {"q_changes", "q_rates", "q_insured", "q_runs", "q_runrecords", "q_fixeditems"}) {
            QCOMPARE(copied.filter(QStringLiteral("CREATE TABLE %1 ").arg(QLatin1String(own))).size(), 1);
            copied.removeIf([&](const QString& line) { return line.startsWith(QStringLiteral("CREATE TABLE %1 ").arg(QLatin1String(own))); });
        }
        QCOMPARE(copied.join(u'\n'), schemaOf(fresh));
        QCOMPARE(entries(dir.path()), QStringList({QStringLiteral(".pexlyacc.mdb.inuse"), QStringLiteral("copy.mdb"), QStringLiteral("fresh.mdb"),
                                                   QStringLiteral("pexlyacc-local.mdb"), QStringLiteral("pexlyacc.mdb")}));
    }

    void changeRecordTravelsWhenPresent()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("pexlyacc.mdb"));
        QString error;
        QVERIFY2(makeHardDatabase(file, &error), qPrintable(error));
        // The record as the application makes it at a first save.
        QVERIFY2(sqlite(file, QStringLiteral("CREATE TABLE q_changes (q_sn INTEGER PRIMARY KEY AUTOINCREMENT, q_when DATETIME, q_desk TEXT, "
                                             "q_table TEXT, q_action TEXT, q_number TEXT, q_serial TEXT, q_key INTEGER, q_column TEXT, "
                                             "q_old TEXT, q_new TEXT);"
                                             "INSERT INTO q_changes VALUES (1, '2026-01-31 08:30:00', 'clerk@desk', 'm_money', 'update', 'E01', "
                                             "'26010001', 5, 'm_i1', NULL, '31250.5'),"
                                             "(2, '2026-02-01 09:00:00', '會計@desk', 't_user', 'update', 'E03', NULL, 3, 'u_name', '陳美', '陳美玲');"),
                        &error),
                 qPrintable(error));
        const QStringList changes = dump(file, QStringLiteral("q_changes"));
        const QString db = newDatabase();
        VERIFY_RUN(runTool({QStringLiteral("push"), file, m_server->conninfo(db)}), 0);
        QCOMPARE(serverValue(db, QStringLiteral("SELECT count(*) FROM q_changes")), QStringLiteral("2"));
        // The server numbers the next change after the last one, as SQLite would have.
        QCOMPARE(serverValue(db, QStringLiteral("INSERT INTO q_changes (q_table) VALUES ('t_user') RETURNING q_sn")), QStringLiteral("3"));
        const QString copy = dir.filePath(QStringLiteral("copy.mdb"));
        VERIFY_RUN(runTool({QStringLiteral("pull"), file, copy}), 0);
        QCOMPARE(dump(copy, QStringLiteral("q_changes")).mid(0, 2), changes);
        const QString declared = schemaOf(copy).split(u'\n').filter(QStringLiteral("q_changes")).value(0);
        QVERIFY2(declared.startsWith(QStringLiteral("CREATE TABLE q_changes (\"q_sn\" INTEGER PRIMARY KEY AUTOINCREMENT, ")), qPrintable(declared));
    }

    // The insurance tables and the staff's insurance data go up with push and come back with
    // pull, row for row.
    void insuranceDataTravels()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("pexlyacc.mdb"));
        QString error;
        QVERIFY2(makeHardDatabase(file, &error), qPrintable(error));
        const QString in = dir.filePath(QStringLiteral("insured.csv"));
        {
            QFile f(in);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QStringLiteral("員工編號,起始月份,勞保,就保,職保,勞保投保薪資,健保,健保投保金額,眷屬人數,勞退,勞退提繳工資,自提率\n"
                                   "E001,2026-01,是,是,是,42000,是,42000,1,是,42000,6\n"
                                   "E003,2026-07,否,否,否,,是,29500,3,否,,\n")
                        .toUtf8());
        }
        VERIFY_RUN(runTool({QStringLiteral("insured"), QStringLiteral("import"), file, in}), 0);
        const QStringList rates = dump(file, QStringLiteral("q_rates"));
        const QStringList insured = dump(file, QStringLiteral("q_insured"));
        QCOMPARE(insured.size(), 2);
        const QString db = newDatabase();
        const Run push = runTool({QStringLiteral("push"), file, m_server->conninfo(db)});
        VERIFY_RUN(push, 0);
        QVERIFY2(push.out.contains(QStringLiteral("q_insured：2 筆")), qPrintable(push.out));
        QCOMPARE(serverValue(db, QStringLiteral("SELECT count(*) FROM q_rates")), QString::number(rates.size()));
        const QString copy = dir.filePath(QStringLiteral("copy.mdb"));
        const Run pull = runTool({QStringLiteral("pull"), file, copy});
        VERIFY_RUN(pull, 0);
        QVERIFY2(pull.out.contains(QStringLiteral("結果：全部相符")), qPrintable(pull.out));
        QCOMPARE(dump(copy, QStringLiteral("q_rates")), rates);
        QCOMPARE(dump(copy, QStringLiteral("q_insured")), insured);
        // The copy reads back as the original did.
        const QString out = dir.filePath(QStringLiteral("out.csv"));
        VERIFY_RUN(runTool({QStringLiteral("insured"), QStringLiteral("export"), copy, out}), 0);
        QFile exported(out);
        QVERIFY(exported.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(exported.readAll()).split(u'\n').mid(1, 2),
                 (QStringList{QStringLiteral("E001,2026-01,是,是,是,42000,是,42000,1,是,42000,6"),
                              QStringLiteral("E003,2026-07,否,否,否,0,是,29500,3,否,0,0")}));
    }

    void keptAsideUnderANameNotUsedYet()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("pexlyacc.mdb"));
        QString error;
        QVERIFY2(makeHardDatabase(file, &error), qPrintable(error));
        const QString other = dir.filePath(QStringLiteral("pexlyacc-local.mdb"));
        QVERIFY(writeFile(other, "an older copy"));
        // What the application does not know stays in the kept file, and is said.
        QVERIFY2(sqlite(file, QStringLiteral("CREATE TABLE notes (x); ALTER TABLE t_user ADD COLUMN u_extra TEXT"), &error), qPrintable(error));
        const Run push = runTool({QStringLiteral("push"), file, m_server->conninfo(newDatabase())});
        VERIFY_RUN(push, 0);
        QVERIFY2(push.out.contains(QStringLiteral("略過的資料表：notes\n")) && push.out.contains(QStringLiteral("略過的欄位（t_user）：u_extra\n")),
                 qPrintable(push.out));
        QFile older(other);
        QVERIFY(older.open(QIODevice::ReadOnly));
        QCOMPARE(older.readAll(), QByteArray("an older copy"));
        QCOMPARE(dump(dir.filePath(QStringLiteral("pexlyacc-local-2.mdb")), QStringLiteral("m_money")).size(), 3);
    }

    void pushRefusals_data()
    {
        QTest::addColumn<QString>("conninfo");
        QTest::addColumn<bool>("serverHasRows");
        QTest::addColumn<bool>("appOpen");
        QTest::addColumn<QString>("localSql"); // run on the file first
        QTest::addColumn<QString>("message");
        QTest::newRow("server tables hold rows") << QString() << true << false << QString() << QStringLiteral("已有資料");
        QTest::newRow("password in the connection string") << QStringLiteral("password=x") << false << false << QString() << QStringLiteral("密碼");
        QTest::newRow("no such database") << QStringLiteral("dbname=nosuchdb") << false << false << QString() << QStringLiteral("有回應，但上面沒有名為「nosuchdb」的資料庫");
        // libpq reads a line break as a space; the link file would keep only the first line.
        QTest::newRow("connection string on two lines") << QStringLiteral("\nuser=postgres") << false << false << QString() << QStringLiteral("必須是一行");
        QTest::newRow("the application has the file open") << QString() << false << true << QString() << QStringLiteral("正在薪資程式中開啟");
        // The legacy import keeps texts longer than the columns; the server's columns hold no more.
        QTest::newRow("text longer than the server's column")
            << QString() << false << false << QStringLiteral("UPDATE t_user SET u_name = '一二三四五六七八九十𠀀' WHERE u_sn = 7")
            << QStringLiteral("t_user rowid 7 的欄位 u_name：文字長 11 字，超過伺服器欄寬 10 字");
        QTest::newRow("a date that is no date")
            << QString() << false << false << QStringLiteral("UPDATE m_money SET m_date = '2026-02-30 00:00:00' WHERE rowid = 9")
            << QStringLiteral("m_money rowid 9 的欄位 m_date：「2026-02-30 00:00:00」不是日期時間");
        QTest::newRow("text in an amount")
            << QString() << false << false << QStringLiteral("UPDATE m_money SET m_u1 = 'abc' WHERE rowid = 100")
            << QStringLiteral("m_money rowid 100 的欄位 m_u1：「abc」不是數字");
    }

    // A refused push changes nothing: the file, its folder and the server stay as they were.
    void pushRefusals()
    {
        QFETCH(QString, conninfo);
        QFETCH(bool, serverHasRows);
        QFETCH(bool, appOpen);
        QFETCH(QString, localSql);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("pexlyacc.mdb"));
        QString error;
        QVERIFY2(makeHardDatabase(file, &error), qPrintable(error));
        if (!localSql.isEmpty())
            QVERIFY2(sqlite(file, localSql, &error), qPrintable(error));
        const QString db = newDatabase();
        if (serverHasRows) {
            const QString first = dir.filePath(QStringLiteral("first.mdb"));
            VERIFY_RUN(runTool({QStringLiteral("demo"), first}), 0);
            VERIFY_RUN(runTool({QStringLiteral("push"), first, m_server->conninfo(db)}), 0);
            QVERIFY(m_server->psql(db, QStringLiteral("DELETE FROM m_money")));
        }
        std::unique_ptr<data::DatabaseInUse> inUse;
        if (appOpen)
            inUse = std::make_unique<data::DatabaseInUse>(file);
        const QStringList before = entries(dir.path());
        const QByteArray hash = hashOf(file);
        const QString serverBefore = serverValue(db, QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"));

        const Run r = runTool({QStringLiteral("push"), file, m_server->conninfo(db) + QLatin1Char(' ') + conninfo});
        VERIFY_RUN(r, 1);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QCOMPARE(r.err.count(QLatin1Char('\n')), 1);
        QCOMPARE(hashOf(file), hash);
        QStringList after = entries(dir.path());
        after.removeAll(QStringLiteral(".pexlyacc.mdb.inuse"));
        QStringList expected = before;
        expected.removeAll(QStringLiteral(".pexlyacc.mdb.inuse"));
        QCOMPARE(after, expected);
        QCOMPARE(serverValue(db, QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'")), serverBefore);
        if (serverHasRows)
            QCOMPARE(serverValue(db, QStringLiteral("SELECT count(*) FROM t_user")), QStringLiteral("12"));
    }

    // The month's run on a server: its tables pushed with the file, two clerks running the same
    // month at once make one record for each employee, undo through the link, pull brings all back.
    void monthRunOnTheServer()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("pexlyacc.mdb"));
        VERIFY_RUN(runTool({QStringLiteral("demo"), file}), 0);
        VERIFY_RUN(runTool({QStringLiteral("new-month"), file, QStringLiteral("2027-01")}), 0);
        const QString db = newDatabase();
        VERIFY_RUN(runTool({QStringLiteral("push"), file, m_server->conninfo(db)}), 0);
        QCOMPARE(serverValue(db, QStringLiteral("SELECT count(*) || ' ' || min(q_month) FROM q_runs")), QStringLiteral("1 2027-01"));
        QCOMPARE(serverValue(db, QStringLiteral("SELECT count(*) FROM q_runrecords r JOIN m_money m ON m.q_rowid = r.q_key")), QStringLiteral("12"));

        QProcess runs[2];
        for (QProcess& p : runs)
            p.start(qEnvironmentVariable("QUORVEL_DB_TOOL"), {QStringLiteral("new-month"), file, QStringLiteral("2027-02")});
        QStringList outs;
        for (QProcess& p : runs) {
            QVERIFY(p.waitForFinished(120000));
            QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
            outs << QString::fromUtf8(p.readAllStandardOutput());
        }
        QCOMPARE(serverValue(db, QStringLiteral("SELECT count(*) || ' ' || count(DISTINCT m_number) FROM m_money WHERE m_date >= '2027-02-01'")),
                 QStringLiteral("12 12"));
        QCOMPARE(outs.filter(QStringLiteral("已開立 2027-02 的薪資紀錄 12 筆")).size(), 1);
        QCOMPARE(outs.filter(QStringLiteral("沒有需要開立的員工")).size(), 1);
        QCOMPARE(serverValue(db, QStringLiteral("SELECT count(*) FROM q_changes WHERE q_action = 'insert' AND q_serial LIKE '2702%' AND q_column = 'm_sn'")),
                 QStringLiteral("12"));

        const QString run = serverValue(db, QStringLiteral("SELECT q_run FROM q_runs WHERE q_month = '2027-02'"));
        QVERIFY(m_server->psql(db, QStringLiteral("UPDATE m_money SET m_u2 = 1 WHERE m_sn = '27020003'")));
        const Run undo = runTool({QStringLiteral("new-month"), file, QStringLiteral("--undo"), run});
        VERIFY_RUN(undo, 0);
        QVERIFY2(undo.out.contains(QStringLiteral("刪除 11 筆")) && undo.out.contains(QStringLiteral("27020003")), qPrintable(undo.out));
        QCOMPARE(serverValue(db, QStringLiteral("SELECT string_agg(m_sn, ',') FROM m_money WHERE m_date >= '2027-02-01'")), QStringLiteral("27020003"));

        const QString copy = dir.filePath(QStringLiteral("copy.mdb"));
        VERIFY_RUN(runTool({QStringLiteral("pull"), file, copy}), 0);
        QCOMPARE(dump(copy, QStringLiteral("q_runs")).size(), 2);
        QCOMPARE(dump(copy, QStringLiteral("q_runrecords")).size(), 24);
    }

    // The server goes down while the run is making its records (held at its first row of
    // q_runrecords, one pay record and its change rows written): one line on stderr, nothing
    // stored; run again, all of them.
    void monthRunWhenTheServerGoesDown()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("pexlyacc.mdb"));
        VERIFY_RUN(runTool({QStringLiteral("demo"), file}), 0);
        const QString db = newDatabase();
        const QString conninfo = m_server->conninfo(db);
        VERIFY_RUN(runTool({QStringLiteral("push"), file, conninfo}), 0);
        {
            Session holder(conninfo);
            QVERIFY(holder.ok());
            QCOMPARE(holder.value(QStringLiteral("BEGIN; LOCK TABLE q_runrecords IN SHARE MODE; SELECT 1")), QStringLiteral("1"));
            QProcess run;
            run.start(qEnvironmentVariable("QUORVEL_DB_TOOL"), {QStringLiteral("new-month"), file, QStringLiteral("2027-01")});
            QVERIFY(waitForBlockedTool());
            QVERIFY2(m_server->stop(true), qPrintable(m_server->error()));
            QVERIFY(run.waitForFinished(60000));
            const QString err = QString::fromUtf8(run.readAllStandardError());
            QVERIFY2(run.exitCode() == 1 && err.count(QLatin1Char('\n')) == 1 && err.startsWith(QStringLiteral("quorvel-db: ")), qPrintable(err));
            QVERIFY2(err.contains(QStringLiteral("連線中斷")) && !err.contains(QLatin1String("WARNING")), qPrintable(err));
        }
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        QCOMPARE(serverValue(db, QStringLiteral("SELECT count(*) FROM m_money WHERE m_date >= '2027-01-01'")), QStringLiteral("0"));
        QCOMPARE(serverValue(db, QStringLiteral("SELECT count(*) FROM q_changes")), QStringLiteral("0"));
        QCOMPARE(serverValue(db, QStringLiteral("SELECT count(*) FROM q_runs")), QStringLiteral("0"));
        VERIFY_RUN(runTool({QStringLiteral("new-month"), file, QStringLiteral("2027-01")}), 0);
        QCOMPARE(serverValue(db, QStringLiteral("SELECT count(*) FROM m_money WHERE m_date >= '2027-01-01'")), QStringLiteral("12"));
    }

    // Two clerks push their files to one empty database at once: one is stored whole, the other
    // is told in words why not, and its file stays as it was.
    void twoPushesAtOnce()
    {
        QTemporaryDir dir;
        const QString db = newDatabase();
        QStringList files;
        QList<QByteArray> hashes;
        for (const char* name : {"a/pexlyacc.mdb", "b/pexlyacc.mdb"}) {
            files << dir.filePath(QLatin1String(name));
            QVERIFY(QDir().mkpath(QFileInfo(files.back()).path()));
            VERIFY_RUN(runTool({QStringLiteral("demo"), files.back()}), 0);
            hashes << hashOf(files.back());
        }
        QProcess pushes[2];
        for (int i = 0; i < 2; ++i)
            pushes[i].start(qEnvironmentVariable("QUORVEL_DB_TOOL"), {QStringLiteral("push"), files[i], m_server->conninfo(db)});
        for (QProcess& p : pushes)
            QVERIFY(p.waitForFinished(120000));
        QCOMPARE(pushes[0].exitCode() + pushes[1].exitCode(), 1);
        const int loser = pushes[0].exitCode() == 1 ? 0 : 1;
        const QString err = QString::fromUtf8(pushes[loser].readAllStandardError());
        QVERIFY2(err.contains(QStringLiteral("另一個上傳正在寫入")) || err.contains(QStringLiteral("已有資料")), qPrintable(err));
        QVERIFY2(!err.contains(QLatin1String("duplicate")) && !err.contains(QLatin1String("pg_")), qPrintable(err));
        QCOMPARE(hashOf(files[loser]), hashes[loser]);
        QCOMPARE(entries(QFileInfo(files[loser]).path()), QStringList({QStringLiteral(".pexlyacc.mdb.inuse"), QStringLiteral("pexlyacc.mdb")}));
        QCOMPARE(serverValue(db, QStringLiteral("SELECT count(*) FROM t_user")), QStringLiteral("12"));
    }

    // A server that does not store what it was sent (here a trigger that adds a cent to one
    // amount) is caught by the proof before COMMIT: nothing stays there, the file stays as it was.
    void proofCatchesAServerThatChangesAValue()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("pexlyacc.mdb"));
        VERIFY_RUN(runTool({QStringLiteral("demo"), file}), 0);
        const QByteArray hash = hashOf(file);
        const QString db = newDatabase();
        const QString empty = dir.filePath(QStringLiteral("empty.mdb"));
        VERIFY_RUN(runTool({QStringLiteral("create"), empty}), 0);
        VERIFY_RUN(runTool({QStringLiteral("push"), empty, m_server->conninfo(db)}), 0);
        QVERIFY2(m_server->psql(db, QStringLiteral(
                                        "CREATE FUNCTION nudge() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                                        "IF NEW.q_rowid = 7 THEN NEW.m_i1 := coalesce(NEW.m_i1, 0) + 0.01; END IF; RETURN NEW; END $$;"
                                        "CREATE TRIGGER nudge BEFORE INSERT ON m_money FOR EACH ROW EXECUTE FUNCTION nudge()")),
                 qPrintable(m_server->error()));

        const Run r = runTool({QStringLiteral("push"), file, m_server->conninfo(db)});
        VERIFY_RUN(r, 1);
        QVERIFY2(r.out.contains(QStringLiteral("m_money m_i1 合計")) && r.out.contains(QStringLiteral("不符")), qPrintable(r.out));
        QVERIFY2(r.err.contains(QStringLiteral("核對不符")), qPrintable(r.err));
        QCOMPARE(hashOf(file), hash);
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("pexlyacc-local.mdb"))));
        QCOMPARE(serverValue(db, QStringLiteral("SELECT count(*) FROM m_money")), QStringLiteral("0"));
    }

    void commandLineRefusals_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("push without a connection string") << QStringList{QStringLiteral("push"), QStringLiteral("pexlyacc.mdb")} << 2
                                                          << QStringLiteral("連線設定");
        QTest::newRow("push takes no --force") << QStringList{QStringLiteral("push"), QStringLiteral("a.mdb"), QStringLiteral("dbname=x"), QStringLiteral("--force")}
                                               << 2 << QStringLiteral("--force 不用於 push");
        QTest::newRow("pull without a new file") << QStringList{QStringLiteral("pull"), QStringLiteral("pexlyacc.mdb")} << 2 << QStringLiteral("新檔");
        QTest::newRow("pull of a missing link") << QStringList{QStringLiteral("pull"), QStringLiteral("missing.mdb"), QStringLiteral("copy.mdb")} << 1
                                                << QStringLiteral("找不到連結檔");
        QTest::newRow("pull of a SQLite file") << QStringList{QStringLiteral("pull"), QStringLiteral("local.mdb"), QStringLiteral("copy.mdb")} << 1
                                               << QStringLiteral("不是連到資料庫伺服器的連結檔");
        QTest::newRow("push of a missing file") << QStringList{QStringLiteral("push"), QStringLiteral("missing.mdb"), QStringLiteral("dbname=x")} << 1
                                                << QStringLiteral("找不到資料庫檔案");
    }

    void commandLineRefusals()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        QTemporaryDir dir;
        VERIFY_RUN(runTool({QStringLiteral("create"), dir.filePath(QStringLiteral("local.mdb"))}), 0);
        for (QString& a : args)
            if (a.endsWith(QLatin1String(".mdb")))
                a = dir.filePath(a);
        const Run r = runTool(args);
        VERIFY_RUN(r, exitCode);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("local.mdb")});
    }

    void pullReplacesOnlyWithForce()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("pexlyacc.mdb"));
        VERIFY_RUN(runTool({QStringLiteral("demo"), file}), 0);
        VERIFY_RUN(runTool({QStringLiteral("push"), file, m_server->conninfo(newDatabase())}), 0);
        const QString copy = dir.filePath(QStringLiteral("copy.mdb"));
        VERIFY_RUN(runTool({QStringLiteral("create"), copy}), 0);
        const QByteArray empty = hashOf(copy);

        const Run refused = runTool({QStringLiteral("pull"), file, copy});
        VERIFY_RUN(refused, 1);
        QVERIFY2(refused.err.contains(QStringLiteral("已存在；要覆寫請加上 --force")), qPrintable(refused.err));
        QCOMPARE(hashOf(copy), empty);

        VERIFY_RUN(runTool({QStringLiteral("pull"), file, copy, QStringLiteral("--force")}), 0);
        QCOMPARE(dump(copy, QStringLiteral("m_money")), dump(dir.filePath(QStringLiteral("pexlyacc-local.mdb")), QStringLiteral("m_money")));
        // --force replaces a Quorvel database only, never the link itself.
        const Run overLink = runTool({QStringLiteral("pull"), file, file, QStringLiteral("--force")});
        VERIFY_RUN(overLink, 1);
        QVERIFY(QFile(file).size() < 1000);
    }

    // The server gone while a push waits inside its transaction: nothing on the server, the file
    // as it was, nothing new beside it.
    void pushEndedMidwayLeavesEverythingAsItWas_data()
    {
        QTest::addColumn<bool>("stopServer");
        QTest::addColumn<int>("signal");
        QTest::newRow("server stopped") << true << 0;
        QTest::newRow("SIGINT") << false << int(SIGINT);
        QTest::newRow("SIGTERM") << false << int(SIGTERM);
    }

    void pushEndedMidwayLeavesEverythingAsItWas()
    {
        QFETCH(bool, stopServer);
        QFETCH(int, signal);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("pexlyacc.mdb"));
        VERIFY_RUN(runTool({QStringLiteral("demo"), file}), 0);
        const QByteArray hash = hashOf(file);
        const QString db = newDatabase();
        const QString conninfo = m_server->conninfo(db);
        // Tables made by a first push of an empty database, so another session can lock them:
        // the push then waits inside its transaction.
        const QString first = dir.filePath(QStringLiteral("first.mdb"));
        VERIFY_RUN(runTool({QStringLiteral("create"), first}), 0);
        VERIFY_RUN(runTool({QStringLiteral("push"), first, conninfo}), 0);
        Session holder(conninfo);
        QVERIFY(holder.ok());
        QProcess push;
        push.setChildProcessModifier([] {
            std::signal(SIGINT, SIG_DFL);
            std::signal(SIGTERM, SIG_DFL);
        });
        QCOMPARE(holder.value(QStringLiteral("BEGIN; LOCK TABLE t_user IN SHARE MODE; SELECT 1")), QStringLiteral("1"));
        push.start(qEnvironmentVariable("QUORVEL_DB_TOOL"), {QStringLiteral("push"), file, conninfo});
        QVERIFY(waitForBlockedTool());
        if (stopServer) {
            QVERIFY2(m_server->stop(true), qPrintable(m_server->error()));
        } else {
            ::kill(pid_t(push.processId()), signal);
        }
        QVERIFY(push.waitForFinished(60000));
        if (stopServer) {
            QCOMPARE(push.exitCode(), 1);
            const QString err = QString::fromUtf8(push.readAllStandardError());
            QVERIFY2(err.contains(QStringLiteral("連線中斷")), qPrintable(err));
            QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        } else {
            QCOMPARE(push.exitStatus(), QProcess::CrashExit);
            holder.value(QStringLiteral("COMMIT"));
        }
        QCOMPARE(hashOf(file), hash);
        QCOMPARE(entries(dir.path()), QStringList({QStringLiteral(".first.mdb.inuse"), QStringLiteral(".pexlyacc.mdb.inuse"), QStringLiteral("first-local.mdb"),
                                                   QStringLiteral("first.mdb"), QStringLiteral("pexlyacc.mdb")}));
        QCOMPARE(serverValue(db, QStringLiteral("SELECT count(*) FROM m_money")), QStringLiteral("0"));
    }

    void pullEndedMidwayLeavesNoFile_data()
    {
        QTest::addColumn<bool>("stopServer");
        QTest::addColumn<int>("signal");
        QTest::newRow("server stopped") << true << 0;
        QTest::newRow("SIGINT") << false << int(SIGINT);
        QTest::newRow("SIGTERM") << false << int(SIGTERM);
    }

    void pullEndedMidwayLeavesNoFile()
    {
        QFETCH(bool, stopServer);
        QFETCH(int, signal);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("pexlyacc.mdb"));
        VERIFY_RUN(runTool({QStringLiteral("demo"), file}), 0);
        const QString db = newDatabase();
        VERIFY_RUN(runTool({QStringLiteral("push"), file, m_server->conninfo(db)}), 0);
        Session holder(m_server->conninfo(db));
        // The pull writes the employees, then waits for the pay records behind this lock.
        QCOMPARE(holder.value(QStringLiteral("BEGIN; LOCK TABLE m_money IN ACCESS EXCLUSIVE MODE; SELECT 1")), QStringLiteral("1"));
        QProcess pull;
        pull.setChildProcessModifier([] {
            std::signal(SIGINT, SIG_DFL);
            std::signal(SIGTERM, SIG_DFL);
        });
        pull.start(qEnvironmentVariable("QUORVEL_DB_TOOL"), {QStringLiteral("pull"), file, dir.filePath(QStringLiteral("copy.mdb"))});
        QVERIFY(waitForBlockedTool());
        if (stopServer)
            QVERIFY2(m_server->stop(true), qPrintable(m_server->error()));
        else
            ::kill(pid_t(pull.processId()), signal);
        QVERIFY(pull.waitForFinished(60000));
        if (stopServer) {
            QCOMPARE(pull.exitCode(), 1);
            QVERIFY(QString::fromUtf8(pull.readAllStandardError()).contains(QStringLiteral("連線中斷")));
        } else {
            QCOMPARE(pull.exitStatus(), QProcess::CrashExit);
        }
        QCOMPARE(entries(dir.path()), QStringList({QStringLiteral(".pexlyacc.mdb.inuse"), QStringLiteral("pexlyacc-local.mdb"), QStringLiteral("pexlyacc.mdb")}));
    }

    // The application's daily backup of a server database is a pull into 備份, kept by the same rule.
    void backupOfAServerDatabase()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("pexlyacc.mdb"));
        QString error;
        QVERIFY2(makeHardDatabase(file, &error), qPrintable(error));
        VERIFY_RUN(runTool({QStringLiteral("push"), file, m_server->conninfo(newDatabase())}), 0);
        const QDateTime now(QDate(2026, 3, 2), QTime(8, 30));
        const data::StartBackup made = data::backupAtStart(file, now);
        QCOMPARE(made.outcome, data::StartBackup::Made);
        QCOMPARE(made.file, QDir(dir.path()).filePath(QStringLiteral("備份/pexlyacc_2026-03-02_083000.mdb")));
        QCOMPARE(dump(made.file, QStringLiteral("t_user")), dump(dir.filePath(QStringLiteral("pexlyacc-local.mdb")), QStringLiteral("t_user")));
        QCOMPARE(data::backupAtStart(file, now.addSecs(60)).outcome, data::StartBackup::NotDue);

        // A server that does not answer is said by the data sets; the backup waits for the next start.
        QVERIFY2(m_server->stop(), qPrintable(m_server->error()));
        const data::StartBackup down = data::backupAtStart(file, now.addDays(1));
        QVERIFY2(down.outcome == data::StartBackup::Busy, qPrintable(down.message));
        QCOMPARE(entries(dir.filePath(QStringLiteral("備份"))), QStringList{QStringLiteral("pexlyacc_2026-03-02_083000.mdb")});
        // The command says it, once.
        try {
            data::makeBackup(file, dir.filePath(QStringLiteral("備份")), now.addDays(1));
            QFAIL("a backup of a server that is down was made");
        } catch (const data::StoreError& e) {
            QVERIFY2(e.message().contains(QStringLiteral("沒有回應")), qPrintable(e.message()));
        }
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--ends-badly") == 0) {
        EndsBadly test;
        char* args[] = {argv[0], argv[2], nullptr};
        return QTest::qExec(&test, 2, args);
    }
    TestServerTools test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_servertools.moc"
