// The built programs as processes. quorvel-hooked, the program with the test hooks, gives the
// exit statuses: QUORVEL_AUTOQUIT_MS stands in for the user, dismissing each box and then
// closing the main window. The shipped quorvel runs under a real X server (Xvfb), driven with
// xdotool and read with xprop: the window captions, which only a real window system shows, and
// that it takes none of those hooks from the environment.
#include "quorvel_version.h"
#include "testsupport.h"
#include "tools/sample/dbmaker.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QElapsedTimer>
#include <QTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// An X server of the test's own on a free display, for as long as the object lives.
class XServer {
public:
    XServer()
    {
        // With -displayfd, Xvfb picks a free display and writes its number once it accepts clients.
        m_xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                              QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                              QStringLiteral("1280x1024x24")});
        QByteArray out;
        const QDeadlineTimer deadline(30000);
        while (!out.contains('\n') && !deadline.hasExpired() && m_xvfb.waitForReadyRead(int(deadline.remainingTime())))
            out += m_xvfb.readAllStandardOutput();
        const QString number = QString::fromLatin1(out).trimmed();
        if (QRegularExpression(QStringLiteral("^\\d+$")).match(number).hasMatch())
            display = QLatin1Char(':') + number;
    }
    ~XServer()
    {
        m_xvfb.terminate();
        m_xvfb.waitForFinished(10000);
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    QString display; // empty when the server did not start

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        return env;
    }
    // Runs one of the X tools against this server; its standard output.
    QString tool(const QString& program, const QStringList& args) const
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(program, args);
        p.waitForFinished(30000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    // The one window of process pid that is on screen, other than `other`; empty when none
    // came within the time.
    QString waitForWindow(qint64 pid, const QString& other) const
    {
        const QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired()) {
            const QStringList shown = tool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                                      QStringLiteral("--pid"), QString::number(pid)})
                                          .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            if (shown.size() == 1 && shown.front() != other)
                return shown.front();
            QTest::qWait(100);
        }
        return {};
    }
    // A text property of a window as xprop shows it, e.g. _NET_WM_NAME.
    QString property(const QString& window, const QString& name) const
    {
        const QString line = tool(QStringLiteral("xprop"), {QStringLiteral("-id"), window, name});
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^\\w+\\(\\w+\\) = \"(.*)\"$")).match(line);
        return m.hasMatch() ? m.captured(1) : QStringLiteral("<%1>").arg(line);
    }

private:
    QProcess m_xvfb;
};

// The environment without any display or platform named: the program sees no window system.
QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    return env;
}

} // namespace

class TestQuorvelProcess : public QObject {
    Q_OBJECT
private slots:
    void exitStatus_data();
    void exitStatus();
    void serverThatNeverAnswers();
    void shippedProgramUnderX();
    void helpAndVersionWithoutDisplay_data();
    void helpAndVersionWithoutDisplay();
    void wrongUseWithoutDisplay_data();
    void wrongUseWithoutDisplay();
    void qtOptionsGoToQt();
    void windowClassAndIcon_data();
    void windowClassAndIcon();
};

void TestQuorvelProcess::exitStatus_data()
{
    QTest::addColumn<bool>("database");
    QTest::addColumn<QString>("failingScreen");
    QTest::addColumn<int>("status");
    QTest::newRow("normal end") << true << QString() << 0;
    // Five error boxes, then the main menu as usual.
    QTest::newRow("database missing") << false << QString() << 0;
    QTest::newRow("error escapes the first screen") << true << "tMain" << 1;
    QTest::newRow("error escapes a later screen") << true << "TDate" << 1;
}

void TestQuorvelProcess::exitStatus()
{
    QFETCH(bool, database);
    QFETCH(QString, failingScreen);
    QFETCH(int, status);
    testsupport::WorkDir dir;
    if (database)
        dbtool::createDemo(dir.dbPath(), true);

    QProcess quorvel;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QUORVEL_AUTOQUIT_MS"), QStringLiteral("200"));
    if (!failingScreen.isEmpty())
        env.insert(QStringLiteral("QUORVEL_TEST_FAIL_CREATE"), failingScreen);
    quorvel.setProcessEnvironment(env);
    quorvel.setWorkingDirectory(dir.path());
    quorvel.start(QStringLiteral(QUORVEL_HOOKED_BIN), QStringList());
    QVERIFY2(quorvel.waitForFinished(120000), "quorvel did not end");
    QCOMPARE(quorvel.exitStatus(), QProcess::NormalExit);
    QCOMPARE(quorvel.exitCode(), status);
    // The program never creates the database file.
    QCOMPARE(QFile::exists(dir.dbPath()), database);
}

