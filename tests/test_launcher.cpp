// The launcher: the first-run question, each way to begin with the real quorvel-db, what it tells
// on failure, and the launcher program starting the application in the user's data folder.
#include "dbmaker.h"
#include "firstrun.h"
#include "pgserver.h"
#include "question.h"
#include "quorvel_version.h"
#include "storelink.h"
#include "tables.h"
#include "testsupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

using launcher::Start;

Q_DECLARE_METATYPE(launcher::Start)

namespace {

// Answers the question from a list (then 取消) and records everything the launcher tells.
class ScriptedUi : public launcher::FirstRunUi {
public:
    explicit ScriptedUi(QList<Start> answers, QString legacy = {})
        : m_answers(std::move(answers)), m_legacy(std::move(legacy)) {}
    Start choose(const QString& folder) override
    {
        ++asked;
        askedFolder = folder;
        return m_answers.isEmpty() ? Start::Cancel : m_answers.takeFirst();
    }
    QString legacyFile() override
    {
        ++legacyAsked;
        return m_legacy;
    }
    bool serverDetails(launcher::ServerDetails& details) override
    {
        serverAsked << details.host;
        if (servers.isEmpty())
            return false;
        details = servers.takeFirst();
        return true;
    }
    void working(const QString& what) override { workings << what; }
    void toolOutput(const QString& line) override { outputs << line; }
    void doneWorking() override {}
    void failed(const QString& message) override { failures << message; }
    void imported(const QString& report) override { reports << report; }

    int asked = 0;
    int legacyAsked = 0;
    QString askedFolder;
    QStringList workings, outputs, failures, reports;
    QList<launcher::ServerDetails> servers; // answers of the server dialog, in turn
    QStringList serverAsked;                // the host each time the dialog was shown

private:
    QList<Start> m_answers;
    QString m_legacy;
};

QString realToolsDir()
{
    return QFileInfo(qEnvironmentVariable("QUORVEL_DB_TOOL")).absolutePath();
}

QByteArray contents(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Stands in for a quorvel-db with or without the import subcommand (LEGACY.mdb NEW.mdb), for the
// older tool and the failures the real one cannot be made to show at will; the real import runs
// in eachWayMakesItsDatabase. importBody is the shell run for `import`.
void writeStandInTool(const QString& dir, bool canImport, const QString& importBody)
{
    QFile tool(QDir(dir).filePath(QStringLiteral("quorvel-db")));
    QVERIFY(tool.open(QIODevice::WriteOnly));
    QString help = QStringLiteral("用法：quorvel-db <子命令> 檔案 [選項]\n\n子命令：\n"
                                  "  create 檔案      建立空的資料庫\n  demo 檔案        建立含示範資料的資料庫\n");
    if (canImport)
        help += QStringLiteral("  import 舊檔 檔案  匯入舊版 Access 資料庫\n");
    const QString script = QStringLiteral("#!/bin/sh\ncase \"$1\" in\n"
                                          "--help) cat <<'END'\n%1END\n;;\n"
                                          "import) %2\n;;\n"
                                          "*) echo \"quorvel-db: 不認得的子命令「$1」\" >&2; exit 2;;\nesac\n")
                               .arg(help, canImport ? importBody : QStringLiteral("exit 2"));
    tool.write(script.toUtf8());
    tool.close();
    QVERIFY(tool.setPermissions(tool.permissions() | QFileDevice::ExeOwner));
}

struct Started {
    qint64 pid = 0;
    QString exe, cwd;
};

// Waits until process has become the application (the launcher execs it) and reads where it runs.
Started whenApplicationRuns(QProcess& process)
{
    Started s;
    s.pid = process.processId();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 60000 && process.state() == QProcess::Running) {
        const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(s.pid)).symLinkTarget();
        if (QFileInfo(exe).fileName() == QLatin1String("quorvel")) {
            s.exe = exe;
            s.cwd = QFileInfo(QStringLiteral("/proc/%1/cwd").arg(s.pid)).symLinkTarget();
            break;
        }
        QTest::qWait(20);
    }
    return s;
}

} // namespace

