#include "tools/pages/pageprogram.h"

#include "data/files/publishfile.h"
#include "data/values/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <stdexcept>

namespace pageprogram {

void usageError(const QString& message)
{
    throw std::invalid_argument(message.toStdString());
}

void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QStringList parseOptions(const char* program, const QStringList& args, std::initializer_list<Option> options)
{
    QStringList positional;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const Option* found = nullptr;
        for (const Option& o : options)
            if (a == QLatin1String(o.name))
                found = &o;
        if (found && found->flag) {
            *found->flag = true;
        } else if (found) {
            if (!found->value->isNull())
                usageError(QStringLiteral("%1 只能給一次").arg(a));
            if (i + 1 >= args.size() || args[i + 1].isEmpty())
                usageError(QStringLiteral("%1 後面需要一個值；請執行 %2 --help").arg(a, QLatin1String(program)));
            *found->value = args[++i];
        } else if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            usageError(QStringLiteral("不認得的選項「%1」；請執行 %2 --help").arg(a, QLatin1String(program)));
        } else {
            positional << a;
        }
    }
    return positional;
}

QString connectionFor(const QString& database)
{
    const QFileInfo db(database);
    if (!db.exists())
        fail(QStringLiteral("找不到資料庫檔案「%1」").arg(shown(database)));
    if (db.isDir())
        fail(QStringLiteral("「%1」是資料夾，不是資料庫檔案").arg(shown(database)));
    const QString path = db.absoluteFilePath();
    if (path.contains(QLatin1Char(';')))
        fail(QStringLiteral("資料庫檔案的路徑不能含有分號：「%1」").arg(shown(path)));
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;Persist Security Info=False").arg(path);
}

namespace {

// A file as the file system knows it: an existing one by device and inode, so that every path
// to it is the same; one still to be made by its folder's real path and its name.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    QString path;

    bool operator==(const FileIdentity& other) const
    {
        if (exists && other.exists)
            return device == other.device && inode == other.inode;
        return !path.isEmpty() && path == other.path;
    }
};

FileIdentity identityOf(const QString& file)
{
    FileIdentity id;
    const QFileInfo info(file);
    struct stat st {};
    if (::stat(QFile::encodeName(info.absoluteFilePath()).constData(), &st) == 0) {
        id.exists = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
    }
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    id.path = QDir::cleanPath((folder.isEmpty() ? info.absolutePath() : folder) + QLatin1Char('/') + info.fileName());
    return id;
}

const char* g_program = "";

} // namespace

void checkDistinct(const QString& database, const std::vector<Output>& outputs)
{
    const FileIdentity db = identityOf(database);
    std::vector<FileIdentity> seen;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const Output& o = outputs[i];
        const FileIdentity id = identityOf(o.file);
        if (id == db)
            usageError(QStringLiteral("%1 的檔案「%2」就是資料庫檔案「%3」：不能寫到資料庫上，請換一個檔名")
                           .arg(o.option, shown(o.file), shown(database)));
        for (std::size_t j = 0; j < seen.size(); ++j)
            if (seen[j] == id)
                usageError(QStringLiteral("%1 與 %2 寫到同一個檔案「%3」：每項輸出要寫到不同的檔案")
                               .arg(outputs[j].option, o.option, shown(o.file)));
        seen.push_back(id);
    }
}

int runProgram(const char* program, int argc, char** argv, const std::function<int(const QStringList&)>& run)
{
    g_program = program;
    // No screen is needed: the pages are drawn into files and print jobs only.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Every failure is one line of our own; Qt's notes about the platform are not for the user.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtFatalMsg)
            std::fprintf(stderr, "%s: %s\n", g_program, qPrintable(message));
    });
    QGuiApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    try {
        return run(args);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
        return 2;
    } catch (const data::DataError& e) {
        std::fprintf(stderr, "%s: %s\n", program, qPrintable(e.message()));
        return 1;
    } catch (const data::PublishError& e) {
        if (e.reason() == data::PublishError::TargetExists)
            std::fprintf(stderr, "%s: %s；要覆寫請加上 --force\n", program, e.what());
        else
            std::fprintf(stderr, "%s: %s\n", program, e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
        return 1;
    }
}

} // namespace pageprogram