// The link file names a server that takes the connection and never answers. The first data set
// waits once, up to the connect timeout (10 s), and its box is declined; the other data sets and
// the start-up backup then wait no more, and the main menu comes with no further wait.
void TestQuorvelProcess::serverThatNeverAnswers()
{
    // Listening and never accepting: the system completes each connection, nobody answers.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(listener >= 0);
    const struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{listener};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    QCOMPARE(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    QCOMPARE(::listen(listener, 64), 0);
    QCOMPARE(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);

    testsupport::WorkDir dir;
    QFile link(dir.dbPath());
    QVERIFY(link.open(QIODevice::WriteOnly));
    link.write(QStringLiteral("Quorvel PostgreSQL link 1\nhost=127.0.0.1 port=%1 dbname=office user=clerk\n")
                   .arg(ntohs(address.sin_port)).toUtf8());
    link.close();

    QProcess quorvel;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QUORVEL_AUTOQUIT_MS"), QStringLiteral("200")); // each box declined, then the menu closed
    quorvel.setProcessEnvironment(env);
    quorvel.setWorkingDirectory(dir.path());
    QElapsedTimer took;
    took.start();
    quorvel.start(QStringLiteral(QUORVEL_HOOKED_BIN), QStringList());
    QVERIFY2(quorvel.waitForFinished(180000), "quorvel did not end");
    QCOMPARE(quorvel.exitStatus(), QProcess::NormalExit);
    QCOMPARE(quorvel.exitCode(), 0);
    // One wait of 10 s and the program's own start and end; a second wait would be 20 s.
    QVERIFY2(took.elapsed() >= 9000 && took.elapsed() < 17000, qPrintable(QString::number(took.elapsed())));
}

// Without a database: the five start-up error boxes, each captioned exactly "Quorvel", then
// the main menu captioned exactly "tMain", not with the application's name appended; "離開"
// ends it with status 0. The hooks' variables are set as well: the shipped program reads no
// environment, so they neither dismiss anything nor fail the start.
void TestQuorvelProcess::shippedProgramUnderX()
{
    for (const char* tool : {"Xvfb", "xdotool", "xprop"})
        QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
    XServer x;
    QVERIFY2(!x.display.isEmpty(), "Xvfb did not start");
    testsupport::WorkDir dir;

    QProcess quorvel;
    QProcessEnvironment env = x.environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QUORVEL_AUTOQUIT_MS"), QStringLiteral("0"));
    env.insert(QStringLiteral("QUORVEL_TEST_FAIL_CREATE"), QStringLiteral("tMain"));
    quorvel.setProcessEnvironment(env);
    quorvel.setWorkingDirectory(dir.path());
    quorvel.start(QStringLiteral(QUORVEL_BIN), QStringList());
    QVERIFY(quorvel.waitForStarted());

    QStringList captions;
    QString window;
    for (int i = 0; i < 10; ++i) {
        window = x.waitForWindow(quorvel.processId(), window);
        QVERIFY2(!window.isEmpty(), qPrintable(QStringLiteral("no window after %1").arg(captions.join(QLatin1String(", ")))));
        const QString caption = x.property(window, QStringLiteral("_NET_WM_NAME"));
        QCOMPARE(x.property(window, QStringLiteral("WM_NAME")), caption);
        captions << caption;
        if (caption != QLatin1String("Quorvel"))
            break;
        // The clerk presses Enter on the box: its OK.
        x.tool(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
        x.tool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    }
    QCOMPARE(captions, QStringList({"Quorvel", "Quorvel", "Quorvel", "Quorvel", "Quorvel", "tMain"}));
    QCOMPARE(quorvel.state(), QProcess::Running);

    // "離開" at its designed place, the middle of (242, 236, 75, 25); without a window manager
    // the window has no frame, so these are the window's own coordinates.
    x.tool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("279"),
                                       QStringLiteral("248"), QStringLiteral("click"), QStringLiteral("1")});
    QVERIFY2(quorvel.waitForFinished(60000), "quorvel did not end");
    QCOMPARE(quorvel.exitStatus(), QProcess::NormalExit);
    QCOMPARE(quorvel.exitCode(), 0);
    QVERIFY(!QFile::exists(dir.dbPath()));
}

