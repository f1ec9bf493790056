#include "tools/launcher/firstrun.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace launcher {

namespace {

const char* const kTool = "quorvel-db";

QString toolPath(const QString& toolsDir)
{
    return QDir(toolsDir).filePath(QLatin1String(kTool));
}

// Hands out the complete lines of a stream as they arrive; a progress line ended by a carriage
// return counts as a line too.
class LineSplitter {
public:
    explicit LineSplitter(const std::function<void(const QString&)>& onLine) : m_onLine(onLine) {}
    void feed(const QString& text)
    {
        m_pending += text;
        static const QRegularExpression end(QStringLiteral("[\r\n]"));
        qsizetype at;
        while ((at = m_pending.indexOf(end)) >= 0) {
            const QString line = m_pending.left(at).trimmed();
            m_pending.remove(0, at + 1);
            if (!line.isEmpty() && m_onLine)
                m_onLine(line);
        }
    }

private:
    std::function<void(const QString&)> m_onLine;
    QString m_pending;
};

} // namespace

QString dataFolder()
{
    // GenericDataLocation is $XDG_DATA_HOME, or ~/.local/share when that is unset or not absolute.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("quorvel"));
}

QString ToolRun::failure() const
{
    if (!started)
        return err;
    if (crashed)
        return QStringLiteral("quorvel-db 意外中止。");
    const QStringList lines = err.split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts);
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        if (!it->trimmed().isEmpty())
            return it->trimmed();
    }
    return QStringLiteral("quorvel-db 結束時的狀態碼是 %1，沒有說明原因。").arg(exitCode);
}

ToolRun runDbTool(const QString& toolsDir, const QStringList& args,
                  const std::function<void(const QString&)>& onLine)
{
    ToolRun run;
    const QString program = toolPath(toolsDir);
    if (!QFileInfo(program).isExecutable()) {
        run.err = QStringLiteral("找不到 quorvel-db：%1 不存在或不能執行。").arg(program);
        return run;
    }

    QProcess process;
    process.setProgram(program);
    process.setArguments(args);
    LineSplitter outLines(onLine);
    LineSplitter errLines(onLine);
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [&] {
        const QString text = QString::fromLocal8Bit(process.readAllStandardOutput());
        run.out += text;
        outLines.feed(text);
    });
    QObject::connect(&process, &QProcess::readyReadStandardError, [&] {
        const QString text = QString::fromLocal8Bit(process.readAllStandardError());
        run.err += text;
        errLines.feed(text);
    });
    // An event loop, not a blocking wait, so a progress window stays painted during a long import.
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            loop.quit();
    });
    process.start();
    if (!process.waitForStarted()) {
        run.err = QStringLiteral("無法執行 %1：%2").arg(program, process.errorString());
        return run;
    }
    run.started = true;
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    run.crashed = process.exitStatus() == QProcess::CrashExit;
    run.exitCode = process.exitCode();
    return run;
}

bool toolCanImport(const QString& toolsDir)
{
    const ToolRun help = runDbTool(toolsDir, {QStringLiteral("--help")});
    static const QRegularExpression importLine(QStringLiteral("^\\s+import\\b"),
                                               QRegularExpression::MultilineOption);
    return help.ok() && importLine.match(help.out).hasMatch();
}