class TestLauncher : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::PgServer> m_pg; // started by the first test that needs it

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(qEnvironmentVariable("QUORVEL_DB_TOOL")).isExecutable(), "QUORVEL_DB_TOOL");
    }
    void cleanupTestCase() { m_pg.reset(); }

    void eachWayMakesItsDatabase_data()
    {
        QTest::addColumn<Start>("start");
        QTest::addColumn<int>("employees");
        QTest::addColumn<int>("payRecords");
        QTest::addColumn<QStringList>("report"); // lines the import's report must hold; DB: the new file
        QTest::newRow("empty database") << Start::Empty << 0 << 0 << QStringList();
        QTest::newRow("demo: 12 employees, 11 paid every month of 2026") << Start::Demo << 12 << 11 * 12 << QStringList();
        // The legacy file's t_user has 6 employees and m_money 8 pay records.
        QTest::newRow("import of the legacy Access file")
            << Start::Import << 6 << 8
            << QStringList{QStringLiteral("t_user：讀取 6 筆，寫入 6 筆"), QStringLiteral("m_money：讀取 8 筆，寫入 8 筆"),
                           QStringLiteral("結果：全部相符，已寫出「DB」")};
    }
    void eachWayMakesItsDatabase()
    {
        QFETCH(Start, start);
        QFETCH(int, employees);
        QFETCH(int, payRecords);
        QFETCH(QStringList, report);
        QTemporaryDir home, source;
        const QString folder = home.filePath(QStringLiteral("quorvel"));
        QCOMPARE(launcher::prepareFolder(folder), QString());
        QCOMPARE(QFile::permissions(folder) & 0x0077, QFileDevice::Permissions()); // owner only
        // The real quorvel-db import, on a name with a space and Chinese as a file dialog gives it.
        const QString legacy = source.filePath(QStringLiteral("舊資料 pexlyacc.mdb"));
        QVERIFY(QFile::copy(QStringLiteral(QUORVEL_FIXTURES "/legacy-jet4.mdb"), legacy));
        const QByteArray legacyBefore = contents(legacy);

        ScriptedUi ui({start}, legacy);
        QVERIFY(launcher::ensureDatabase(folder, realToolsDir(), ui));
        QCOMPARE(ui.asked, 1);
        QCOMPARE(ui.askedFolder, folder);
        QCOMPARE(ui.failures, QStringList());
        QCOMPARE(ui.legacyAsked, start == Start::Import ? 1 : 0);
        QCOMPARE(entries(folder), QStringList{QStringLiteral("pexlyacc.mdb")});
        const QString db = QDir(folder).filePath(QStringLiteral("pexlyacc.mdb"));
        QCOMPARE(testsupport::scalar(db, QStringLiteral("SELECT COUNT(*) FROM t_user")).toInt(), employees);
        QCOMPARE(testsupport::scalar(db, QStringLiteral("SELECT COUNT(*) FROM m_money")).toInt(), payRecords);
        QCOMPARE(ui.reports.size(), report.isEmpty() ? 0 : 1);
        for (QString line : report)
            QVERIFY2(ui.reports.first().split(u'\n').contains(line.replace(QLatin1String("DB"), db)),
                     qPrintable(ui.reports.first()));
        QCOMPARE(contents(legacy), legacyBefore); // the Access file is only read
    }

    // The merged quorvel-db's own --help is what tells the launcher the import is there.
    void realToolOffersTheImport()
    {
        QVERIFY(launcher::toolCanImport(realToolsDir()));
    }

    void aDatabaseInPlaceIsNeitherAskedNorTouched()
    {
        QTemporaryDir folder;
        const QString db = folder.filePath(QStringLiteral("pexlyacc.mdb"));
        dbtool::createDemo(db, false);
        const QByteArray before = [&] { QFile f(db); f.open(QIODevice::ReadOnly); return f.readAll(); }();
        ScriptedUi ui({Start::Empty});
        QVERIFY(launcher::ensureDatabase(folder.path(), realToolsDir(), ui));
        QCOMPARE(ui.asked, 0);
        QFile f(db);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
    }

    void cancelMakesNothing()
    {
        QTemporaryDir folder;
        ScriptedUi ui({Start::Cancel});
        QVERIFY(!launcher::ensureDatabase(folder.path(), realToolsDir(), ui));
        QCOMPARE(ui.asked, 1);
        QCOMPARE(entries(folder.path()), QStringList());
    }

    void unusableFolderIsNamed_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::newRow("a file in the way") << QStringLiteral("plain/quorvel");
        QTest::newRow("the folder is a file") << QStringLiteral("plain");
    }
    void unusableFolderIsNamed()
    {
        QFETCH(QString, relative);
        QTemporaryDir home;
        QFile plain(home.filePath(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        const QString folder = home.filePath(relative);
        const QString why = launcher::prepareFolder(folder);
        QVERIFY2(why.contains(folder), qPrintable(why));
        QVERIFY(QFileInfo(plain.fileName()).isFile());
    }

    // A failed try is told with its reason and the question comes again; nothing is left.
    void failureIsToldAndAskedAgain_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("withTool");
        QTest::addColumn<QString>("reason");
        // Not even root may create a file in a process's /proc folder.
        QTest::newRow("folder refuses new files") << QStringLiteral("/proc/1") << true << QStringLiteral("quorvel-db: ");
        QTest::newRow("no quorvel-db beside the launcher") << QString() << false << QStringLiteral("找不到 quorvel-db");
    }
    void failureIsToldAndAskedAgain()
    {
        QFETCH(QString, folder);
        QFETCH(bool, withTool);
        QFETCH(QString, reason);
        QTemporaryDir temp, emptyTools;
        if (folder.isEmpty())
            folder = temp.path();
        const QStringList before = entries(folder);

        ScriptedUi ui({Start::Demo, Start::Cancel});
        QVERIFY(!launcher::ensureDatabase(folder, withTool ? realToolsDir() : emptyTools.path(), ui));
        QCOMPARE(ui.asked, 2);
        QCOMPARE(ui.failures.size(), 1);
        const QString& message = ui.failures.first();
        QVERIFY2(message.contains(QDir(folder).filePath(QStringLiteral("pexlyacc.mdb"))), qPrintable(message));
        QVERIFY2(message.contains(reason), qPrintable(message));
        QCOMPARE(entries(folder), before);
    }

    void importThroughTheTool_data()
    {
        QTest::addColumn<bool>("canImport");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("legacyChosen");
        QTest::addColumn<bool>("made");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("movedAside");

        QTest::newRow("quorvel-db without import")
            << false << QString() << true << false << QStringLiteral("沒有匯入功能（import 子命令）") << QString()
            << false;
        QTest::newRow("file dialog cancelled") << true << QStringLiteral("exit 9") << false << false << QString()
                                               << QString() << false;
        QTest::newRow("import refuses the file")
            << true
            << QStringLiteral("echo '正在讀取 t_user' >&2; echo \"quorvel-db: $2 不是 Access 資料庫\" >&2; exit 1")
            << true << false << QStringLiteral("LEGACY 不是 Access 資料庫") << QStringLiteral("正在讀取 t_user") << false;
        QTest::newRow("import fails after writing the file")
            << true
            << QStringLiteral("echo partial > \"$3\"; echo 'quorvel-db: 核對不符：m_money 的金額合計不同' >&2; exit 1")
            << true << false << QStringLiteral("核對不符：m_money 的金額合計不同") << QString() << true;
        QTest::newRow("import succeeds")
            << true << QStringLiteral("cp \"$EMPTY_DB\" \"$3\"; echo \"t_user：讀取 0 筆（$2）\"") << true << true
            << QString() << QStringLiteral("t_user：讀取 0 筆（LEGACY）") << false;
    }
    void importThroughTheTool()
    {
        QFETCH(bool, canImport);
        QFETCH(QString, body);
        QFETCH(bool, legacyChosen);
        QFETCH(bool, made);
        QFETCH(QString, failure);
        QFETCH(QString, output);
        QFETCH(bool, movedAside);
        QTemporaryDir tools, folder, source;
        const QString legacy = source.filePath(QStringLiteral("舊資料 pexlyacc.mdb"));
        const QString emptyDb = source.filePath(QStringLiteral("empty.mdb"));
        dbtool::createEmpty(emptyDb, false);
        writeStandInTool(tools.path(), canImport, body.replace(QLatin1String("$EMPTY_DB"), emptyDb));
        failure.replace(QLatin1String("LEGACY"), legacy);
        output.replace(QLatin1String("LEGACY"), legacy);

        ScriptedUi ui({Start::Import, Start::Cancel}, legacyChosen ? legacy : QString());
        QCOMPARE(launcher::ensureDatabase(folder.path(), tools.path(), ui), made);
        QCOMPARE(ui.legacyAsked, canImport ? 1 : 0);
        QCOMPARE(ui.asked, made ? 1 : 2);
        if (failure.isEmpty()) {
            QCOMPARE(ui.failures, QStringList());
        } else {
            QCOMPARE(ui.failures.size(), 1);
            QVERIFY2(ui.failures.first().contains(failure), qPrintable(ui.failures.first()));
        }
        if (made)
            QCOMPARE(ui.reports, QStringList{output});
        else if (!output.isEmpty())
            QVERIFY2(ui.outputs.contains(output), qPrintable(ui.outputs.join(QLatin1Char('|'))));

        const QStringList left = entries(folder.path());
        QCOMPARE(left.contains(QStringLiteral("pexlyacc.mdb")), made);
        const QStringList aside = left.filter(QRegularExpression(QStringLiteral("^pexlyacc-未完成-\\d{8}-\\d{6}\\.mdb$")));
        QCOMPARE(aside.size(), movedAside ? 1 : 0);
        if (movedAside)
            QVERIFY2(ui.failures.first().contains(aside.first()), qPrintable(ui.failures.first()));
        QCOMPARE(left.size(), made || movedAside ? 1 : 0);
    }

    void questionOffersThreeWaysAndCancel_data()
    {
        QTest::addColumn<QString>("press");
        QTest::addColumn<Start>("answer");
        QTest::newRow("empty") << QStringLiteral("建立空白資料庫") << Start::Empty;
        QTest::newRow("demo") << QStringLiteral("開啟示範資料") << Start::Demo;
        QTest::newRow("import") << QStringLiteral("匯入舊版 Access 資料庫…") << Start::Import;
        QTest::newRow("server") << QStringLiteral("連接公司的資料庫伺服器") << Start::Server;
        QTest::newRow("cancel button") << QStringLiteral("取消") << Start::Cancel;
        QTest::newRow("Esc") << QString() << Start::Cancel;
    }
    void questionOffersThreeWaysAndCancel()
    {
        QFETCH(QString, press);
        QFETCH(Start, answer);
        const QString folder = QStringLiteral("/home/clerk/.local/share/quorvel");
        launcher::StartQuestion question(folder);
        QStringList shown;
        QString prompt;
        QTimer::singleShot(0, &question, [&] {
            QVERIFY(question.isVisible());
            for (QAbstractButton* b : question.findChildren<QAbstractButton*>())
                shown << b->text();
            for (QLabel* l : question.findChildren<QLabel*>())
                prompt += l->text();
            if (press.isEmpty()) {
                QTest::keyClick(&question, Qt::Key_Escape);
                return;
            }
            for (QAbstractButton* b : question.findChildren<QAbstractButton*>()) {
                if (b->text() == press)
                    QTest::mouseClick(b, Qt::LeftButton);
            }
        });
        QCOMPARE(question.ask(), answer);
        QCOMPARE(shown, (QStringList{QStringLiteral("建立空白資料庫"), QStringLiteral("開啟示範資料"),
                                     QStringLiteral("匯入舊版 Access 資料庫…"), QStringLiteral("連接公司的資料庫伺服器"),
                                     QStringLiteral("取消")}));
        QVERIFY2(prompt.contains(folder) && prompt.contains(QLatin1String("pexlyacc.mdb")), qPrintable(prompt));
    }

    // The fourth way: where the server is, a test of the connection that says what is wrong in
    // the clerk's words and asks again, then the link file through quorvel-db link.
    void serverChoiceLinksAfterTestingTheConnection_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("said");
        QTest::newRow("server not answering") << QStringLiteral("/nonexistent-socket-folder") << QString() << QString() << QStringLiteral("沒有回應");
        QTest::newRow("no such database") << QString() << QStringLiteral("nosuchdb") << QString() << QStringLiteral("不存在");
        QTest::newRow("no such user") << QString() << QString() << QStringLiteral("nobody_here") << QStringLiteral("沒有使用者「nobody_here」");
        QTest::newRow("password needed") << QString() << QString() << QString::fromLatin1(testsupport::PgServer::kPasswordRole)
                                         << QStringLiteral("~/.pgpass");
        QTest::newRow("database without the tables") << QString() << QStringLiteral("bare") << QString() << QStringLiteral("quorvel-db: ");
    }
    void serverChoiceLinksAfterTestingTheConnection()
    {
        QFETCH(QString, host);
        QFETCH(QString, database);
        QFETCH(QString, user);
        QFETCH(QString, said);
        if (!m_pg) {
            m_pg = std::make_unique<testsupport::PgServer>();
            QVERIFY2(m_pg->isRunning(), qPrintable(m_pg->error()));
            QVERIFY(m_pg->createDatabase(QStringLiteral("office")) && m_pg->createDatabase(QStringLiteral("bare")));
            QVERIFY2(m_pg->psql(QStringLiteral("office"), data::serverSchemaSql().join(QStringLiteral(";\n"))), qPrintable(m_pg->error()));
        }
        testsupport::PgServer* server = m_pg.get();
        QVERIFY2(server->isRunning(), qPrintable(server->error()));
        const launcher::ServerDetails good{server->socketDir(), QStringLiteral("office"), QStringLiteral("postgres")};
        const launcher::ServerDetails bad{host.isEmpty() ? good.host : host, database.isEmpty() ? good.database : database,
                                          user.isEmpty() ? good.user : user};
        QTemporaryDir folder;
        ScriptedUi ui({Start::Server, Start::Server});
        ui.servers = {bad, good};
        QVERIFY(launcher::ensureDatabase(folder.path(), realToolsDir(), ui));
        QCOMPARE(ui.failures.size(), 1);
        QVERIFY2(ui.failures.first().contains(said), qPrintable(ui.failures.first()));
        // Asked again with what was typed.
        QCOMPARE(ui.serverAsked, (QStringList{QString(), bad.host}));
        QCOMPARE(entries(folder.path()), QStringList{QStringLiteral("pexlyacc.mdb")});
        const auto conninfo = data::readLinkFile(folder.filePath(QStringLiteral("pexlyacc.mdb")));
        QVERIFY(conninfo);
        QCOMPARE(*conninfo, launcher::conninfoOf(good));
    }

    // The dialog starts from what was typed last time and gives back what is typed now, trimmed.
    void serverDialogKeepsWhatWasTyped()
    {
        launcher::ServerDialog dialog({QStringLiteral("office-pc"), QStringLiteral("quorvel"), QStringLiteral("clerk1")});
        QStringList shown;
        QTimer::singleShot(0, &dialog, [&] {
            for (const char* name : {"hostEdit", "databaseEdit", "userEdit"})
                shown << dialog.findChild<QLineEdit*>(QLatin1String(name))->text();
            QLineEdit* user = dialog.findChild<QLineEdit*>(QStringLiteral("userEdit"));
            user->clear();
            QTest::keyClicks(user, QStringLiteral("  clerk2 "));
            QTest::mouseClick(dialog.findChild<QAbstractButton*>(QStringLiteral("connectButton")), Qt::LeftButton);
        });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QCOMPARE(shown, (QStringList{QStringLiteral("office-pc"), QStringLiteral("quorvel"), QStringLiteral("clerk1")}));
        const launcher::ServerDetails typed = dialog.details();
        QCOMPARE(typed.host, QStringLiteral("office-pc"));
        QCOMPARE(typed.user, QStringLiteral("clerk2"));
    }

    void conninfoQuotesWhatNeedsIt_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QStringLiteral("office-pc") << QStringLiteral("quorvel") << QStringLiteral("host=office-pc dbname=quorvel user=clerk");
        QTest::newRow("port") << QStringLiteral("192.168.1.5:5433") << QStringLiteral("quorvel")
                              << QStringLiteral("host=192.168.1.5 port=5433 user=clerk dbname=quorvel");
        QTest::newRow("space and quote") << QStringLiteral("office-pc") << QStringLiteral("公司 o'k") << QStringLiteral("host=office-pc dbname='公司 o\\'k' user=clerk");
    }
    void conninfoQuotesWhatNeedsIt()
    {
        QFETCH(QString, host);
        QFETCH(QString, database);
        QFETCH(QString, expected);
        QStringList got = launcher::conninfoOf({host, database, QStringLiteral("clerk")}).split(u' ');
        QStringList want = expected.split(u' ');
        // libpq reads the keywords in any order.
        if (expected.contains(QLatin1String("'")))
            QCOMPARE(launcher::conninfoOf({host, database, QStringLiteral("clerk")}), expected);
        else {
            got.sort();
            want.sort();
            QCOMPARE(got, want);
        }
    }

    void launcherOptions_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("--version") << QStringLiteral("--version") << 0
                                   << QStringLiteral("quorvel-launcher " QUORVEL_VERSION "\n") << QString();
        QTest::newRow("--help names the data folder") << QStringLiteral("--help") << 0 << QStringLiteral("HOME/quorvel")
                                                      << QString();
        QTest::newRow("unknown option") << QStringLiteral("--choose") << 2 << QString()
                                        << QStringLiteral("quorvel-launcher: 不認得的參數「--choose」");
    }
    void launcherOptions()
    {
        QFETCH(QString, option);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QTemporaryDir home;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(QUORVEL_LAUNCHER), {option});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), exitCode);
        const QString stdoutText = QString::fromUtf8(p.readAllStandardOutput());
        const QString stderrText = QString::fromUtf8(p.readAllStandardError());
        out.replace(QLatin1String("HOME"), home.path());
        if (option == QLatin1String("--help"))
            QVERIFY2(stdoutText.contains(out), qPrintable(stdoutText));
        else
            QCOMPARE(stdoutText, out);
        if (err.isEmpty())
            QCOMPARE(stderrText, QString());
        else
            QVERIFY2(stderrText.startsWith(err) && stderrText.count(QLatin1Char('\n')) == 1, qPrintable(stderrText));
        QCOMPARE(entries(home.path()), QStringList()); // options make no folder
    }

    // The whole launcher from the build folder: the question answered, the database made, and the
    // application started in the data folder; then the real launcher with the database in place.
    void launcherStartsTheApplicationInTheDataFolder()
    {
        QTemporaryDir home;
        const QString folder = QDir(home.path()).filePath(QStringLiteral("quorvel"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
        const QString binDir = QFileInfo(QStringLiteral(QUORVEL_LAUNCHER)).absolutePath();

        struct Step {
            QString program;
            QStringList args;
        };
        const Step steps[] = {
            {QStringLiteral(QUORVEL_ANSWERING_LAUNCHER), {QStringLiteral("demo")}},
            {QStringLiteral(QUORVEL_LAUNCHER), {}},
        };
        for (const Step& step : steps) {
            QProcess p;
            p.setProcessEnvironment(env);
            p.start(step.program, step.args);
            QVERIFY(p.waitForStarted());
            const Started started = whenApplicationRuns(p);
            QVERIFY2(!started.exe.isEmpty(), qPrintable(QString::fromUtf8(p.readAllStandardError())));
            QCOMPARE(started.exe, QDir(binDir).filePath(QStringLiteral("quorvel")));
            QCOMPARE(started.cwd, folder);
            // The shipped application has no way to quit by itself: it must still be up a moment
            // later (it did not fail at start), and then it is ended from outside.
            QVERIFY(!p.waitForFinished(1500));
            p.terminate();
            QVERIFY(p.waitForFinished(60000));
        }
        QCOMPARE(testsupport::scalar(QDir(folder).filePath(QStringLiteral("pexlyacc.mdb")),
                                     QStringLiteral("SELECT COUNT(*) FROM t_user")).toInt(), 12);
    }
};

QTEST_MAIN(TestLauncher)
#include "test_launcher.moc"