void TestQuorvelProcess::helpAndVersionWithoutDisplay_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("says");
    QTest::newRow("--help") << "--help" << QStringLiteral("用法：quorvel [選項]\n");
    QTest::newRow("-h") << "-h" << QStringLiteral("用法：quorvel [選項]\n");
    QTest::newRow("--version") << "--version" << QStringLiteral("quorvel " QUORVEL_VERSION "\n");
}

// Answered on stdout with no window system at all: a GUI started without a display would abort.
void TestQuorvelProcess::helpAndVersionWithoutDisplay()
{
    QFETCH(QString, option);
    QFETCH(QString, says);
    QProcess quorvel;
    quorvel.setProcessEnvironment(withoutDisplay());
    quorvel.start(QStringLiteral(QUORVEL_BIN), {option});
    QVERIFY2(quorvel.waitForFinished(60000), "quorvel did not end");
    const QString out = QString::fromUtf8(quorvel.readAllStandardOutput());
    const QString err = QString::fromUtf8(quorvel.readAllStandardError());
    QCOMPARE(quorvel.exitStatus(), QProcess::NormalExit);
    QVERIFY2(quorvel.exitCode() == 0, qPrintable(err));
    QVERIFY2(err.isEmpty(), qPrintable(err));
    QVERIFY2(out.startsWith(says), qPrintable(out));
    if (option != QLatin1String("--version"))
        QVERIFY(out.contains(QLatin1String("--version")));
}

void TestQuorvelProcess::wrongUseWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("says"); // the first line on stderr; the usage line follows
    QTest::newRow("unknown long option") << QStringList{"--bogus"} << QStringLiteral("quorvel: 不認得的選項「--bogus」");
    QTest::newRow("unknown short option") << QStringList{"-x"} << QStringLiteral("quorvel: 不認得的選項「-x」");
    QTest::newRow("a file name") << QStringList{"pexlyacc.mdb"} << QStringLiteral("quorvel: 不認得的參數「pexlyacc.mdb」");
    // Qt's options are passed over with their values; what follows them is still checked.
    QTest::newRow("after Qt's options") << QStringList{"-style", "fusion", "--reverse", "-stylesheet=a.qss", "--bogus"}
                                        << QStringLiteral("quorvel: 不認得的選項「--bogus」");
    QTest::newRow("a second value after Qt's option") << QStringList{"-platform", "offscreen", "offscreen"}
                                                              << QStringLiteral("quorvel: 不認得的參數「offscreen」");
    QTest::newRow("Qt's option without its value") << QStringList{"-platform"}
                                                    << QStringLiteral("quorvel: 「-platform」後面需要一個值");
}

// Wrong use is answered before any window system is opened, as --help is: without a display the
// GUI would otherwise abort in Qt's English.
void TestQuorvelProcess::wrongUseWithoutDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, says);
    testsupport::WorkDir dir;
    QProcess quorvel;
    quorvel.setProcessEnvironment(withoutDisplay());
    quorvel.setWorkingDirectory(dir.path());
    quorvel.start(QStringLiteral(QUORVEL_BIN), arguments);
    QVERIFY2(quorvel.waitForFinished(60000), "quorvel did not end");
    const QString err = QString::fromUtf8(quorvel.readAllStandardError());
    QCOMPARE(quorvel.exitStatus(), QProcess::NormalExit);
    QVERIFY2(quorvel.exitCode() == 2, qPrintable(err));
    QCOMPARE(err, says + QStringLiteral("\n用法：quorvel [選項]（說明請執行 quorvel --help）\n"));
    QCOMPARE(quorvel.readAllStandardOutput(), QByteArray());
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

