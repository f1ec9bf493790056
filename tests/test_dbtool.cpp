// Runs the quorvel-db binary as a user would and checks the files it makes with SQLite itself.
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sqlite3.h>

namespace {

using Run = testsupport::ToolRun;
Run runTool(const QStringList& args) { return testsupport::runDbTool(args); }

// A read-only SQLite handle; every query result comes back as rows of text ("NULL" for null).
class Sql {
public:
    explicit Sql(const QString& file)
    {
        if (sqlite3_open_v2(QFile::encodeName(file).constData(), &m_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
    }
    ~Sql() { sqlite3_close_v2(m_db); }
    Sql(const Sql&) = delete;
    Sql& operator=(const Sql&) = delete;

    bool ok() const { return m_error.isEmpty(); }
    const QString& error() const { return m_error; }

    QList<QStringList> rows(const QString& sql)
    {
        QList<QStringList> result;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK) {
            m_error = QString::fromUtf8(sqlite3_errmsg(m_db)) + QStringLiteral(" in ") + sql;
            return result;
        }
        while (sqlite3_step(st) == SQLITE_ROW) {
            QStringList row;
            for (int c = 0; c < sqlite3_column_count(st); ++c)
                row << (sqlite3_column_type(st, c) == SQLITE_NULL
                            ? QStringLiteral("NULL")
                            : QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c))));
            result << row;
        }
        sqlite3_finalize(st);
        return result;
    }
    QString value(const QString& sql)
    {
        const auto r = rows(sql);
        return r.isEmpty() || r[0].isEmpty() ? QString() : r[0][0];
    }
    qint64 count(const QString& sql) { return value(sql).toLongLong(); }

private:
    sqlite3* m_db = nullptr;
    QString m_error;
};

QStringList moneyAmountColumns()
{
    QStringList cols;
    for (const char* prefix : {"m_i", "m_u"})
        for (int n = 1; n <= 9; ++n)
            cols << QLatin1String(prefix) + QString::number(n);
    for (const char* prefix : {"m_di", "m_du"})
        for (int n = 1; n <= 7; ++n)
            cols << QLatin1String(prefix) + QString::number(n);
    return cols;
}

// Every column as "name TYPE" with " PK" on the primary key, in table order.
QStringList describe(Sql& db, const QString& table)
{
    QStringList cols;
    for (const auto& row : db.rows(QStringLiteral("PRAGMA table_info(%1)").arg(table)))
        cols << row[1] + QLatin1Char(' ') + row[2] + (row[5] != QLatin1String("0") ? QStringLiteral(" PK") : QString());
    return cols;
}

QByteArray readAll(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Files in a folder, hidden ones included, so a left-over temporary file shows.
QStringList folderEntries(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Starts the tool as a terminal would: the ending signals at their defaults, or the hangup
// ignored as under nohup.
std::unique_ptr<QProcess> startTool(const QStringList& args, bool ignoreHangup = false)
{
    auto p = std::make_unique<QProcess>();
    p->setChildProcessModifier([ignoreHangup] {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGHUP, ignoreHangup ? SIG_IGN : SIG_DFL);
    });
    p->start(qEnvironmentVariable("QUORVEL_DB_TOOL"), args);
    p->waitForStarted();
    return p;
}

// The tool's hidden temporary files for target in its folder.
QStringList tempFilesOf(const QString& dir, const QString& target)
{
    const QRegularExpression name(QStringLiteral("^\\.%1\\.[0-9]+-[0-9]+\\.tmp$").arg(QRegularExpression::escape(target)));
    return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name).filter(name);
}

// Waits until a run has made its temporary file for target (it is then at work).
bool writeText(const QString& path, const QString& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text.toUtf8()) == text.toUtf8().size();
}

QString readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("(cannot read %1)").arg(path);
}

bool waitForTempFile(const QString& dir, const QString& target)
{
    QElapsedTimer t;
    t.start();
    while (tempFilesOf(dir, target).isEmpty() && t.elapsed() < 60000)
        QThread::msleep(5);
    return !tempFilesOf(dir, target).isEmpty();
}

const QStringList kLongGenerate{QStringLiteral("generate"), QStringLiteral("big.mdb"), QStringLiteral("--employees"),
                                QStringLiteral("100000"), QStringLiteral("--months"), QStringLiteral("120")};

#define VERIFY_RUN(run, code)                                                                                 \
    QVERIFY2((run).exitCode == (code),                                                                        \
             qPrintable(QStringLiteral("exit %1, stderr: %2").arg((run).exitCode).arg((run).err)))

// Runs statements on a file with SQLite itself; false with the error when one fails.
bool exec(const QString& file, const QString& sql, QString* error = nullptr)
{
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    char* message = nullptr;
    ok = ok && sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message) == SQLITE_OK;
    if (!ok && error)
        *error = QString::fromUtf8(message ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    sqlite3_close_v2(db);
    return ok;
}

// The pay items as a run carries them: the approved column, the actual one, fixed by default.
struct Item {
    QString approved, actual;
    bool fixed;
};
QList<Item> runItems()
{
    QList<Item> items;
    const QSet<int> fixedPay{1, 3, 4, 5, 8}, fixedDeduction{1, 2, 4};
    for (int n = 1; n <= 9; ++n)
        items << Item{QStringLiteral("m_i%1").arg(n), QStringLiteral("m_u%1").arg(n), fixedPay.contains(n)};
    for (int n = 1; n <= 7; ++n)
        items << Item{QStringLiteral("m_di%1").arg(n), QStringLiteral("m_du%1").arg(n), fixedDeduction.contains(n)};
    return items;
}

// An empty file with the employees and pay records given as SQL values.
QString fixture(const QTemporaryDir& dir, const QStringList& employees, const QStringList& records)
{
    const QString file = dir.filePath(QStringLiteral("run.mdb"));
    if (runTool({QStringLiteral("create"), file}).exitCode != 0)
        return {};
    QString sql;
    for (const QString& e : employees)
        sql += QStringLiteral("INSERT INTO t_user (u_number, u_name, u_indate) VALUES (%1);").arg(e);
    for (const QString& r : records)
        sql += QStringLiteral("INSERT INTO m_money (m_date, m_number, m_sn, m_i1, m_i2, m_di1) VALUES (%1);").arg(r);
    return exec(file, sql) ? file : QString();
}

// The lines of the list printed, by employee number (the heading and the total aside).
QHash<QString, QStringList> listed(const QString& out)
{
    QHash<QString, QStringList> rows;
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        const QStringList f = line.split(QLatin1Char('\t'));
        if (f.size() > 5 && f[0] != QStringLiteral("員工編號") && f[0] != QStringLiteral("合計"))
            rows.insert(f[0], f);
    }
    return rows;
}

} // namespace

