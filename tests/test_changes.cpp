// The record of changes: what each save and delete writes into q_changes, in its transaction,
// through the data sets and through the screens; quorvel-db history and the 異動紀錄 window.
#include "app/application.h"
#include "app/TMain_p.h"
#include "controls/messagebox.h"
#include "data/dataset/dataset.h"
#include "data/dataset/openstore.h"
#include "data/payroll/changes.h"
#include "data/payroll/payrecord.h"
#include "screens/TAcc_p.h"
#include "screens/TUser_p.h"
#include "testsupport.h"
#include "typing.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTest>

#include <cfloat>
#include <csignal>
#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

using controls::BoxRecorder;
using data::DataSet;
using testsupport::exec;
using testsupport::scalar;

namespace {

app::Application* theApp() { return static_cast<app::Application*>(qApp); }

const QString kEmployees = QStringLiteral(
    "INSERT INTO t_user (u_name, u_number, u_title, u_add1) VALUES"
    " ('陳美玲', 'E01', '會計', 12.5),"
    " ('林志明', 'E02', '業務', NULL)");
// E01 has two pay records, E02 one; rowids 1, 2, 3.
const QString kPayRecords = QStringLiteral(
    "INSERT INTO m_money (m_number, m_sn, m_date, m_i1, m_u1, m_note, m_day) VALUES"
    " ('E01', 'S0101', '2026-01-31 00:00:00', 32000, 32000, '一月', 22),"
    " ('E01', 'S0201', '2026-02-28 00:00:00', 32000, 32500, NULL, 20),"
    " ('E02', 'S0102', '2026-01-31 00:00:00', 28000, 28000, NULL, 21)");

// The recorded rows, oldest first, as "action table number serial key column old new" with
// "-" for null; the time and desk are checked on their own.
QStringList recorded(const QString& db)
{
    const QVariant all = scalar(db, QStringLiteral(
        "SELECT group_concat(line, char(10)) FROM (SELECT q_action || ' ' || q_table || ' ' || ifnull(q_number, '-') || ' ' ||"
        " ifnull(q_serial, '-') || ' ' || q_key || ' ' || q_column || ' ' || ifnull(q_old, '-') || ' ' || ifnull(q_new, '-') AS line"
        " FROM q_changes ORDER BY q_sn)"));
    return all.isValid() ? all.toString().split(QLatin1Char('\n')) : QStringList();
}

bool hasChangeTable(const QString& db)
{
    return scalar(db, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'q_changes'")).toInt() == 1;
}

std::unique_ptr<DataSet> openTable(const QString& table)
{
    auto ds = std::make_unique<DataSet>(table, DataSet::Kind::Table);
    ds->setConnectionString(QStringLiteral("Data Source=pexlyacc.mdb"));
    ds->setTableName(table);
    if (table == QLatin1String("t_user"))
        data::declareUserColumns(*ds);
    else
        data::declareColumns(*ds, {"m_date", "m_number", "m_sn", "m_i1", "m_u1", "m_note", "m_day"});
    ds->open();
    return ds;
}

// A database with the rows above in a temporary working folder.
struct Db {
    testsupport::WorkDir dir;
    QString db;
    Db()
    {
        db = dir.makeEmptyDb();
        exec(db, kEmployees);
        exec(db, kPayRecords);
    }
};

// Runs quorvel-db history on db; its lines.
QStringList historyLines(const QString& db, const QStringList& options = {}, int* exitCode = nullptr, QString* err = nullptr)
{
    QProcess p;
    p.start(qEnvironmentVariable("QUORVEL_DB_TOOL"), QStringList{QStringLiteral("history"), db} + options);
    p.waitForFinished(60000);
    if (exitCode)
        *exitCode = p.exitCode();
    if (err)
        *err = QString::fromUtf8(p.readAllStandardError());
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    return out.isEmpty() ? QStringList() : out.trimmed().split(QLatin1Char('\n'));
}

void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }

void typeInto(QWidget* w, const QString& text)
{
    w->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    testsupport::typeText(w, text);
}

// The application on the database, showing the payroll screen.
struct Screen : Db {
    BoxRecorder boxes;
    Screen()
    {
        theApp()->start();
        click(tMain->Button2);
        TAcc->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(TAcc));
    }
    ~Screen() { theApp()->destroyScreens(); }
};

} // namespace