QString prepareFolder(const QString& folder)
{
    const QFileInfo info(folder);
    if (info.isDir())
        return {};
    if (info.exists() || info.isSymLink())
        return QStringLiteral("資料夾 %1 無法使用：同名的檔案已經存在。").arg(folder);
    if (!QDir().mkpath(folder))
        return QStringLiteral("無法建立資料夾 %1（上層資料夾不存在或沒有寫入權限）。").arg(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return {};
}

namespace {

// The fourth way: the server's form until the server answered, holds the tables and the link
// file is written (true), or the form is cancelled (false, back to the question). Each failure
// is told and the form comes back with what was typed.
bool linkServer(const QString& database, const QString& toolsDir, FirstRunUi& ui, ServerDetails& server)
{
    for (;;) {
        if (!ui.serverDetails(server))
            return false;
        if (const QString wrong = checkServerDetails(server); !wrong.isEmpty()) {
            ui.failed(wrong);
            continue;
        }
        const QString conninfo = conninfoOf(server);
        ServerCheck check(conninfo);
        const QString port = server.port.trimmed();
        ui.waiting(QStringLiteral("正在連線到伺服器 %1%2…\n最多等候 %3 秒；不想等可以按「取消」。")
                       .arg(server.host.trimmed(), port.isEmpty() ? QString() : QStringLiteral("（埠號 %1）").arg(port))
                       .arg(kServerWait.count() / 1000),
                   [&check] { check.cancel(); });
        const ServerCheck::Outcome outcome = check.run();
        ui.doneWorking();
        if (outcome == ServerCheck::Outcome::Cancelled)
            continue;
        if (outcome == ServerCheck::Outcome::Refused) {
            ui.failed(QStringLiteral("無法連接資料庫伺服器。\n%1").arg(check.message()));
            continue;
        }
        // The user may have put a database into the folder meanwhile; link never replaces one.
        if (QFileInfo::exists(database))
            return true;
        ui.working(QStringLiteral("正在連接伺服器上的資料庫 %1…").arg(server.database.trimmed()));
        const ToolRun run = runDbTool(toolsDir, {QStringLiteral("link"), database, conninfo},
                                      [&ui](const QString& line) { ui.toolOutput(line); });
        ui.doneWorking();
        if (!run.ok()) {
            ui.failed(QStringLiteral("無法寫入連到伺服器的連結檔 %1。\n%2").arg(database, run.failure()));
            continue;
        }
        if (QFileInfo::exists(database))
            return true;
        ui.failed(QStringLiteral("quorvel-db 回報成功，但 %1 並不存在。").arg(database));
    }
}

} // namespace

bool ensureDatabase(const QString& folder, const QString& toolsDir, FirstRunUi& ui)
{
    const QString database = QDir(folder).filePath(QLatin1String(kDatabaseName));
    ServerDetails server = defaultServerDetails();
    for (;;) {
        if (QFileInfo::exists(database))
            return true;

        const Start start = ui.choose(folder);
        QStringList args;
        QString what;
        switch (start) {
        case Start::Cancel:
            return false;
        case Start::Empty:
            args = {QStringLiteral("create"), database};
            what = QStringLiteral("正在建立空白資料庫…");
            break;
        case Start::Demo:
            args = {QStringLiteral("demo"), database};
            what = QStringLiteral("正在建立示範資料庫…");
            break;
        case Start::Import: {
            if (!toolCanImport(toolsDir)) {
                ui.failed(QStringLiteral("無法匯入舊版 Access 資料庫：%1 沒有匯入功能（import 子命令），"
                                         "需要較新版的 Quorvel。請改選其他開始方式。")
                              .arg(toolPath(toolsDir)));
                continue;
            }
            const QString legacy = ui.legacyFile();
            if (legacy.isEmpty())
                continue;
            args = {QStringLiteral("import"), legacy, database};
            what = QStringLiteral("正在匯入 %1…").arg(QFileInfo(legacy).fileName());
            break;
        }
        case Start::Server:
            linkServer(database, toolsDir, ui, server);
            continue;
        }

        // The user may have put a database into the folder while the question was open.
        if (QFileInfo::exists(database))
            return true;
        ui.working(what);
        const ToolRun run = runDbTool(toolsDir, args, [&ui](const QString& line) { ui.toolOutput(line); });
        ui.doneWorking();
        if (!run.ok()) {
            QString message = QStringLiteral("無法建立資料庫 %1。\n%2").arg(database, run.failure());
            // A file the tool left although it failed is not to be trusted, and the application
            // would open it on the next start without a word; it is moved aside, never deleted.
            if (QFileInfo::exists(database)) {
                const QString aside = QDir(folder).filePath(
                    QStringLiteral("pexlyacc-未完成-%1.mdb")
                        .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
                if (QFile::rename(database, aside))
                    message += QStringLiteral("\n未完成的檔案已改名為 %1，不會被開啟。").arg(aside);
                else
                    message += QStringLiteral("\n請先刪除或移走未完成的 %1，再開始。").arg(database);
            }
            ui.failed(message);
            if (QFileInfo::exists(database))
                return false;
            continue;
        }
        if (!QFileInfo::exists(database)) {
            ui.failed(QStringLiteral("quorvel-db 回報成功，但 %1 並不存在。").arg(database));
            continue;
        }
        if (start == Start::Import)
            ui.imported(run.out.trimmed());
    }
}

} // namespace launcher