class TestDbTool : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariable("QUORVEL_DB_TOOL").isEmpty(), "QUORVEL_DB_TOOL must name the quorvel-db binary");
    }

    void createMakesBothTablesWithExactColumns()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("pexlyacc.mdb"));
        const Run r = runTool({QStringLiteral("create"), file});
        VERIFY_RUN(r, 0);

        Sql db(file);
        QVERIFY2(db.ok(), qPrintable(db.error()));
        const QStringList user{
            "u_sn INTEGER PK",        "u_name NVARCHAR(10)",  "u_number NVARCHAR(10)", "u_title NVARCHAR(14)",
            "u_lv NVARCHAR(20)",      "u_class NVARCHAR(20)", "u_indate DATETIME",     "u_add1 DOUBLE",
            "u_add2 DOUBLE",          "u_add3 DOUBLE",
        };
        QCOMPARE(describe(db, QStringLiteral("t_user")), user);

        QStringList money{"m_date DATETIME", "m_number NVARCHAR(10)", "m_sn NVARCHAR(9)"};
        for (const QString& c : moneyAmountColumns())
            money << c + QStringLiteral(" DOUBLE");
        money << "m_note NVARCHAR(50)" << "m_day INTEGER" << "m_offday INTEGER" << "m_freeday INTEGER";
        QCOMPARE(describe(db, QStringLiteral("m_money")), money);

        // u_sn numbers rows by itself and never reuses a number.
        QVERIFY(db.value(QStringLiteral("SELECT sql FROM sqlite_master WHERE name='t_user'"))
                    .contains(QLatin1String("u_sn INTEGER PRIMARY KEY AUTOINCREMENT")));
        QCOMPARE(db.count(QStringLiteral("SELECT count(*) FROM t_user")), 0);
        QCOMPARE(db.count(QStringLiteral("SELECT count(*) FROM m_money")), 0);
        // Duplicate employee numbers and serials are allowed, so no index may be unique;
        // and the file must be a plain rollback-journal database any SQLite tool can open.
        QCOMPARE(db.count(QStringLiteral("SELECT count(*) FROM sqlite_master s, pragma_index_list(s.name) i "
                                         "WHERE s.type='table' AND i.[unique]")),
                 0);
        QCOMPARE(db.value(QStringLiteral("PRAGMA journal_mode")), QStringLiteral("delete"));
        QCOMPARE(folderEntries(dir.path()), QStringList{QStringLiteral("pexlyacc.mdb")});
    }

    void existingFileIsRefusedUntouched_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("create") << QStringList{"create"};
        QTest::newRow("demo") << QStringList{"demo"};
        QTest::newRow("generate") << QStringList{"generate", "--employees", "2", "--months", "2"};
    }
    void existingFileIsRefusedUntouched()
    {
        QFETCH(QStringList, args);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("pexlyacc.mdb"));
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("precious payroll data\n");
        }
        const QByteArray before = readAll(file);

        const Run r = runTool(args << file);
        QVERIFY(r.exitCode != 0);
        QCOMPARE(r.err.count(QLatin1Char('\n')), 1);
        QVERIFY2(r.err.contains(QLatin1String("--force")) && r.err.contains(file), qPrintable(r.err));
        QCOMPARE(readAll(file), before);
        QCOMPARE(folderEntries(dir.path()), QStringList{QStringLiteral("pexlyacc.mdb")});
    }

    void forceReplaces_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<qint64>("employees");
        // --force is accepted anywhere on the line.
        QTest::newRow("create, last") << QStringList{"create", "FILE", "--force"} << qint64(0);
        QTest::newRow("demo, first") << QStringList{"--force", "demo", "FILE"} << qint64(12);
        QTest::newRow("generate, middle")
            << QStringList{"generate", "--force", "FILE", "--employees", "3", "--months", "1"} << qint64(3);
    }
    void forceReplaces()
    {
        QFETCH(QStringList, args);
        QFETCH(qint64, employees);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("pexlyacc.mdb"));
        {
            // An older database with rows of its own: none of them may survive.
            QVERIFY(runTool({QStringLiteral("generate"), file, QStringLiteral("--employees"), QStringLiteral("5"),
                             QStringLiteral("--months"), QStringLiteral("2")})
                        .exitCode
                    == 0);
        }
        args.replaceInStrings(QStringLiteral("FILE"), file);
        const Run r = runTool(args);
        VERIFY_RUN(r, 0);
        Sql db(file);
        QVERIFY2(db.ok(), qPrintable(db.error()));
        QCOMPARE(db.count(QStringLiteral("SELECT count(*) FROM t_user")), employees);
        QCOMPARE(folderEntries(dir.path()), QStringList{QStringLiteral("pexlyacc.mdb")});
    }

    // Ended by a signal while it builds, the tool removes its temporary file and makes no target.
    void endingSignalRemovesTheTempFile_data()
    {
        QTest::addColumn<int>("sig");
        QTest::newRow("SIGINT (Ctrl+C)") << int(SIGINT);
        QTest::newRow("SIGTERM (kill)") << int(SIGTERM);
        QTest::newRow("SIGHUP (terminal closed)") << int(SIGHUP);
    }
    void endingSignalRemovesTheTempFile()
    {
        QFETCH(int, sig);
        QTemporaryDir dir;
        auto p = startTool(QStringList(kLongGenerate).replaceInStrings(QStringLiteral("big.mdb"), dir.filePath(QStringLiteral("big.mdb"))));
        QVERIFY(waitForTempFile(dir.path(), QStringLiteral("big.mdb")));
        ::kill(pid_t(p->processId()), sig);
        QVERIFY(p->waitForFinished(60000));
        // Ended by that signal, as a caller (a shell, a script) expects.
        QCOMPARE(p->exitStatus(), QProcess::CrashExit);
        QCOMPARE(folderEntries(dir.path()), QStringList());
    }

    // Under nohup the hangup stays ignored: the run goes on and makes its file.
    void ignoredHangupIsIgnored()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("big.mdb"));
        auto p = startTool({QStringLiteral("generate"), file, QStringLiteral("--employees"), QStringLiteral("500"),
                            QStringLiteral("--months"), QStringLiteral("120")},
                           true);
        QVERIFY(waitForTempFile(dir.path(), QStringLiteral("big.mdb")));
        ::kill(pid_t(p->processId()), SIGHUP);
        QVERIFY(p->waitForFinished(300000));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 0);
        QCOMPARE(folderEntries(dir.path()), QStringList{QStringLiteral("big.mdb")});
    }

    // A run ended by kill -9 cannot clean up; the next run for the same target clears its
    // temporary file, leaving those of other targets and of runs still at work alone.
    void staleTempFileIsClearedByTheNextRun()
    {
        QTemporaryDir dir;
        const QString target = QStringLiteral("big.mdb");
        const QStringList generate = QStringList(kLongGenerate).replaceInStrings(target, dir.filePath(target));
        auto working = startTool(generate);
        QVERIFY(waitForTempFile(dir.path(), target));
        const QStringList live = tempFilesOf(dir.path(), target);

        auto killed = startTool(generate);
        QElapsedTimer t;
        t.start();
        while (tempFilesOf(dir.path(), target).size() < 2 && t.elapsed() < 60000)
            QThread::msleep(5);
        ::kill(pid_t(killed->processId()), SIGKILL);
        QVERIFY(killed->waitForFinished(60000));
        QStringList stale = tempFilesOf(dir.path(), target);
        stale.removeOne(live[0]);
        QCOMPARE(stale.size(), 1);
        // The same leftover beside another target is not this target's to clear.
        const QString otherTarget = QStringLiteral("big.mdb.old");
        const QString otherStale = QLatin1Char('.') + otherTarget + stale[0].mid(target.size() + 1);
        QVERIFY(QFile::copy(dir.filePath(stale[0]), dir.filePath(otherStale)));
        QCOMPARE(tempFilesOf(dir.path(), otherTarget), QStringList{otherStale});

        VERIFY_RUN(runTool({QStringLiteral("create"), dir.filePath(target)}), 0);
        QCOMPARE(tempFilesOf(dir.path(), target), live);
        QCOMPARE(tempFilesOf(dir.path(), otherTarget), QStringList{otherStale});
        Sql db(dir.filePath(target));
        QCOMPARE(db.count(QStringLiteral("SELECT count(*) FROM t_user")), 0);

        ::kill(pid_t(working->processId()), SIGTERM);
        QVERIFY(working->waitForFinished(60000));
        QCOMPARE(tempFilesOf(dir.path(), target), QStringList());
    }

    void badArgumentsGiveOneLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("unknown subcommand") << QStringList{"frobnicate", "FILE"};
        QTest::newRow("no subcommand") << QStringList{"--force"};
        QTest::newRow("no file") << QStringList{"create"};
        QTest::newRow("two files") << QStringList{"create", "FILE", "FILE2"};
        QTest::newRow("unknown option") << QStringList{"demo", "FILE", "--colour"};
        QTest::newRow("employees 0") << QStringList{"generate", "FILE", "--employees", "0", "--months", "2"};
        QTest::newRow("employees abc") << QStringList{"generate", "FILE", "--employees", "abc", "--months", "2"};
        QTest::newRow("employees negative") << QStringList{"generate", "FILE", "--employees", "-4"};
        QTest::newRow("employees too many") << QStringList{"generate", "FILE", "--employees", "1000000"};
        QTest::newRow("months overflow") << QStringList{"generate", "FILE", "--months", "99999999999"};
        QTest::newRow("months with no value") << QStringList{"generate", "FILE", "--months"};
        QTest::newRow("count on create") << QStringList{"create", "FILE", "--employees", "3"};
        QTest::newRow("missing folder") << QStringList{"create", "DIR/no-such-folder/pexlyacc.mdb"};
        QTest::newRow("folder is a file") << QStringList{"demo", "DIR/plain.txt/pexlyacc.mdb"};
        QTest::newRow("target is a folder") << QStringList{"create", "DIR/sub", "--force"};
    }
    void badArgumentsGiveOneLine()
    {
        QFETCH(QStringList, args);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
        {
            QFile f(dir.filePath(QStringLiteral("plain.txt")));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const QStringList before = folderEntries(dir.path());
        args.replaceInStrings(QStringLiteral("FILE"), dir.filePath(QStringLiteral("pexlyacc.mdb")));
        args.replaceInStrings(QStringLiteral("DIR"), dir.path());

        const Run r = runTool(args);
        QVERIFY2(r.exitCode > 0, qPrintable(r.err));
        QCOMPARE(r.err.count(QLatin1Char('\n')), 1);
        QVERIFY2(r.err.startsWith(QLatin1String("quorvel-db: ")) && r.err.size() > 20, qPrintable(r.err));
        QCOMPARE(folderEntries(dir.path()), before);
        QVERIFY(folderEntries(dir.filePath(QStringLiteral("sub"))).isEmpty());
    }

    void helpPrintsUsage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no arguments") << QStringList{};
        QTest::newRow("--help") << QStringList{"--help"};
        QTest::newRow("-h after a subcommand") << QStringList{"generate", "-h"};
    }
    void helpPrintsUsage()
    {
        QFETCH(QStringList, args);
        const Run r = runTool(args);
        VERIFY_RUN(r, 0);
        for (const char* word : {"create", "demo", "generate", "--employees", "--months", "--force"})
            QVERIFY2(r.out.contains(QLatin1String(word)), word);
    }

    void demoHoldsRealisticPayroll()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("pexlyacc.mdb"));
        VERIFY_RUN(runTool({QStringLiteral("demo"), file}), 0);
        Sql db(file);
        QVERIFY2(db.ok(), qPrintable(db.error()));

        QCOMPARE(db.count(QStringLiteral("SELECT count(*) FROM t_user")), 12);
        QCOMPARE(db.count(QStringLiteral("SELECT count(DISTINCT u_number) FROM t_user")), 12);
        const QRegularExpression chineseName(QStringLiteral("^\\p{Han}{3}$"));
        const QRegularExpression han(QStringLiteral("\\p{Han}"));
        for (const auto& row : db.rows(QStringLiteral("SELECT u_name, u_number, u_title, u_lv, u_class FROM t_user"))) {
            QVERIFY2(chineseName.match(row[0]).hasMatch(), qPrintable(row[0]));
            QVERIFY2(row[1].startsWith(QLatin1Char('E')) && row[1].size() <= 10, qPrintable(row[1]));
            QVERIFY2(han.match(row[2]).hasMatch() && row[2].size() <= 14, qPrintable(row[2]));
            QVERIFY2(row[3].endsWith(QStringLiteral("等")) && row[4].endsWith(QStringLiteral("級")),
                     qPrintable(row[3] + row[4]));
        }

        // Pay records per employee: one has none, the others one for each month of 2026.
        const auto perEmployee = db.rows(QStringLiteral(
            "SELECT u.u_number, count(m.m_sn), count(DISTINCT substr(m.m_date, 1, 7)), min(m.m_date), max(m.m_date) "
            "FROM t_user u LEFT JOIN m_money m ON m.m_number = u.u_number GROUP BY u.u_number"));
        int without = 0;
        for (const auto& row : perEmployee) {
            if (row[1] == QLatin1String("0")) {
                ++without;
                continue;
            }
            QCOMPARE(row[1], QStringLiteral("12"));
            QCOMPARE(row[2], QStringLiteral("12"));
            QVERIFY2(row[3].startsWith(QLatin1String("2026-01-")) && row[4].startsWith(QLatin1String("2026-12-")),
                     qPrintable(row.join(QLatin1Char(' '))));
        }
        QCOMPARE(without, 1);
        QCOMPARE(db.count(QStringLiteral("SELECT count(*) FROM m_money WHERE m_number NOT IN (SELECT u_number FROM t_user)")), 0);
        QCOMPARE(db.count(QStringLiteral("SELECT count(*) FROM m_money")), 11 * 12);
        QCOMPARE(db.count(QStringLiteral("SELECT count(DISTINCT m_sn) FROM m_money")), 11 * 12);
        QCOMPARE(db.count(QStringLiteral("SELECT count(*) FROM m_money WHERE length(m_sn) > 9 OR m_sn = ''")), 0);

        // Amounts: most columns in use, a few left empty, insurance in the usual range.
        int nulls = 0, columnsInUse = 0;
        for (const QString& c : moneyAmountColumns()) {
            nulls += int(db.count(QStringLiteral("SELECT count(*) FROM m_money WHERE %1 IS NULL").arg(c)));
            columnsInUse += db.count(QStringLiteral("SELECT count(*) FROM m_money WHERE %1 > 0").arg(c)) > 0;
        }
        QVERIFY2(nulls > 0 && nulls < 11 * 12 * 32 / 20, qPrintable(QString::number(nulls)));
        QVERIFY2(columnsInUse >= 28, qPrintable(QString::number(columnsInUse)));
        QCOMPARE(db.count(QStringLiteral("SELECT count(*) FROM m_money WHERE m_du1 NOT BETWEEN 600 AND 2500 "
                                         "OR m_du2 NOT BETWEEN 400 AND 6000")),
                 0);
        // Net pay is positive for everyone.
        QCOMPARE(db.count(QStringLiteral("SELECT count(*) FROM m_money WHERE "
                                         "ifnull(m_u1,0)+ifnull(m_u2,0)+ifnull(m_u3,0)+ifnull(m_u4,0)+ifnull(m_u5,0)+"
                                         "ifnull(m_u6,0)+ifnull(m_u7,0)+ifnull(m_u8,0)+ifnull(m_u9,0) <= "
                                         "ifnull(m_du1,0)+ifnull(m_du2,0)+ifnull(m_du3,0)+ifnull(m_du4,0)+"
                                         "ifnull(m_du5,0)+ifnull(m_du6,0)+ifnull(m_du7,0)")),
                 0);

        const qint64 notes = db.count(QStringLiteral("SELECT count(*) FROM m_money WHERE m_note IS NOT NULL"));
        QVERIFY2(notes > 0 && notes < 11 * 12, qPrintable(QString::number(notes)));
        for (const auto& row : db.rows(QStringLiteral("SELECT m_note FROM m_money WHERE m_note IS NOT NULL")))
            QVERIFY2(han.match(row[0]).hasMatch() && row[0].size() <= 50, qPrintable(row[0]));
        QCOMPARE(db.count(QStringLiteral("SELECT count(*) FROM m_money WHERE m_day IS NULL OR m_offday IS NULL "
                                         "OR m_freeday IS NULL OR m_day + m_offday + m_freeday NOT BETWEEN 28 AND 31")),
                 0);
    }

    // Each field kind keeps the storage the data layer reads back.
    void storedValuesHaveTheirKindsStorage_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("storage");
        QTest::newRow("auto-increment") << "t_user" << "u_sn" << "integer";
        QTest::newRow("wide text") << "t_user" << "u_name" << "text";
        QTest::newRow("date/time") << "t_user" << "u_indate" << "text";
        QTest::newRow("double, whole amount") << "t_user" << "u_add1" << "real";
        QTest::newRow("pay month") << "m_money" << "m_date" << "text";
        QTest::newRow("serial of digits") << "m_money" << "m_sn" << "text";
        QTest::newRow("amount") << "m_money" << "m_i1" << "real";
        QTest::newRow("32-bit integer") << "m_money" << "m_day" << "integer";
    }
    void storedValuesHaveTheirKindsStorage()
    {
        QFETCH(QString, table);
        QFETCH(QString, column);
        QFETCH(QString, storage);
        const QList<QStringList> makers{{QStringLiteral("demo")},
                                        {QStringLiteral("generate"), QStringLiteral("--employees"), QStringLiteral("3"),
                                         QStringLiteral("--months"), QStringLiteral("4")}};
        for (const QStringList& maker : makers) {
            QTemporaryDir dir;
            const QString file = dir.filePath(QStringLiteral("pexlyacc.mdb"));
            VERIFY_RUN(runTool(QStringList(maker) << file), 0);
            Sql db(file);
            const auto types = db.rows(QStringLiteral("SELECT DISTINCT typeof(%1) FROM %2 WHERE %1 IS NOT NULL")
                                           .arg(column, table));
            QCOMPARE(types, QList<QStringList>{QStringList{storage}});
            if (column.endsWith(QLatin1String("date"))) {
                QCOMPARE(db.count(QStringLiteral("SELECT count(*) FROM %2 WHERE %1 NOT GLOB "
                                                 "'[12][0-9][0-9][0-9]-[01][0-9]-[0-3][0-9] 00:00:00' "
                                                 "OR datetime(%1) IS NOT %1")
                                      .arg(column, table)),
                         0);
            }
        }
    }

    void demoIsTheSameEveryTime()
    {
        QTemporaryDir dir;
        const QString a = dir.filePath(QStringLiteral("a.mdb"));
        const QString b = dir.filePath(QStringLiteral("b.mdb"));
        VERIFY_RUN(runTool({QStringLiteral("demo"), a}), 0);
        VERIFY_RUN(runTool({QStringLiteral("demo"), b}), 0);
        QCOMPARE(readAll(a), readAll(b));
    }

    void generateMakesTheAskedSize_data()
    {
        QTest::addColumn<int>("employees");
        QTest::addColumn<int>("months");
        QTest::newRow("1 x 1") << 1 << 1;
        QTest::newRow("7 x 13, over a year boundary") << 7 << 13;
        QTest::newRow("150 x 30") << 150 << 30;
    }
    void generateMakesTheAskedSize()
    {
        QFETCH(int, employees);
        QFETCH(int, months);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("big.mdb"));
        VERIFY_RUN(runTool({QStringLiteral("generate"), file, QStringLiteral("--employees"), QString::number(employees),
                            QStringLiteral("--months"), QString::number(months)}),
                   0);
        Sql db(file);
        QVERIFY2(db.ok(), qPrintable(db.error()));
        QCOMPARE(db.count(QStringLiteral("SELECT count(*) FROM t_user")), employees);
        QCOMPARE(db.count(QStringLiteral("SELECT count(DISTINCT u_number) FROM t_user WHERE length(u_number) <= 10")),
                 employees);
        QCOMPARE(db.count(QStringLiteral("SELECT count(*) FROM m_money")), qint64(employees) * months);
        QCOMPARE(db.count(QStringLiteral("SELECT count(DISTINCT m_sn) FROM m_money WHERE length(m_sn) <= 9")),
                 qint64(employees) * months);
        // Every employee has one record per month, the months running consecutively.
        QCOMPARE(db.count(QStringLiteral("SELECT count(*) FROM (SELECT m_number FROM m_money GROUP BY m_number "
                                         "HAVING count(*) = %1 AND count(DISTINCT m_date) = %1)")
                              .arg(months)),
                 employees);
        QCOMPARE(db.count(QStringLiteral("SELECT count(DISTINCT m_date) FROM m_money")), months);
        QCOMPARE(db.count(QStringLiteral("SELECT count(*) FROM m_money WHERE m_number NOT IN (SELECT u_number FROM t_user)")), 0);
        // Dense: no amount left empty.
        QStringList anyNull;
        for (const QString& c : moneyAmountColumns())
            anyNull << c + QStringLiteral(" IS NULL");
        QCOMPARE(db.count(QStringLiteral("SELECT count(*) FROM m_money WHERE ") + anyNull.join(QLatin1String(" OR "))), 0);
    }

    // The insurance tables: the shipped ones loaded at first use, a later file for the same
    // scheme and date replacing the earlier, each row on the record of changes.
    void ratesLoadedAtFirstUseAndReplaced()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("pexlyacc.mdb"));
        VERIFY_RUN(runTool({QStringLiteral("demo"), file}), 0);
        const QString next = dir.filePath(QStringLiteral("2027.csv"));
        QVERIFY(writeText(next, QStringLiteral("scheme,effective,kind,key,value\n"
                                               "labour,2027-01-01,source,,勞動部 令（測試）\n"
                                               "labour,2027-01-01,rate,ordinary,12\n"
                                               "labour,2027-01-01,rate,employment,1\n"
                                               "labour,2027-01-01,share,employee,20\n"
                                               "labour,2027-01-01,share,employer,70\n"
                                               "labour,2027-01-01,grade,1,30500\n"
                                               "labour,2027-01-01,grade,2,45800\n")));
        const Run added = runTool({QStringLiteral("rates"), QStringLiteral("import"), file, next});
        VERIFY_RUN(added, 0);
        QCOMPARE(added.out, QStringLiteral("勞保（含就保） 2027-01-01 生效：新增（2 級）；出處：勞動部 令（測試）\n"));
        Sql db(file);
        QVERIFY2(db.ok(), qPrintable(db.error()));
        // 2025 and 2026, four schemes each, and the new one.
        QCOMPARE(db.count(QStringLiteral("SELECT count(*) FROM (SELECT DISTINCT r_scheme, r_effective FROM q_rates)")), 9);
        QCOMPARE(db.value(QStringLiteral("SELECT group_concat(r_value, ' ') FROM (SELECT r_value FROM q_rates WHERE r_scheme = 'health' "
                                         "AND r_effective LIKE '2026-01-01%' AND r_kind = 'grade' ORDER BY r_sn)")).split(u' ').size(),
                 58);
        const qint64 rows = db.count(QStringLiteral("SELECT count(*) FROM q_rates"));
        QCOMPARE(db.count(QStringLiteral("SELECT count(*) FROM q_changes WHERE q_table = 'q_rates' AND q_action = 'insert' AND q_column = 'r_value'")), rows);

        QVERIFY(writeText(next, QStringLiteral("scheme,effective,kind,key,value\n"
                                               "labour,2027-01-01,source,,勞動部 令（更正）\n"
                                               "labour,2027-01-01,rate,ordinary,12\n"
                                               "labour,2027-01-01,rate,employment,1\n"
                                               "labour,2027-01-01,share,employee,20\n"
                                               "labour,2027-01-01,share,employer,70\n"
                                               "labour,2027-01-01,grade,1,30600\n"
                                               "labour,2027-01-01,grade,2,45800\n")));
        const Run replaced = runTool({QStringLiteral("rates"), QStringLiteral("import"), file, next});
        VERIFY_RUN(replaced, 0);
        QCOMPARE(replaced.out, QStringLiteral("勞保（含就保） 2027-01-01 生效：取代原有的表（2 級）；出處：勞動部 令（更正）\n"));
        QCOMPARE(db.value(QStringLiteral("SELECT group_concat(r_value, ' ') FROM (SELECT r_value FROM q_rates WHERE r_scheme = 'labour' "
                                         "AND r_effective LIKE '2027%' AND r_kind = 'grade' ORDER BY r_sn)")),
                 QStringLiteral("30600 45800"));
        QCOMPARE(db.count(QStringLiteral("SELECT count(*) FROM q_rates")), rows);
        QCOMPARE(db.value(QStringLiteral("SELECT q_old FROM q_changes WHERE q_table = 'q_rates' AND q_action = 'delete' AND q_column = 'r_value' "
                                         "AND q_old = '30500'")),
                 QStringLiteral("30500"));
    }

    // A wrong table is refused naming its line, and nothing of it is loaded.
    void badRatesFileLoadsNothing_data()
    {
        QTest::addColumn<QString>("rows");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing grade") << "labour,2027-01-01,grade,1,30500\nlabour,2027-01-01,grade,3,45800" << "第 6 行：勞保（含就保）缺第 2 級";
        QTest::newRow("grade out of order") << "labour,2027-01-01,grade,1,30500\nlabour,2027-01-01,grade,2,30000"
                                            << "第 6 行：勞保（含就保）第 2 級 30000 元未高於第 1 級 30500 元";
        QTest::newRow("rate above 100 %") << "labour,2027-01-01,grade,1,30500\nlabour,2027-01-01,share,employee,120"
                                          << "第 6 行：勞保（含就保） employee 為 120%，超過 100%";
        QTest::newRow("a date that is not a date") << "labour,2027-13-01,grade,1,30500" << "第 5 行：生效日「2027-13-01」不是日期";
    }
    void badRatesFileLoadsNothing()
    {
        QFETCH(QString, rows);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("pexlyacc.mdb"));
        VERIFY_RUN(runTool({QStringLiteral("demo"), file}), 0);
        const QString next = dir.filePath(QStringLiteral("2027.csv"));
        QVERIFY(writeText(next, QStringLiteral("scheme,effective,kind,key,value\n"
                                               "labour,2027-01-01,source,,令\n"
                                               "labour,2027-01-01,rate,ordinary,12\n"
                                               "labour,2027-01-01,share,employer,70\n")
                                    + rows + u'\n'));
        const Run r = runTool({QStringLiteral("rates"), QStringLiteral("import"), file, next});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QCOMPARE(r.err.count(u'\n'), 1);
        Sql db(file);
        QCOMPARE(db.count(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name IN ('q_rates', 'q_changes')")), 0);
    }

    // The staff's insurance data: imported, exported in the same form, a row for the same
    // employee and month replacing the earlier, every change on the record.
    void insuredImportAndExport()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("pexlyacc.mdb"));
        VERIFY_RUN(runTool({QStringLiteral("demo"), file}), 0);
        const QString heading = QStringLiteral("員工編號,起始月份,勞保,就保,職保,勞保投保薪資,健保,健保投保金額,眷屬人數,勞退,勞退提繳工資,自提率\n");
        const QString in = dir.filePath(QStringLiteral("in.csv"));
        QVERIFY(writeText(in, heading + QStringLiteral("E001,2026-01,是,是,是,42000,是,42000,1,是,42000,6\n"
                                                       "E001,2026-07,是,是,是,72800,是,76500,0,是,76500,0\n"
                                                       "E002,2026-01,否,否,否,,是,29500,5,否,,\n")));
        const Run imported = runTool({QStringLiteral("insured"), QStringLiteral("import"), file, in});
        VERIFY_RUN(imported, 0);
        QCOMPARE(imported.out, QStringLiteral("已匯入投保資料 3 筆：新增 3 筆，取代 0 筆\n"));
        const QString out = dir.filePath(QStringLiteral("out.csv"));
        VERIFY_RUN(runTool({QStringLiteral("insured"), QStringLiteral("export"), file, out}), 0);
        QCOMPARE(readText(out), heading + QStringLiteral("E001,2026-01,是,是,是,42000,是,42000,1,是,42000,6\n"
                                                         "E001,2026-07,是,是,是,72800,是,76500,0,是,76500,0\n"
                                                         "E002,2026-01,否,否,否,0,是,29500,5,否,0,0\n"));
        // An existing file is kept unless --force.
        const Run refused = runTool({QStringLiteral("insured"), QStringLiteral("export"), file, out});
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.err.contains(QStringLiteral("--force")), qPrintable(refused.err));

        QVERIFY(writeText(in, heading + QStringLiteral("E002,2026-01,否,否,否,,是,29500,2,否,,\n")));
        const Run again = runTool({QStringLiteral("insured"), QStringLiteral("import"), file, in});
        VERIFY_RUN(again, 0);
        QCOMPARE(again.out, QStringLiteral("已匯入投保資料 1 筆：新增 0 筆，取代 1 筆\n"));
        Sql db(file);
        QCOMPARE(db.count(QStringLiteral("SELECT count(*) FROM q_insured")), 3);
        QCOMPARE(db.rows(QStringLiteral("SELECT q_action, q_number, q_old, q_new FROM q_changes WHERE q_table = 'q_insured' AND q_action = 'update'")),
                 (QList<QStringList>{{QStringLiteral("update"), QStringLiteral("E002"), QStringLiteral("5"), QStringLiteral("2")}}));
        QCOMPARE(db.count(QStringLiteral("SELECT count(DISTINCT q_key) FROM q_changes WHERE q_table = 'q_insured' AND q_action = 'insert'")), 3);
        // The record lists it under the employee, the column as the file heads it.
        const Run history = runTool({QStringLiteral("history"), file, QStringLiteral("--employee"), QStringLiteral("E002")});
        VERIFY_RUN(history, 0);
        QVERIFY2(history.out.section(u'\n', 0, 0).endsWith(QStringLiteral("\tq_insured\t修改\tE002\t（空）\t3\t眷屬人數\ti_dependants\t5\t2")),
                 qPrintable(history.out));
    }

    void badInsuredFileImportsNothing_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("message");
        QTest::newRow("no such employee") << "E999,2026-01,是,是,是,29500,是,29500,0,是,29500,0" << "第 3 行（員工 E999）：員工資料中沒有這個員工編號";
        QTest::newRow("an amount that is no grade") << "E003,2026-01,是,是,是,30000,是,29500,0,是,29500,0"
                                                    << "第 3 行（員工 E003）：勞保投保薪資 30000 元不是 2026-01 施行中的勞保（含就保）分級表的級距";
        QTest::newRow("the old year's bottom grade") << "E003,2026-01,否,否,否,,是,28800,0,否,,"
                                                     << "第 3 行（員工 E003）：健保投保金額 28800 元不是 2026-01 施行中的健保分級表的級距";
        QTest::newRow("a month with no table in force") << "E003,2024-06,是,是,是,29500,是,29500,0,是,29500,0"
                                                        << "第 3 行（員工 E003）：2024-06 沒有施行中的勞保（含就保）費率表";
        QTest::newRow("dependants below 0") << "E003,2026-01,否,否,否,,是,29500,-1,否,," << "第 3 行（員工 E003）：眷屬人數 -1 不能小於 0";
        QTest::newRow("voluntary above 6 %") << "E003,2026-01,否,否,否,,否,,0,是,29500,6.5" << "第 3 行（員工 E003）：自提率 6.5% 不在 0 至 6% 之間";
        QTest::newRow("a month that is not one") << "E003,2026-13,否,否,否,,是,29500,0,否,," << "第 3 行（員工 E003）：起始月份「2026-13」不是月份";
        QTest::newRow("the same employee and month twice") << "E001,2026-01,否,否,否,,是,29500,0,否,,"
                                                           << "第 3 行（員工 E001）：2026-01 已在第 2 行";
    }
    void badInsuredFileImportsNothing()
    {
        QFETCH(QString, row);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("pexlyacc.mdb"));
        VERIFY_RUN(runTool({QStringLiteral("demo"), file}), 0);
        const QString in = dir.filePath(QStringLiteral("in.csv"));
        QVERIFY(writeText(in, QStringLiteral("員工編號,起始月份,勞保,就保,職保,勞保投保薪資,健保,健保投保金額,眷屬人數,勞退,勞退提繳工資,自提率\n"
                                             "E001,2026-01,是,是,是,29500,是,29500,0,是,29500,0\n")
                                  + row + u'\n'));
        const Run r = runTool({QStringLiteral("insured"), QStringLiteral("import"), file, in});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(message) && r.err.contains(QStringLiteral("沒有匯入任何資料")), qPrintable(r.err));
        Sql db(file);
        QCOMPARE(db.count(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'q_insured'")), 0);
    }

    // The demo's December carried into January, checked against December's stored rows.
    void newMonthCarriesTheDemo()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("demo.mdb"));
        VERIFY_RUN(runTool({QStringLiteral("demo"), file}), 0);
        const Run r = runTool({QStringLiteral("new-month"), file, QStringLiteral("2027-01"), QStringLiteral("--from"), QStringLiteral("2026-12")});
        VERIFY_RUN(r, 0);
        QVERIFY2(r.out.contains(QStringLiteral("已開立 2027-01 的薪資紀錄 12 筆（開立編號 1")), qPrintable(r.out));

        Sql db(file);
        const QList<Item> items = runItems();
        QStringList amounts;
        for (const Item& i : items)
            amounts << i.approved << i.actual;
        const auto december = db.rows(QStringLiteral("SELECT m_number, m_sn, substr(m_date, 9, 2), %1 FROM m_money "
                                                     "WHERE m_date >= '2026-12-01' AND m_date < '2027-01-01' ORDER BY m_number").arg(amounts.join(u',')));
        QCOMPARE(december.size(), 11);
        QList<double> totals(items.size());
        for (const QStringList& d : december) {
            const QString serial = QStringLiteral("2701") + d[1].mid(4);
            const auto made = db.rows(QStringLiteral("SELECT m_number, m_date, m_note, m_day, m_offday, m_freeday, %1 FROM m_money WHERE m_sn = '%2'")
                                          .arg(amounts.join(u','), serial));
            QCOMPARE(made.size(), 1);
            QCOMPARE(made[0][0], d[0]);
            QCOMPARE(made[0][1], QStringLiteral("2027-01-%1 00:00:00").arg(d[2]));
            QCOMPARE(made[0].mid(2, 4), QStringList(4, QStringLiteral("NULL")));
            for (int i = 0; i < items.size(); ++i) {
                const QString approved = d[3 + 2 * i];
                QCOMPARE(made[0][6 + 2 * i], approved);
                QCOMPARE(made[0][7 + 2 * i], items[i].fixed ? approved : QStringLiteral("NULL"));
                totals[i] += approved.toDouble();
            }
            // One change row for each value stored, and the record tied to the run.
            const int stored = int(made[0].count(QStringLiteral("NULL")));
            QCOMPARE(db.count(QStringLiteral("SELECT count(*) FROM q_changes WHERE q_action = 'insert' AND q_serial = '%1'").arg(serial)),
                     qint64(made[0].size() - stored + 1)); // m_sn besides the columns read here
            QCOMPARE(db.count(QStringLiteral("SELECT count(*) FROM q_runrecords r JOIN m_money m ON m.rowid = r.q_key "
                                             "WHERE r.q_run = 1 AND m.m_sn = '%1'").arg(serial)), 1);
        }
        // The employee who joined in December has no record there: new, nothing carried.
        const auto newcomer = db.rows(QStringLiteral("SELECT u.u_number, m.m_sn, m.m_date, m.m_i1 FROM t_user u JOIN m_money m ON m.m_number = u.u_number "
                                                     "WHERE m.m_date >= '2027-01-01'"
                                                     " AND u.u_number NOT IN (SELECT m_number FROM m_money WHERE m_date >= '2026-12-01' AND m_date < '2027-01-01')"));
        QCOMPARE(newcomer.size(), 1);
        QCOMPARE(newcomer[0].mid(1), (QStringList{QStringLiteral("27010012"), QStringLiteral("2027-01-01 00:00:00"), QStringLiteral("NULL")}));
        QCOMPARE(listed(r.out).value(newcomer[0][0]).value(3), QStringLiteral("新進"));
        // The total line: the approved amounts of December.
        const QString total = r.out.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^合計\t"))).value(0);
        QStringList expected{QStringLiteral("合計"), QStringLiteral("12 筆"), QStringLiteral("新進 1"), QString(), QString()};
        for (double t : totals)
            expected << QString::number(t, 'g', 15);
        QCOMPARE(total.split(QLatin1Char('\t')), expected);
        QCOMPARE(db.value(QStringLiteral("SELECT q_month || ' ' || q_from || ' ' || q_count FROM q_runs")), QStringLiteral("2027-01 2026-12 12"));

        // Run again: every one has a record; nothing made, and the run says so.
        const Run again = runTool({QStringLiteral("new-month"), file, QStringLiteral("2027-01")});
        VERIFY_RUN(again, 0);
        QVERIFY2(again.out.contains(QStringLiteral("沒有需要開立的員工")), qPrintable(again.out));
        QCOMPARE(listed(again.out).value(QStringLiteral("E001")).value(3), QStringLiteral("已開立 27010001"));
        QCOMPARE(db.count(QStringLiteral("SELECT count(*) FROM m_money WHERE m_date >= '2027-01-01'")), 12);
    }

    // Who is listed and how: a newcomer by the date of joining, the twins on one row, a record
    // whose number no employee has, one already made.
    void newMonthMarks_data()
    {
        QTest::addColumn<QStringList>("employees");
        QTest::addColumn<QStringList>("records");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("mark");
        QTest::addColumn<QString>("serial"); // given, empty: none
        const QStringList one{"'E1', '甲', '2020-01-01'"};
        const QStringList jan{"'2026-01-31 00:00:00', 'E1', '26010001', 100, 5, 10"};
        QTest::newRow("carried, day clamped") << one << jan << "E1" << "" << "26020001";
        QTest::newRow("joined in the month") << (one + QStringList{"'E2', '乙', '2026-02-28'"}) << jan << "E2" << "新進" << "26020002";
        QTest::newRow("joined after the month: none") << (one + QStringList{"'E2', '乙', '2026-03-01'"}) << jan << "E2" << "-" << "";
        QTest::newRow("twins share one record") << (one + QStringList{"'E1', '丙', '2021-01-01'"}) << jan << "E1" << "共用編號（甲、丙）" << "26020001";
        QTest::newRow("no employee: not carried") << QStringList{} << jan << "E1" << "無此員工" << "";
        QTest::newRow("already made") << one << (jan + QStringList{"'2026-02-03 00:00:00', 'E1', 'X1', 1, 1, 1"}) << "E1" << "已開立 X1" << "";
    }
    void newMonthMarks()
    {
        QFETCH(QStringList, employees);
        QFETCH(QStringList, records);
        QFETCH(QString, number);
        QFETCH(QString, mark);
        QFETCH(QString, serial);
        QTemporaryDir dir;
        const QString file = fixture(dir, employees, records);
        QVERIFY(!file.isEmpty());
        const qint64 before = Sql(file).count(QStringLiteral("SELECT count(*) FROM m_money"));
        const Run r = runTool({QStringLiteral("new-month"), file, QStringLiteral("2026-02")});
        VERIFY_RUN(r, 0);
        const auto rows = listed(r.out);
        if (mark == QLatin1String("-")) {
            QVERIFY2(!rows.contains(number), qPrintable(r.out));
            return;
        }
        QVERIFY2(rows.contains(number), qPrintable(r.out));
        QCOMPARE(rows[number][3], mark);
        Sql db(file);
        const auto made = db.rows(QStringLiteral("SELECT m_sn, m_date, m_i1, m_u1, m_i2, m_u2 FROM m_money WHERE m_number = '%1' AND m_date >= '2026-02-01' "
                                                 "AND rowid > (SELECT max(rowid) FROM m_money WHERE rowid <= %2)").arg(number).arg(before));
        if (serial.isEmpty()) {
            QCOMPARE(made.size(), 0);
            return;
        }
        QCOMPARE(made.size(), 1);
        QCOMPARE(made[0][0], serial);
        if (mark == QStringLiteral("新進"))
            QCOMPARE(made[0].mid(1), (QStringList{"2026-02-01 00:00:00", "NULL", "NULL", "NULL", "NULL"}));
        else // 31 January is 28 February; 基本薪資 fixed, 加班時薪 not
            QCOMPARE(made[0].mid(1), (QStringList{"2026-02-28 00:00:00", "100.0", "100.0", "5.0", "NULL"}));
    }

    // Serials: the pattern, a first serial counted up, never one a pay record holds.
    void newMonthSerials_data()
    {
        QTest::addColumn<QStringList>("records");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QStringList>("serials"); // of E1, E2; empty: refused
        QTest::addColumn<QString>("error");
        const QStringList pattern{"'2026-01-05', 'E1', '26010007', 1, 1, 1", "'2026-01-05', 'E2', '26010012', 1, 1, 1"};
        QTest::newRow("pattern") << pattern << QStringList{} << QStringList{"26020007", "26020012"} << "";
        QTest::newRow("pattern clashes") << (pattern + QStringList{"'2025-05-05', 'E9', '26020012', 1, 1, 1"}) << QStringList{}
                                         << QStringList{} << "薪資編號 26020012 已有薪資紀錄使用";
        QTest::newRow("clash, first serial given") << (pattern + QStringList{"'2025-05-05', 'E9', '26020012', 1, 1, 1"})
                                                   << QStringList{"--first-serial", "P0098"} << QStringList{"P0098", "P0099"} << "";
        QTest::newRow("no pattern") << QStringList{"'2026-01-05', 'E1', 'A1', 1, 1, 1", "'2026-01-05', 'E2', 'A2', 1, 1, 1"}
                                    << QStringList{} << QStringList{} << "請輸入第一個薪資編號";
        QTest::newRow("first serial counts into a held one") << (pattern + QStringList{"'2025-05-05', 'E9', 'B2', 1, 1, 1"})
                                                             << QStringList{"--first-serial", "B1"} << QStringList{} << "薪資編號 B2 已有";
        QTest::newRow("first serial without digits") << pattern << QStringList{"--first-serial", "AB"} << QStringList{} << "要以數字結尾";
    }
    void newMonthSerials()
    {
        QFETCH(QStringList, records);
        QFETCH(QStringList, options);
        QFETCH(QStringList, serials);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString file = fixture(dir, {"'E1', '甲', '2020-01-01'", "'E2', '乙', '2020-01-01'"}, records);
        QVERIFY(!file.isEmpty());
        const QByteArray before = readAll(file);
        const Run r = runTool(QStringList{QStringLiteral("new-month"), file, QStringLiteral("2026-02")} + options);
        if (serials.isEmpty()) {
            QVERIFY2(r.exitCode == 1 && r.err.count(QLatin1Char('\n')) == 1 && r.err.contains(error), qPrintable(r.err));
            QCOMPARE(readAll(file), before);
            return;
        }
        VERIFY_RUN(r, 0);
        Sql db(file);
        QCOMPARE(db.rows(QStringLiteral("SELECT m_sn FROM m_money WHERE m_date >= '2026-02-01' ORDER BY m_number")),
                 (QList<QStringList>{{serials[0]}, {serials[1]}}));
    }

    // Bad input: one line on stderr, nothing written.
    void newMonthRefuses_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        QTest::newRow("not a month") << QStringList{"2026-13"} << "不是月份";
        QTest::newRow("not a month at all") << QStringList{"二月"} << "不是月份";
        QTest::newRow("no month") << QStringList{} << "需要新月份";
        QTest::newRow("source without records") << QStringList{"2026-02", "--from", "2025-07"} << "沒有任何薪資紀錄";
        QTest::newRow("source after the month") << QStringList{"2026-02", "--from", "2026-03"} << "不在新月份 2026-02 之前";
        QTest::newRow("undo of no run") << QStringList{"--undo", "5"} << "找不到第 5 次開立";
        QTest::newRow("undo not a number") << QStringList{"--undo", "x"} << "開立編號";
        QTest::newRow("undo with a month") << QStringList{"2026-02", "--undo", "1"} << "--undo 只要";
        QTest::newRow("read-only") << QStringList{"2026-02", "READONLY"} << "寫入權限";
    }
    void newMonthRefuses()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString file = fixture(dir, {"'E1', '甲', '2020-01-01'"}, {"'2026-01-05', 'E1', '26010001', 1, 1, 1"});
        QVERIFY(!file.isEmpty());
        if (args.removeAll(QStringLiteral("READONLY")))
            QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        const QByteArray before = readAll(file);
        const QStringList entries = folderEntries(dir.path());
        const Run r = runTool(QStringList{QStringLiteral("new-month"), file} + args);
        QVERIFY2(r.exitCode > 0 && r.err.count(QLatin1Char('\n')) == 1 && r.err.contains(error), qPrintable(r.err));
        QCOMPARE(readAll(file), before);
        QCOMPARE(folderEntries(dir.path()), entries);
    }

    // Undo takes back the records no one changed since and keeps the changed ones; once only.
    void newMonthUndoKeepsChangedRecords()
    {
        QTemporaryDir dir;
        const QString file = fixture(dir, {"'E1', '甲', '2020-01-01'", "'E2', '乙', '2020-01-01'", "'E3', '丙', '2020-01-01'"},
                                     {"'2026-01-05', 'E1', '26010001', 1, 1, 1", "'2026-01-05', 'E2', '26010002', 2, 2, 2",
                                      "'2026-01-05', 'E3', '26010003', 3, 3, 3"});
        QVERIFY(!file.isEmpty());
        VERIFY_RUN(runTool({QStringLiteral("new-month"), file, QStringLiteral("2026-02")}), 0);
        QVERIFY(exec(file, QStringLiteral("UPDATE m_money SET m_u2 = 7 WHERE m_sn = '26020002'")));
        const Run r = runTool({QStringLiteral("new-month"), file, QStringLiteral("--undo"), QStringLiteral("1")});
        VERIFY_RUN(r, 0);
        QVERIFY2(r.out.contains(QStringLiteral("刪除 2 筆")) && r.out.contains(QStringLiteral("保留 1 筆：26020002")), qPrintable(r.out));
        Sql db(file);
        QCOMPARE(db.rows(QStringLiteral("SELECT m_sn, m_u2 FROM m_money WHERE m_date >= '2026-02-01'")),
                 (QList<QStringList>{{"26020002", "7.0"}}));
        QCOMPARE(db.count(QStringLiteral("SELECT count(DISTINCT q_key) FROM q_changes WHERE q_action = 'delete'")), 2);
        QVERIFY(db.value(QStringLiteral("SELECT q_undone FROM q_runs WHERE q_run = 1")) != QLatin1String("NULL"));
        const Run again = runTool({QStringLiteral("new-month"), file, QStringLiteral("--undo"), QStringLiteral("1")});
        QVERIFY2(again.exitCode == 1 && again.err.contains(QStringLiteral("復原過")), qPrintable(again.err));
    }

    // kill -9 while the run makes its records: all of them with their change rows, or none.
    void newMonthKilledWhileMaking()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("big.mdb"));
        VERIFY_RUN(runTool({QStringLiteral("generate"), file, QStringLiteral("--employees"), QStringLiteral("400"),
                            QStringLiteral("--months"), QStringLiteral("2")}), 0);
        const QString month = Sql(file).value(QStringLiteral("SELECT substr(max(m_date), 1, 7) FROM m_money"));
        const QString next = QDate::fromString(month + QStringLiteral("-01"), Qt::ISODate).addMonths(1).toString(QStringLiteral("yyyy-MM"));
        QElapsedTimer whole;
        whole.start();
        {
            QTemporaryDir probe;
            const QString copy = probe.filePath(QStringLiteral("c.mdb"));
            QVERIFY(QFile::copy(file, copy));
            VERIFY_RUN(runTool({QStringLiteral("new-month"), copy, next, QStringLiteral("--first-serial"), QStringLiteral("Z000001")}), 0);
        }
        const qint64 took = std::max<qint64>(whole.elapsed(), 50);
        int none = 0, all = 0, inside = 0;
        for (int round = 0; round < 10; ++round) {
            auto p = startTool({QStringLiteral("new-month"), file, next, QStringLiteral("--first-serial"), QStringLiteral("Z000001")});
            QVERIFY(p->waitForStarted());
            QThread::msleep(quint64(took * (3 + round) / 10));
            ::kill(pid_t(p->processId()), SIGKILL);
            p->waitForFinished();
            // A hot journal: killed inside the transaction.
            inside += QFile::exists(file + QStringLiteral("-journal")) ? 1 : 0;
            Sql db(file);
            const qint64 made = db.count(QStringLiteral("SELECT count(*) FROM m_money WHERE m_date >= '%1-01'").arg(next));
            const qint64 tied = db.count(QStringLiteral("SELECT count(*) FROM q_runrecords"));
            const qint64 changed = db.count(QStringLiteral("SELECT count(DISTINCT q_key) FROM q_changes WHERE q_action = 'insert'"));
            QVERIFY2(made == 0 || made == 400, qPrintable(QString::number(made)));
            QCOMPARE(tied, made);
            QCOMPARE(changed, made);
            QCOMPARE(db.value(QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
            if (made) {
                ++all;
                break;
            }
            ++none;
        }
        qInfo("killed runs: %d left nothing (%d inside the transaction), %d finished", none, inside, all);
    }
};

QTEST_GUILESS_MAIN(TestDbTool)
#include "test_dbtool.moc"