class TestChanges : public QObject {
    Q_OBJECT

private slots:
    // Each stored value written into a pay record or an employee: one row, the old and the new
    // value as text, the serial of a pay record, none of an employee.
    void anEditRecordsTheChangedColumns_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("before"); // SQL run first, unrecorded
        QTest::newRow("amount") << "m_money" << "m_i1" << QVariant(32100.5)
                                << QStringList{"update m_money E01 S0101 1 m_i1 32000 32100.5"} << QString();
        QTest::newRow("null to a value") << "m_money" << "m_u1" << QVariant(1e-300)
                                         << QStringList{"update m_money E01 S0101 1 m_u1 - 1e-300"}
                                         << "UPDATE m_money SET m_u1 = NULL WHERE rowid = 1";
        QTest::newRow("text to null") << "m_money" << "m_note" << QVariant() << QStringList{"update m_money E01 S0101 1 m_note 一月 -"} << QString();
        QTest::newRow("same value") << "m_money" << "m_i1" << QVariant(32000.0) << QStringList{} << QString();
        QTest::newRow("integer") << "m_money" << "m_day" << QVariant(23) << QStringList{"update m_money E01 S0101 1 m_day 22 23"} << QString();
        QTest::newRow("date") << "m_money" << "m_date" << QVariant(QDateTime(QDate(2026, 1, 30), QTime(0, 0), Qt::UTC))
                              << QStringList{"update m_money E01 S0101 1 m_date 2026-01-31 00:00:00 2026-01-30 00:00:00"} << QString();
        QTest::newRow("employee") << "t_user" << "u_title" << QVariant(QStringLiteral("主任"))
                                  << QStringList{"update t_user E01 - 1 u_title 會計 主任"} << QString();
        QTest::newRow("employee null to value") << "t_user" << "u_add2" << QVariant(0.1)
                                                << QStringList{"update t_user E01 - 1 u_add2 - 0.1"} << QString();
    }
    void anEditRecordsTheChangedColumns()
    {
        QFETCH(QString, table);
        QFETCH(QString, field);
        QFETCH(QVariant, value);
        QFETCH(QStringList, expected);
        QFETCH(QString, before);
        Db d;
        if (!before.isEmpty())
            exec(d.db, before);
        auto ds = openTable(table);
        ds->edit();
        ds->fieldByName(field)->setValue(value);
        ds->post();
        QCOMPARE(recorded(d.db), expected);
        ds->close();
    }

    // Several columns in one save: each its row, the unchanged written column none.
    void severalColumnsInOneSave()
    {
        Db d;
        auto ds = openTable(QStringLiteral("m_money"));
        ds->edit();
        ds->fieldByName(QStringLiteral("m_i1"))->setValue(33000.0);
        ds->fieldByName(QStringLiteral("m_u1"))->setValue(32000.0); // as stored
        ds->fieldByName(QStringLiteral("m_note"))->setValue(QStringLiteral("調薪"));
        ds->post();
        QCOMPARE(recorded(d.db), (QStringList{"update m_money E01 S0101 1 m_i1 32000 33000",
                                              "update m_money E01 S0101 1 m_note 一月 調薪"}));
        // One save, one time.
        QCOMPARE(scalar(d.db, QStringLiteral("SELECT count(DISTINCT q_when) FROM q_changes")).toInt(), 1);
    }

    // Doubles are kept as the shortest text that reads back as the same double.
    void doublesExact_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("1/3") << 1.0 / 3 << "0.3333333333333333";
        QTest::newRow("0.1") << 0.1 << "0.1";
        QTest::newRow("tiny") << 1e-300 << "1e-300";
        QTest::newRow("largest") << DBL_MAX << "1.7976931348623157e+308";
        QTest::newRow("negative") << -2.5 << "-2.5";
        QTest::newRow("denormal") << 5e-324 << "5e-324";
        // SQLite keeps no sign of a zero: -0 is stored, and read back, as 0, so no change of
        // 32000 to -0 is told apart from one to 0 here.
    }
    void doublesExact()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        Db d;
        auto ds = openTable(QStringLiteral("m_money"));
        ds->edit();
        ds->fieldByName(QStringLiteral("m_i1"))->setValue(value);
        ds->post();
        QCOMPARE(recorded(d.db), QStringList{QStringLiteral("update m_money E01 S0101 1 m_i1 32000 ") + text});
        // The text reads back as exactly the stored double.
        const double stored = scalar(d.db, QStringLiteral("SELECT m_i1 FROM m_money WHERE rowid = 1")).toDouble();
        const double fromText = scalar(d.db, QStringLiteral("SELECT CAST(q_new AS REAL) FROM q_changes")).toDouble();
        QCOMPARE(std::memcmp(&stored, &value, sizeof value), 0);
        QCOMPARE(fromText, value);
        QCOMPARE(QString::number(QString(text).toDouble(), 'g', 17).toDouble(), value);
    }

    // A new row: each column it is stored with that is not null; an employee's key is its u_sn.
    void anInsertRecordsItsStoredColumns()
    {
        Db d;
        auto pay = openTable(QStringLiteral("m_money"));
        pay->append();
        pay->fieldByName(QStringLiteral("m_number"))->setValue(QStringLiteral("E02"));
        pay->fieldByName(QStringLiteral("m_sn"))->setValue(QStringLiteral("S0202"));
        pay->fieldByName(QStringLiteral("m_i1"))->setValue(28500.0);
        pay->post();
        QCOMPARE(recorded(d.db), (QStringList{"insert m_money E02 S0202 4 m_number - E02", "insert m_money E02 S0202 4 m_sn - S0202",
                                              "insert m_money E02 S0202 4 m_i1 - 28500"}));
        exec(d.db, QStringLiteral("DELETE FROM q_changes"));
        auto users = openTable(QStringLiteral("t_user"));
        users->append();
        users->fieldByName(QStringLiteral("u_number"))->setValue(QStringLiteral("E03"));
        users->fieldByName(QStringLiteral("u_name"))->setValue(QStringLiteral("王小華"));
        users->post();
        QCOMPARE(recorded(d.db), (QStringList{"insert t_user E03 - 3 u_sn - 3", "insert t_user E03 - 3 u_name - 王小華",
                                              "insert t_user E03 - 3 u_number - E03"}));
    }

    // A delete keeps the values the row held, one row each, never a null's; a row that held
    // none still leaves one row, so that its delete is on record.
    void aDeleteRecordsTheValuesItHeld()
    {
        Db d;
        exec(d.db, QStringLiteral("INSERT INTO m_money (m_note) VALUES (NULL)")); // rowid 4, nothing in it
        auto pay = openTable(QStringLiteral("m_money"));
        for (const qint64 rowid : {3, 4}) {
            pay->first();
            while (pay->currentRowId() != rowid)
                pay->next();
            pay->remove();
        }
        auto users = openTable(QStringLiteral("t_user"));
        users->last(); // 林志明, no u_add1
        users->remove();
        QCOMPARE(recorded(d.db), (QStringList{
                                     "delete m_money E02 S0102 3 m_date 2026-01-31 00:00:00 -",
                                     "delete m_money E02 S0102 3 m_number E02 -",
                                     "delete m_money E02 S0102 3 m_sn S0102 -",
                                     "delete m_money E02 S0102 3 m_i1 28000 -",
                                     "delete m_money E02 S0102 3 m_u1 28000 -",
                                     "delete m_money E02 S0102 3 m_day 21 -",
                                     "delete m_money - - 4 m_date - -",
                                     "delete t_user E02 - 2 u_sn 2 -",
                                     "delete t_user E02 - 2 u_name 林志明 -",
                                     "delete t_user E02 - 2 u_number E02 -",
                                     "delete t_user E02 - 2 u_title 業務 -",
                                 }));
    }

    void aRecordsHistoryIsItsOwn_data()
    {
        QTest::addColumn<bool>("heldValues"); // whether the deleted record held values when deleted
        QTest::newRow("deleted with values") << true;
        QTest::newRow("deleted empty") << false;
    }
    // A pay record added after the last one was deleted takes its rowid again (SQLite's rule for
    // a table without a key of its own): its history is still its own rows only.
    void aRecordsHistoryIsItsOwn()
    {
        QFETCH(bool, heldValues);
        Db d;
        auto pay = openTable(QStringLiteral("m_money"));
        pay->append();
        pay->fieldByName(QStringLiteral("m_note"))->setValue(QStringLiteral("三月"));
        if (heldValues) {
            pay->fieldByName(QStringLiteral("m_number"))->setValue(QStringLiteral("E01"));
            pay->fieldByName(QStringLiteral("m_sn"))->setValue(QStringLiteral("S0301"));
        }
        pay->post();
        const qint64 deleted = pay->currentRowId();
        pay->edit();
        if (heldValues)
            pay->fieldByName(QStringLiteral("m_i1"))->setValue(30000.0);
        else
            pay->fieldByName(QStringLiteral("m_note"))->setValue(QVariant());
        pay->post();
        pay->remove();

        pay->append();
        pay->fieldByName(QStringLiteral("m_number"))->setValue(QStringLiteral("E02"));
        pay->fieldByName(QStringLiteral("m_sn"))->setValue(QStringLiteral("S0302"));
        pay->post();
        const qint64 key = pay->currentRowId();
        QCOMPARE(key, deleted);
        pay->edit();
        pay->fieldByName(QStringLiteral("m_i1"))->setValue(28000.0);
        pay->post();

        const auto store = data::openStore(QStringLiteral("Data Source=") + d.db);
        data::ChangeFilter filter;
        filter.table = QStringLiteral("m_money");
        filter.key = key;
        QStringList history;
        for (const auto& e : data::readChanges(*store, filter))
            history << QStringLiteral("%1 %2 %3 %4").arg(e.action, e.column, e.oldValue.isValid() ? e.oldValue.toString() : QStringLiteral("-"),
                                                         e.newValue.toString());
        QCOMPARE(history, (QStringList{"update m_i1 - 28000", "insert m_sn - S0302", "insert m_number - E02"}));
        // The deleted record's rows are kept, found by its serial or its employee.
        if (heldValues)
            QCOMPARE(historyLines(d.db, {QStringLiteral("--serial"), QStringLiteral("S0301")}).size(), 8);
    }

    // Renumbering an employee moves the pay records in the same transaction: every move recorded
    // with the record's serial, all at one time.
    void renumberingRecordsTheMovedPayRecords()
    {
        Db d;
        auto users = openTable(QStringLiteral("t_user"));
        users->setReferencedBy(QStringLiteral("u_number"), QStringLiteral("m_money"), QStringLiteral("m_number"));
        users->onRenumber = [](const QString&, const QString&, int) { return DataSet::Renumber::Move; };
        users->edit();
        users->fieldByName(QStringLiteral("u_number"))->setValue(QStringLiteral("E09"));
        users->post();
        QCOMPARE(recorded(d.db), (QStringList{"update t_user E09 - 1 u_number E01 E09", "update m_money E09 S0101 1 m_number E01 E09",
                                              "update m_money E09 S0201 2 m_number E01 E09"}));
        QCOMPARE(scalar(d.db, QStringLiteral("SELECT count(DISTINCT q_when) FROM q_changes")).toInt(), 1);
        // Found under the old number and the new.
        QCOMPARE(historyLines(d.db, {QStringLiteral("--employee"), QStringLiteral("E01")}).size(), 3);
        QCOMPARE(historyLines(d.db, {QStringLiteral("--employee"), QStringLiteral("E09")}).size(), 3);
    }

    // A save refused writes no row: by beforePost, and by another writer's change.
    void aRefusedSaveWritesNothing()
    {
        Db d;
        auto pay = openTable(QStringLiteral("m_money"));
        pay->beforePost = [](DataSet&) { throw data::DataError(QStringLiteral("不行")); };
        pay->edit();
        pay->fieldByName(QStringLiteral("m_i1"))->setValue(1.0);
        QVERIFY_THROWS_EXCEPTION(data::DataError, pay->post());
        pay->beforePost = nullptr;
        exec(d.db, QStringLiteral("UPDATE m_money SET m_i1 = 5 WHERE rowid = 1")); // elsewhere
        QVERIFY_THROWS_EXCEPTION(data::DataError, pay->post());
        QCOMPARE(recorded(d.db), QStringList());
        // The next save writes what was typed over what is stored now, and says so.
        pay->post();
        QCOMPARE(recorded(d.db), QStringList{"update m_money E01 S0101 1 m_i1 5 1"});
        // A delete refused because the row changed elsewhere: nothing either.
        exec(d.db, QStringLiteral("DELETE FROM q_changes; UPDATE m_money SET m_i1 = 6 WHERE rowid = 1"));
        QVERIFY_THROWS_EXCEPTION(data::DataError, pay->remove());
        QCOMPARE(recorded(d.db), QStringList());
    }

    // The table comes at the first save, with the designed columns; the two tables are as they were.
    void theTableComesAtTheFirstSave()
    {
        Db d;
        const QString tablesBefore = scalar(d.db, QStringLiteral("SELECT group_concat(sql, ';') FROM sqlite_master WHERE name IN ('t_user', 'm_money')")).toString();
        auto pay = openTable(QStringLiteral("m_money"));
        QVERIFY(!hasChangeTable(d.db));
        pay->edit();
        pay->cancel();
        QVERIFY(!hasChangeTable(d.db));
        pay->edit();
        pay->fieldByName(QStringLiteral("m_day"))->setValue(1);
        pay->post();
        QVERIFY(hasChangeTable(d.db));
        QCOMPARE(scalar(d.db, QStringLiteral("SELECT group_concat(name || ' ' || type, ', ') FROM pragma_table_info('q_changes')")).toString(),
                 QStringLiteral("q_sn INTEGER, q_when DATETIME, q_desk TEXT, q_table TEXT, q_action TEXT, q_number TEXT, "
                                "q_serial TEXT, q_key INTEGER, q_column TEXT, q_old TEXT, q_new TEXT"));
        QCOMPARE(scalar(d.db, QStringLiteral("SELECT group_concat(sql, ';') FROM sqlite_master WHERE name IN ('t_user', 'm_money')")).toString(),
                 tablesBefore);
        // When (local time, seconds) and which desk: the effective user's login and the host.
        const QString when = scalar(d.db, QStringLiteral("SELECT q_when FROM q_changes")).toString();
        const QDateTime at = QDateTime::fromString(when, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QVERIFY2(at.isValid() && std::abs(at.secsTo(QDateTime::currentDateTime())) < 60, qPrintable(when));
        // main() made the environment name someone else; a desk taken from it would show that name.
        const passwd* pw = getpwuid(geteuid());
        QVERIFY(qgetenv("USER") != pw->pw_name && qgetenv("LOGNAME") != pw->pw_name);
        QCOMPARE(scalar(d.db, QStringLiteral("SELECT q_desk FROM q_changes")).toString(),
                 QString::fromLocal8Bit(pw->pw_name) + QLatin1Char('@') + QSysInfo::machineHostName());
    }

    // A file that cannot be written: nothing saved, no table made.
    void aReadOnlyFileWritesNothing()
    {
        Db d;
        QFile::setPermissions(d.db, QFileDevice::ReadOwner | QFileDevice::ReadGroup);
        auto pay = openTable(QStringLiteral("m_money"));
        QVERIFY(!pay->canModify());
        QVERIFY_THROWS_EXCEPTION(data::DataError, pay->edit());
        QVERIFY_THROWS_EXCEPTION(data::DataError, pay->remove());
        QFile::setPermissions(d.db, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QVERIFY(!hasChangeTable(d.db));
        QCOMPARE(historyLines(d.db), QStringList());
    }

    // kill -9 while another process saves in a loop: every stored save has its two rows, and no
    // row is without its save.
    void killedWhileSaving()
    {
        Db d;
        exec(d.db, QStringLiteral("UPDATE m_money SET m_i1 = 0 WHERE rowid = 1"));
        for (int round = 0; round < 4; ++round) {
            QProcess saver;
            saver.setWorkingDirectory(d.dir.path());
            saver.start(QStringLiteral(QUORVEL_CHANGES_SAVER));
            QVERIFY(saver.waitForReadyRead(60000));
            QTest::qWait(50 + 70 * round);
            ::kill(pid_t(saver.processId()), SIGKILL);
            QVERIFY(saver.waitForFinished(10000));
            // A save killed in its transaction leaves a hot journal: the next writer's first
            // read rolls it back (the checks below open the file read-only).
            exec(d.db, QStringLiteral("SELECT count(*) FROM q_changes"));
            const int stored = scalar(d.db, QStringLiteral("SELECT m_i1 FROM m_money WHERE rowid = 1")).toInt();
            QVERIFY(stored > 0);
            // One row for the amount and one for the note per save, each save's new value the
            // amount it stored, one after another from 1.
            QCOMPARE(scalar(d.db, QStringLiteral("SELECT count(*) FROM q_changes WHERE q_column = 'm_i1'")).toInt(), stored);
            QCOMPARE(scalar(d.db, QStringLiteral("SELECT count(*) FROM q_changes WHERE q_column = 'm_note'")).toInt(), stored);
            QCOMPARE(scalar(d.db, QStringLiteral("SELECT q_new FROM q_changes WHERE q_column = 'm_i1' ORDER BY q_sn DESC LIMIT 1")).toString(),
                     QString::number(stored));
            QCOMPARE(scalar(d.db, QStringLiteral("SELECT m_note FROM m_money WHERE rowid = 1")).toString(), QString::number(stored));
            QCOMPARE(scalar(d.db, QStringLiteral("SELECT count(*) FROM q_changes WHERE q_column = 'm_i1' AND q_old + 1 <> q_new")).toInt(), 0);
        }
        QCOMPARE(scalar(d.db, QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
    }

    // quorvel-db history: newest first, the filters, the captions, nulls, bad command lines.
    void historyCommand()
    {
        Db d;
        QCOMPARE(historyLines(d.db), QStringList()); // no table yet: no changes
        {
            auto pay = openTable(QStringLiteral("m_money"));
            pay->edit();
            pay->fieldByName(QStringLiteral("m_i1"))->setValue(32500.0);
            pay->post();
            pay->last();
            pay->edit();
            pay->fieldByName(QStringLiteral("m_note"))->setValue(QStringLiteral("補發"));
            pay->post();
        }
        const QStringList all = historyLines(d.db);
        QCOMPARE(all.size(), 2);
        QStringList newest = all[0].split(QLatin1Char('\t'));
        QCOMPARE(newest.size(), 11);
        QCOMPARE(newest.mid(2), (QStringList{"m_money", "修改", "E02", "S0102", "3", "備註", "m_note", "（空）", "補發"}));
        QCOMPARE(all[1].split(QLatin1Char('\t')).mid(2),
                 (QStringList{"m_money", "修改", "E01", "S0101", "1", "基本薪資（核定金額）", "m_i1", "32000", "32500"}));
        QCOMPARE(historyLines(d.db, {"--employee", "E01"}), QStringList{all[1]});
        QCOMPARE(historyLines(d.db, {"--serial", "S0102"}), QStringList{all[0]});
        QCOMPARE(historyLines(d.db, {"--since", "2000-01-01"}), all);
        QCOMPARE(historyLines(d.db, {"--since", "2999-01-01"}), QStringList());

        struct Bad { QStringList args; int code; const char* says; };
        const Bad bad[] = {
            {{"--since", "2026-13-01"}, 2, "--since"},
            {{"--since"}, 2, "--since"},
            {{"--force"}, 2, "--force"},
            {{"extra"}, 2, "extra"},
        };
        for (const Bad& b : bad) {
            int code = 0;
            QString err;
            QCOMPARE(historyLines(d.db, b.args, &code, &err), QStringList());
            QCOMPARE(code, b.code);
            QVERIFY2(err.startsWith(QLatin1String("quorvel-db: ")) && err.count(QLatin1Char('\n')) == 1 && err.contains(QLatin1String(b.says)),
                     qPrintable(err));
        }
        int code = 0;
        QString err;
        historyLines(d.dir.path() + QStringLiteral("/none.mdb"), {}, &code, &err);
        QCOMPARE(code, 1);
        QVERIFY2(err.startsWith(QLatin1String("quorvel-db: ")) && err.contains(QLatin1String("none.mdb")), qPrintable(err));
    }

    // The captions the record shows are the screens' own labels.
    void captionsAreTheScreensLabels()
    {
        Screen s;
        QCOMPARE(TAcc->Label3->text(), data::columnCaption(QStringLiteral("m_money"), QStringLiteral("m_i1")));
        QCOMPARE(TAcc->Label44->text(), data::columnCaption(QStringLiteral("m_money"), QStringLiteral("m_note")));
        QCOMPARE(TAcc->Label3->text(), QStringLiteral("基本薪資"));
        QCOMPARE(data::shortCaption(QStringLiteral("m_money"), QStringLiteral("m_du3")), QStringLiteral("借支（實支金額）"));
        QCOMPARE(data::shortCaption(QStringLiteral("m_money"), QStringLiteral("m_i1")), QStringLiteral("基本薪資（核定金額）"));
        QCOMPARE(data::shortCaption(QStringLiteral("m_money"), QStringLiteral("m_note")), QStringLiteral("備註"));
        QCOMPARE(data::columnCaption(QStringLiteral("t_user"), QStringLiteral("u_lv")), QStringLiteral("員工職等"));
    }

    // Through the payroll screen: bound boxes and 存檔, a move that posts, a delete; the window
    // (Ctrl+H and the button) lists the shown record's rows as the command does.
    void payrollScreenSaves()
    {
        Screen s;
        QCOMPARE(TAcc->DBEdit52->text(), QStringLiteral("S0101"));
        typeInto(TAcc->DBEdit3, QStringLiteral("32800"));
        typeInto(TAcc->DBEdit4, QStringLiteral("32800"));
        click(TAcc->Button13); // 存檔
        QCOMPARE(recorded(s.db), (QStringList{"update m_money E01 S0101 1 m_i1 32000 32800",
                                              "update m_money E01 S0101 1 m_u1 32000 32800"}));
        typeInto(TAcc->DBEdit44, QStringLiteral("加班"));
        click(TAcc->Button4); // > : the move posts
        QCOMPARE(TAcc->DBEdit52->text(), QStringLiteral("S0201"));
        QCOMPARE(recorded(s.db).size(), 3);
        QCOMPARE(recorded(s.db).last(), QStringLiteral("update m_money E01 S0101 1 m_note 一月 加班"));
        click(TAcc->Button3); // back to S0101
        QCOMPARE(TAcc->DBEdit52->text(), QStringLiteral("S0101"));
        QCOMPARE(recorded(s.db).size(), 3); // an unchanged row posts nothing

        QTest::keyClick(TAcc->DBEdit3, Qt::Key_H, Qt::ControlModifier);
        QVERIFY(TAcc->Changes && TAcc->Changes->isVisible());
        QStringList window;
        for (int r = 0; r < TAcc->Changes->List->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < TAcc->Changes->List->columnCount(); ++c)
                cells << TAcc->Changes->List->item(r, c)->text();
            window << cells.join(QLatin1Char('|'));
        }
        QStringList command;
        for (const QString& line : historyLines(s.db, {"--serial", "S0101"})) {
            const QStringList f = line.split(QLatin1Char('\t'));
            command << QStringList{f[0], f[1], f[3], f[7], f[9], f[10]}.join(QLatin1Char('|'));
        }
        QCOMPARE(window, command);
        QCOMPARE(window.size(), 3);
        QVERIFY2(window[0].endsWith(QStringLiteral("|修改|備註|一月|加班")), qPrintable(window[0]));
        QVERIFY2(window[2].endsWith(QStringLiteral("|修改|基本薪資（核定金額）|32000|32800")), qPrintable(window[2]));
        TAcc->Changes->close();

        // The button shows the next record's, here none.
        click(TAcc->Button4);
        click(TAcc->ChangesButton);
        QCOMPARE(TAcc->Changes->List->rowCount(), 0);
        TAcc->Changes->close();

        // A delete (confirmed) keeps the row's values.
        s.boxes.answers = {controls::Answer::Ok};
        click(TAcc->Button11);
        QCOMPARE(scalar(s.db, QStringLiteral("SELECT group_concat(q_column, ' ') FROM q_changes WHERE q_action = 'delete' AND q_serial = 'S0201'")).toString(),
                 QStringLiteral("m_date m_number m_sn m_i1 m_u1 m_day"));
        QVERIFY(s.boxes.texts(controls::BoxKind::Error).isEmpty());
    }

    // Through the employee screen: the grid, the boxes and 存  檔; its window lists the
    // employee's rows.
    void employeeScreenSaves()
    {
        Screen s;
        click(tMain->Button1);
        TUser->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(TUser));
        QCOMPARE(TUser->DBEdit2->text(), QStringLiteral("E01"));
        typeInto(TUser->DBEdit3, QStringLiteral("主任"));
        click(TUser->Button11); // 存  檔
        QCOMPARE(recorded(s.db), QStringList{"update t_user E01 - 1 u_title 會計 主任"});

        // The grid: edit the second row's title cell and leave by moving up.
        auto* grid = TUser->DBGrid1;
        int column = -1;
        for (int c = 0; c < grid->gridModel()->columnCount(); ++c)
            if (grid->gridModel()->fieldAt(c)->fieldName() == QLatin1String("u_title"))
                column = c;
        QVERIFY(column >= 0);
        grid->setFocus(Qt::OtherFocusReason);
        const QModelIndex cell = grid->gridModel()->index(1, column);
        grid->setCurrentIndex(cell);
        QTest::keyClick(grid, Qt::Key_F2);
        QWidget* editor = QApplication::focusWidget();
        QVERIFY(editor && editor != grid);
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        testsupport::typeText(editor, QStringLiteral("組長"));
        QTest::keyClick(editor, Qt::Key_Up);
        QCoreApplication::processEvents();
        QCOMPARE(recorded(s.db).size(), 2);
        QCOMPARE(recorded(s.db).last(), QStringLiteral("update t_user E02 - 2 u_title 業務 組長"));

        QCOMPARE(TUser->DBEdit2->text(), QStringLiteral("E01"));
        click(TUser->ChangesButton);
        QVERIFY(TUser->Changes && TUser->Changes->isVisible());
        QCOMPARE(TUser->Changes->List->rowCount(), 1);
        QCOMPARE(TUser->Changes->List->item(0, 3)->text(), QStringLiteral("職位名稱"));
        QCOMPARE(TUser->Changes->List->item(0, 5)->text(), QStringLiteral("主任"));
        TUser->Changes->close();
        QVERIFY(s.boxes.texts(controls::BoxKind::Error).isEmpty());
    }
};

int main(int argc, char** argv)
{
    // A shell's USER and LOGNAME are whatever the session set (su keeps them, sudo may too): the
    // recorded desk names the user the file is written by, whatever they claim. Set before the
    // first save, as the desk is read once.
    qputenv("USER", "envclaim");
    qputenv("LOGNAME", "envclaim");
    app::Application application(argc, argv);
    TestChanges test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_changes.moc"