// Qt's own options reach Qt: without a display only "--platform offscreen" lets the application
// come up (it then waits on its first box), where refusing or dropping the option would end it.
void TestQuorvelProcess::qtOptionsGoToQt()
{
    testsupport::WorkDir dir;
    QProcess quorvel;
    quorvel.setProcessEnvironment(withoutDisplay());
    quorvel.setWorkingDirectory(dir.path());
    quorvel.start(QStringLiteral(QUORVEL_BIN), {QStringLiteral("--platform"), QStringLiteral("offscreen"),
                                                QStringLiteral("-style"), QStringLiteral("fusion"), QStringLiteral("-reverse")});
    QVERIFY(quorvel.waitForStarted());
    QVERIFY2(!quorvel.waitForFinished(5000),
             qPrintable(QStringLiteral("ended with %1: %2").arg(quorvel.exitCode()).arg(QString::fromUtf8(quorvel.readAllStandardError()))));
    quorvel.kill();
    QVERIFY(quorvel.waitForFinished(30000));
}

void TestQuorvelProcess::windowClassAndIcon_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("database");
    QTest::addColumn<QString>("caption");
    // An empty data folder: the launcher asks how to begin.
    QTest::newRow("launcher's first-run question") << QStringLiteral(QUORVEL_LAUNCHER_BIN) << false << "Quorvel";
    QTest::newRow("application's main window") << QStringLiteral(QUORVEL_BIN) << true << "tMain";
}

// The desktop ties a window to its entry by StartupWMClass, which must be the window's class
// (the second string of WM_CLASS) from the launcher's question to the application's main
// window; each window carries the icon of its own.
void TestQuorvelProcess::windowClassAndIcon()
{
    QFETCH(QString, program);
    QFETCH(bool, database);
    QFETCH(QString, caption);
    QFile entry(QStringLiteral(QUORVEL_DESKTOP_ENTRY));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QRegularExpressionMatch wmClass =
        QRegularExpression(QStringLiteral("^StartupWMClass=(.+)$"), QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(entry.readAll()));
    QVERIFY(wmClass.hasMatch());

    XServer x;
    QVERIFY2(!x.display.isEmpty(), "Xvfb did not start");
    testsupport::WorkDir dir;
    if (database)
        dbtool::createDemo(dir.dbPath(), true);
    QProcess process;
    QProcessEnvironment env = x.environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.path() + QStringLiteral("/data"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir.path());
    process.start(program, QStringList());
    QVERIFY(process.waitForStarted());
    const QString window = x.waitForWindow(process.processId(), QString());
    QVERIFY2(!window.isEmpty(), "no window");
    QCOMPARE(x.property(window, QStringLiteral("_NET_WM_NAME")), caption);

    const QString classLine = x.tool(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("WM_CLASS")});
    const QRegularExpressionMatch names =
        QRegularExpression(QStringLiteral("^WM_CLASS\\(STRING\\) = \"([^\"]*)\", \"([^\"]*)\"$")).match(classLine);
    QVERIFY2(names.hasMatch(), qPrintable(classLine));
    QCOMPARE(names.captured(2), wmClass.captured(1));
    // The icon's first image: its width and height, then its pixels, not all transparent.
    const QString icon = x.tool(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("-notype"),
                                                          QStringLiteral("-f"), QStringLiteral("_NET_WM_ICON"),
                                                          QStringLiteral("32c"), QStringLiteral("_NET_WM_ICON")});
    const QRegularExpressionMatch image =
        QRegularExpression(QStringLiteral("^_NET_WM_ICON = (\\d+), (\\d+), (.*)$")).match(icon);
    QVERIFY2(image.hasMatch(), qPrintable(icon.left(200)));
    const int width = image.captured(1).toInt();
    QVERIFY2(width >= 16 && width == image.captured(2).toInt(), qPrintable(icon.left(200)));
    const QStringList pixels = image.captured(3).split(QStringLiteral(", ")).mid(0, width * width);
    QCOMPARE(pixels.size(), width * width);
    QVERIFY(std::any_of(pixels.begin(), pixels.end(), [](const QString& argb) { return argb.toUInt() >> 24 != 0; }));

    process.terminate();
    QVERIFY(process.waitForFinished(30000));
}

QTEST_MAIN(TestQuorvelProcess)
#include "test_quorvel_process.moc"
