// The launcher: the first-run question, each way to begin with the real quorvel-db, what it tells
// on failure, and the launcher program starting the application in the user's data folder.
#include "data/server/serverschema.h"
#include "data/store/storelink.h"
#include "data/store/tables.h"
#include "pgserver.h"
#include "quorvel_version.h"
#include "testsupport.h"
#include "tools/launcher/firstrun.h"
#include "tools/launcher/question.h"
#include "tools/sample/dbmaker.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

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
        formsShown << details;
        if (servers.isEmpty())
            return false;
        details = servers.takeFirst();
        return true;
    }
    void working(const QString& what) override { workings << what; }
    void toolOutput(const QString& line) override { outputs << line; }
    void waiting(const QString& what, const std::function<void()>&) override { workings << what; }
    void doneWorking() override {}
    void failed(const QString& message) override { failures << message; }
    void imported(const QString& report) override { reports << report; }

    int asked = 0;
    int legacyAsked = 0;
    QString askedFolder;
    QStringList workings, outputs, failures, reports;
    QList<launcher::ServerDetails> servers;   // answers of the server dialog, in turn
    QStringList serverAsked;                  // the host each time the dialog was shown
    QList<launcher::ServerDetails> formsShown; // what the dialog started with, each time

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

// The login name as the system tells it, the server form's user until the clerk types another.
QString loginName()
{
    QProcess id;
    id.start(QStringLiteral("id"), {QStringLiteral("-un")});
    id.waitForFinished();
    return QString::fromLocal8Bit(id.readAllStandardOutput()).trimmed();
}

// Points libpq (in this process and the quorvel-db it runs) at a password file of the test's
// own, or at none, for the life of the object.
class PasswordFile {
public:
    explicit PasswordFile(const QString& path) : m_before(qgetenv("PGPASSFILE")), m_had(qEnvironmentVariableIsSet("PGPASSFILE"))
    {
        qputenv("PGPASSFILE", QFile::encodeName(path));
    }
    ~PasswordFile()
    {
        if (m_had)
            qputenv("PGPASSFILE", m_before);
        else
            qunsetenv("PGPASSFILE");
    }

private:
    QByteArray m_before;
    bool m_had;
};

