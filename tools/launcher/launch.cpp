#include "tools/launcher/launch.h"

#include "quorvel_version.h"
#include "windowicon.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace launcher {

namespace {

const char* const kUsage =
    "用法：quorvel-launcher [選項]\n"
    "\n"
    "在使用者的資料夾啟動 Quorvel 薪資管理系統：\n"
    "  %1\n"
    "（$XDG_DATA_HOME/quorvel，未設定時為 ~/.local/share/quorvel）。\n"
    "資料夾裡還沒有資料庫（pexlyacc.mdb）時，先詢問要怎麼開始，再用同一資料夾的\n"
    "quorvel-db 建立它：\n"
    "  建立空白資料庫              quorvel-db create\n"
    "  開啟示範資料                quorvel-db demo\n"
    "  匯入舊版 Access 資料庫…     quorvel-db import\n"
    "  連接公司的資料庫伺服器      詢問伺服器、埠號、資料庫與使用者，先試著連線（最多等 10 秒），\n"
    "                              再用 quorvel-db link 寫入連到伺服器的連結檔 pexlyacc.mdb；\n"
    "                              密碼寫在 ~/.pgpass（權限 0600），不寫進連結檔。\n"
    "\n"
    "選項：\n"
    "  -h, --help       顯示這段說明\n"
    "  --version        顯示版本\n";

// The folder of this executable, where the other programs of the installation are.
QString ownFolder()
{
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
}

// Makes folder the working folder and replaces this process with the application. Returns
// only on failure, with the reason.
QString startApplication(const QString& binDir, const QString& folder)
{
    const QString program = QDir(binDir).filePath(QStringLiteral("quorvel"));
    if (::chdir(QFile::encodeName(folder).constData()) != 0)
        return QStringLiteral("無法進入資料夾 %1：%2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    QByteArray path = QFile::encodeName(program);
    char* const args[] = {path.data(), nullptr};
    ::execv(path.constData(), args);
    return QStringLiteral("無法啟動 %1：%2").arg(program, QString::fromLocal8Bit(std::strerror(errno)));
}

class LauncherApplication : public QApplication {
public:
    LauncherApplication(int& argc, char** argv)
        : QApplication(argc, argv)
    {
        // The application's name: it is the windows' class, which the desktop entry's
        // StartupWMClass names for the question and the application alike.
        setApplicationName(QStringLiteral("quorvel"));
        setApplicationDisplayName(QStringLiteral("Quorvel"));
        setWindowIcon(quorvel::windowIcon());
        // Qt's own buttons and the file dialog speak the users' language too.
        if (m_translator.load(QStringLiteral("qtbase_zh_TW"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            installTranslator(&m_translator);
    }

private:
    QTranslator m_translator;
};

} // namespace

int run(int argc, char** argv, const UiFactory& makeUi)
{
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            std::fputs(qPrintable(QString::fromUtf8(kUsage).arg(dataFolder())), stdout);
            return 0;
        }
        if (arg == QLatin1String("--version")) {
            std::printf("quorvel-launcher %s\n", QUORVEL_VERSION);
            return 0;
        }
    }
    if (argc > 1) {
        std::fprintf(stderr, "quorvel-launcher: 不認得的參數「%s」；請執行 quorvel-launcher --help\n", argv[1]);
        return 2;
    }

    const QString binDir = ownFolder();
    const QString folder = dataFolder();
    // With a database in place nothing graphical starts here: the application comes up at once.
    if (!QFileInfo::exists(QDir(folder).filePath(QLatin1String(kDatabaseName)))) {
        LauncherApplication app(argc, argv);
        const std::unique_ptr<FirstRunUi> ui = makeUi();
        if (const QString why = prepareFolder(folder); !why.isEmpty()) {
            ui->failed(why);
            return 1;
        }
        if (!ensureDatabase(folder, binDir, *ui))
            return 0;
    }

    const QString why = startApplication(binDir, folder);
    std::fprintf(stderr, "quorvel-launcher: %s\n", qPrintable(why));
    LauncherApplication app(argc, argv);
    makeUi()->failed(why);
    return 1;
}

} // namespace launcher