// A server that takes connections and never says a word: a socket listening on the loopback, its
// connections left in the kernel's queue, never read.
class SilentServer {
public:
    SilentServer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(m_fd, 16) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~SilentServer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    int port() const { return m_port; } // 0 when it could not listen

private:
    int m_fd = -1;
    int m_port = 0;
};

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

    // Starts the test's own server (once), with a database holding the tables and a bare one.
    testsupport::PgServer* server()
    {
        if (!m_pg) {
            m_pg = std::make_unique<testsupport::PgServer>();
            if (m_pg->isRunning() && m_pg->createDatabase(QStringLiteral("office")) && m_pg->createDatabase(QStringLiteral("bare")))
                m_pg->psql(QStringLiteral("office"), data::serverSchemaSql().join(QStringLiteral(";\n")));
        }
        return m_pg.get();
    }

    // The fourth way: where the server is, a test of the connection that says what is wrong in
    // the clerk's words, naming the server with its port, and shows the form again with what was
    // typed; then the link file through quorvel-db link.
    void serverChoiceLinksAfterTestingTheConnection_data()
    {
        QTest::addColumn<QString>("host"); // SOCK: the test server's socket folder
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QStringList>("said");
        QTest::addColumn<QString>("notSaid");
        const QString sock = QStringLiteral("「SOCK（埠號 5432）」");
        const QString office = QStringLiteral("「SOCK（埠號 5432）/office」");
        QTest::newRow("no server at the socket folder")
            << QStringLiteral("/nonexistent-socket-folder") << QString() << QString() << QString()
            << QStringList{QStringLiteral("「/nonexistent-socket-folder（埠號 5432）/office」沒有回應")} << QString();
        QTest::newRow("the socket folder with another port")
            << QString() << QStringLiteral("5433") << QString() << QString()
            << QStringList{QStringLiteral("「SOCK（埠號 5433）/office」沒有回應")} << QString();
        QTest::newRow("no such database: the server answered")
            << QString() << QString() << QStringLiteral("nosuchdb") << QString()
            << QStringList{sock + QStringLiteral("有回應，但上面沒有名為「nosuchdb」的資料庫")} << QStringLiteral("沒有回應");
        QTest::newRow("no such user") << QString() << QString() << QString() << QStringLiteral("nobody_here")
                                      << QStringList{office + QStringLiteral("上沒有使用者「nobody_here」")} << QString();
        QTest::newRow("password needed, no password file")
            << QString() << QString() << QString() << QString::fromLatin1(testsupport::PgServer::kPasswordRole)
            << QStringList{office + QStringLiteral("要求使用者「clerk_pw」的密碼"), QStringLiteral("沒有密碼檔")} << QString();
        QTest::newRow("database not set up: who sets it up")
            << QString() << QString() << QStringLiteral("bare") << QString()
            << QStringList{sock + QStringLiteral("上的資料庫「bare」還沒有設定好"), QStringLiteral("t_user、m_money"),
                           QStringLiteral("管理員"), QStringLiteral("quorvel-db create --server")}
            << QStringLiteral("無法建立資料庫");
        QTest::newRow("port typed twice, differently")
            << QStringLiteral("office-pc:5433") << QStringLiteral("5434") << QString() << QString()
            << QStringList{QStringLiteral("請只留一個")} << QString();
        QTest::newRow("user left blank") << QString() << QString() << QString() << QStringLiteral(" ")
                                         << QStringList{QStringLiteral("請填寫使用者")} << QString();
    }
    void serverChoiceLinksAfterTestingTheConnection()
    {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, database);
        QFETCH(QString, user);
        QFETCH(QStringList, said);
        QFETCH(QString, notSaid);
        testsupport::PgServer* pg = server();
        QVERIFY2(pg->isRunning(), qPrintable(pg->error()));
        QTemporaryDir folder, home;
        const PasswordFile none(home.filePath(QStringLiteral("no-pgpass")));
        const launcher::ServerDetails good{pg->socketDir(), QStringLiteral("office"), QStringLiteral("postgres"), QString()};
        const launcher::ServerDetails bad{host.isEmpty() ? good.host : host, database.isEmpty() ? good.database : database,
                                          user.isEmpty() ? good.user : user, port};
        ScriptedUi ui({Start::Server});
        ui.servers = {bad, good};
        QVERIFY(launcher::ensureDatabase(folder.path(), realToolsDir(), ui));
        QCOMPARE(ui.failures.size(), 1);
        const QString& message = ui.failures.first();
        for (QString text : said)
            QVERIFY2(message.contains(text.replace(QLatin1String("SOCK"), pg->socketDir())), qPrintable(message));
        if (!notSaid.isEmpty())
            QVERIFY2(!message.contains(notSaid), qPrintable(message));
        // The form came back with what was typed; the question was not asked again.
        QCOMPARE(ui.asked, 1);
        QCOMPARE(ui.serverAsked, (QStringList{QString(), bad.host}));
        QCOMPARE(ui.formsShown.last().port, bad.port);
        QCOMPARE(ui.formsShown.last().user, bad.user);
        // The first form: the user is the login name, the database the one the README creates.
        QCOMPARE(ui.formsShown.first().user, loginName());
        QCOMPARE(ui.formsShown.first().database, QStringLiteral("quorvel"));
        QCOMPARE(entries(folder.path()), QStringList{QStringLiteral("pexlyacc.mdb")});
        const auto conninfo = data::readLinkFile(folder.filePath(QStringLiteral("pexlyacc.mdb")));
        QVERIFY(conninfo);
        QCOMPARE(*conninfo, launcher::conninfoOf(good));
    }

    // libpq takes a password from the file only when no one else may read it: the same file is
    // used at 0600 and ignored, and said to be, at 0644.
    void passwordFileIsReadOrSaidWhyNot_data()
    {
        QTest::addColumn<QString>("line"); // empty: no file
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("said"); // empty: connected
        const QString right = QStringLiteral("*:*:office:clerk_pw:") + QLatin1String(testsupport::PgServer::kPassword);
        QTest::newRow("0600 with the right password") << right << 0600 << QString();
        QTest::newRow("0644: ignored by libpq, said so") << right << 0644 << QStringLiteral("的權限是 0644，別人也讀得到");
        QTest::newRow("0640: ignored by libpq, said so") << right << 0640 << QStringLiteral("chmod 600");
        QTest::newRow("0600 without a line for this database")
            << QStringLiteral("*:*:payroll:clerk_pw:x") << 0600 << QStringLiteral("裡沒有這台伺服器、資料庫與使用者的一行");
        QTest::newRow("0600 with a wrong password")
            << QStringLiteral("*:*:office:clerk_pw:wrong") << 0600 << QStringLiteral("不接受使用者「clerk_pw」的密碼");
        QTest::newRow("no file") << QString() << 0600 << QStringLiteral("沒有密碼檔");
    }
    void passwordFileIsReadOrSaidWhyNot()
    {
        QFETCH(QString, line);
        QFETCH(int, mode);
        QFETCH(QString, said);
        testsupport::PgServer* pg = server();
        QVERIFY2(pg->isRunning(), qPrintable(pg->error()));
        QTemporaryDir home;
        const QString file = home.filePath(QStringLiteral("pgpass"));
        if (!line.isEmpty()) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(line.toUtf8() + '\n');
            f.close();
            QVERIFY(::chmod(QFile::encodeName(file).constData(), mode_t(mode)) == 0);
        }
        const PasswordFile passwords(file);
        launcher::ServerCheck check(launcher::conninfoOf(
            {pg->socketDir(), QStringLiteral("office"), QString::fromLatin1(testsupport::PgServer::kPasswordRole), QString()}));
        const launcher::ServerCheck::Outcome outcome = check.run();
        if (said.isEmpty()) {
            QVERIFY2(outcome == launcher::ServerCheck::Outcome::Ready, qPrintable(check.message()));
            return;
        }
        QVERIFY(outcome == launcher::ServerCheck::Outcome::Refused);
        QVERIFY2(check.message().contains(said), qPrintable(check.message()));
        QVERIFY2(check.message().contains(file), qPrintable(check.message()));
    }

    // A server that takes the connection and never answers: the waiting window is up and drawn
    // while the launcher waits (its event loop runs), 取消 ends the wait at once, and without it
    // the wait ends after 10 s with the server named. Either way the form comes back.
    void serverThatNeverAnswers_data()
    {
        QTest::addColumn<bool>("pressCancel");
        QTest::newRow("waits 10 s, then says so") << false;
        QTest::newRow("取消 ends the wait") << true;
    }
    void serverThatNeverAnswers()
    {
        QFETCH(bool, pressCancel);
        const SilentServer silent;
        QVERIFY(silent.port() > 0);
        QTemporaryDir folder;

        // The launcher's own waiting window; the answers of the other questions from a script.
        struct WindowUi : ScriptedUi {
            using ScriptedUi::ScriptedUi;
            void waiting(const QString& what, const std::function<void()>& cancel) override
            {
                workings << what;
                window.waiting(what, cancel);
            }
            void doneWorking() override { window.doneWorking(); }
            launcher::DialogUi window;
        } ui({Start::Server});
        const launcher::ServerDetails silentServer{QStringLiteral("127.0.0.1"), QStringLiteral("quorvel"),
                                                   QStringLiteral("clerk"), QString::number(silent.port())};
        ui.servers = {silentServer};

        QString shown;
        bool cancelOffered = false;
        QElapsedTimer timer;
        QTimer look;
        look.setSingleShot(true);
        QObject::connect(&look, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* progress = qobject_cast<QProgressDialog*>(w);
                if (!progress || !progress->isVisible())
                    continue;
                shown = progress->labelText();
                for (QPushButton* b : progress->findChildren<QPushButton*>()) {
                    if (b->text() == QStringLiteral("取消") && b->isVisible()) {
                        cancelOffered = true;
                        if (pressCancel)
                            QTest::mouseClick(b, Qt::LeftButton);
                    }
                }
            }
        });
        look.start(1000);
        timer.start();
        QVERIFY(!launcher::ensureDatabase(folder.path(), realToolsDir(), ui));
        const qint64 waited = timer.elapsed();
        QVERIFY2(shown.startsWith(QStringLiteral("正在連線到伺服器 127.0.0.1")), qPrintable(shown));
        QVERIFY(cancelOffered);
        QCOMPARE(ui.serverAsked, (QStringList{QString(), silentServer.host})); // the form came back
        QCOMPARE(ui.asked, 2); // its 取消 then went back to the question
        QCOMPARE(entries(folder.path()), QStringList());
        if (pressCancel) {
            QCOMPARE(ui.failures, QStringList());
            QVERIFY2(waited < 5000, qPrintable(QString::number(waited)));
        } else {
            QCOMPARE(ui.failures.size(), 1);
            const QString want = QStringLiteral("「127.0.0.1:%1/quorvel」在 10 秒內沒有回應").arg(silent.port());
            QVERIFY2(ui.failures.first().contains(want), qPrintable(ui.failures.first()));
            // The README's 10 s, not that plus a second try.
            QVERIFY2(waited >= 9500 && waited < 15000, qPrintable(QString::number(waited)));
        }
    }

    // Each of the four ways and 取消 shows when it has the keyboard focus: the window looks
    // different at each stop of the Tab key.
    void keyboardFocusIsSeen()
    {
        launcher::StartQuestion question(QStringLiteral("/home/clerk/.local/share/quorvel"));
        question.show();
        question.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&question));
        QStringList focused;
        QList<QImage> shots;
        for (int stop = 0; stop < 5; ++stop) {
            QWidget* now = QApplication::focusWidget();
            QVERIFY(now);
            focused << now->objectName();
            shots << question.grab().toImage();
            QTest::keyClick(now, Qt::Key_Tab);
        }
        QCOMPARE(focused, (QStringList{QStringLiteral("emptyButton"), QStringLiteral("demoButton"), QStringLiteral("importButton"),
                                       QStringLiteral("serverButton"), QStringLiteral("cancelButton")}));
        for (int i = 0; i < shots.size(); ++i)
            for (int j = i + 1; j < shots.size(); ++j)
                QVERIFY2(shots[i] != shots[j], qPrintable(QStringLiteral("%1 and %2 look the same").arg(focused[i], focused[j])));
    }

    // The dialog starts from what was typed last time and gives back what is typed now, trimmed.
    void serverDialogKeepsWhatWasTyped()
    {
        launcher::ServerDialog dialog({QStringLiteral("office-pc"), QStringLiteral("quorvel"), QStringLiteral("clerk1"),
                                       QStringLiteral("5433")});
        QStringList shown;
        QTimer::singleShot(0, &dialog, [&] {
            for (const char* name : {"hostEdit", "portEdit", "databaseEdit", "userEdit"})
                shown << dialog.findChild<QLineEdit*>(QLatin1String(name))->text();
            QLineEdit* user = dialog.findChild<QLineEdit*>(QStringLiteral("userEdit"));
            user->clear();
            QTest::keyClicks(user, QStringLiteral("  clerk2 "));
            QTest::mouseClick(dialog.findChild<QAbstractButton*>(QStringLiteral("connectButton")), Qt::LeftButton);
        });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QCOMPARE(shown, (QStringList{QStringLiteral("office-pc"), QStringLiteral("5433"), QStringLiteral("quorvel"),
                                     QStringLiteral("clerk1")}));
        const launcher::ServerDetails typed = dialog.details();
        QCOMPARE(typed.host, QStringLiteral("office-pc"));
        QCOMPARE(typed.port, QStringLiteral("5433"));
        QCOMPARE(typed.user, QStringLiteral("clerk2"));
    }

    void conninfoQuotesWhatNeedsIt_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QStringLiteral("office-pc") << QString() << QStringLiteral("quorvel") << QStringLiteral("host=office-pc dbname=quorvel user=clerk");
        QTest::newRow("port") << QStringLiteral("192.168.1.5:5433") << QString() << QStringLiteral("quorvel")
                              << QStringLiteral("host=192.168.1.5 port=5433 user=clerk dbname=quorvel");
        QTest::newRow("port in its own field") << QStringLiteral("office-pc") << QStringLiteral("5433") << QStringLiteral("quorvel")
                                               << QStringLiteral("host=office-pc port=5433 dbname=quorvel user=clerk");
        QTest::newRow("socket folder with a port") << QStringLiteral("/run/postgresql") << QStringLiteral(" 5433 ") << QStringLiteral("quorvel")
                                                   << QStringLiteral("host=/run/postgresql port=5433 dbname=quorvel user=clerk");
        QTest::newRow("the same port in both fields") << QStringLiteral("office-pc:5433") << QStringLiteral("5433") << QStringLiteral("quorvel")
                                                      << QStringLiteral("host=office-pc port=5433 dbname=quorvel user=clerk");
        QTest::newRow("IPv6 address with a port") << QStringLiteral("[fe80::1]:5433") << QString() << QStringLiteral("quorvel")
                                                  << QStringLiteral("host=fe80::1 port=5433 dbname=quorvel user=clerk");
        QTest::newRow("IPv6 address") << QStringLiteral("fe80::1") << QString() << QStringLiteral("quorvel")
                                      << QStringLiteral("host=fe80::1 dbname=quorvel user=clerk");
        QTest::newRow("space and quote") << QStringLiteral("office-pc") << QString() << QStringLiteral("公司 o'k") << QStringLiteral("host=office-pc dbname='公司 o\\'k' user=clerk");
        // What the form refuses before any connection, said in the clerk's words.
        QTest::newRow("port not a number") << QStringLiteral("office-pc") << QStringLiteral("54x") << QStringLiteral("quorvel")
                                           << QStringLiteral("!埠號「54x」不是 1 到 65535 之間的數字");
        QTest::newRow("port out of range") << QStringLiteral("office-pc:70000") << QString() << QStringLiteral("quorvel")
                                           << QStringLiteral("!埠號「70000」不是 1 到 65535 之間的數字");
        QTest::newRow("two ports") << QStringLiteral("office-pc:5433") << QStringLiteral("5434") << QStringLiteral("quorvel")
                                   << QStringLiteral("!請只留一個");
        QTest::newRow("blank server and database") << QStringLiteral(" ") << QString() << QString()
                                                   << QStringLiteral("!請填寫伺服器、資料庫。");
    }
    void conninfoQuotesWhatNeedsIt()
    {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, database);
        QFETCH(QString, expected);
        const launcher::ServerDetails details{host, database, QStringLiteral("clerk"), port};
        const QString problem = launcher::checkServerDetails(details);
        if (expected.startsWith(u'!')) {
            QVERIFY2(problem.contains(expected.mid(1)), qPrintable(problem));
            return;
        }
        QCOMPARE(problem, QString());
        QStringList got = launcher::conninfoOf(details).split(u' ');
        QStringList want = expected.split(u' ');
        // libpq reads the keywords in any order.
        if (expected.contains(QLatin1String("'")))
            QCOMPARE(launcher::conninfoOf(details), expected);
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
        QTest::newRow("--help names the server choice") << QStringLiteral("--help") << 0
                                                        << QStringLiteral("連接公司的資料庫伺服器") << QString();
        QTest::newRow("--help names the link file and ~/.pgpass")
            << QStringLiteral("--help") << 0 << QStringLiteral("quorvel-db link 寫入連到伺服器的連結檔 pexlyacc.mdb；\n")
            << QString();
        QTest::newRow("--help: the password in ~/.pgpass") << QStringLiteral("--help") << 0
                                                           << QStringLiteral("密碼寫在 ~/.pgpass") << QString();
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
