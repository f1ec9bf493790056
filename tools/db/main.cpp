// quorvel-db: makes pexlyacc.mdb files for the application, the tests and the benchmarks.
#include "data/transfer/backup.h"
#include "quorvel_version.h"
#include "tools/access/accessimport.h"
#include "tools/db/history.h"
#include "tools/db/newmonth.h"
#include "tools/db/premiumdata.h"
#include "tools/db/pushpull.h"
#include "tools/db/serversetup.h"
#include "tools/sample/dbmaker.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <exception>
#include <stdexcept>

namespace {

const char* const kUsage =
    "用法：quorvel-db <子命令> 檔案 [選項]\n"
    "\n"
    "子命令：\n"
    "  create 檔案      建立空的資料庫（資料表 t_user 與 m_money，沒有資料）\n"
    "  demo 檔案        建立含示範資料的資料庫：12 位員工，2026 年每月的薪資紀錄\n"
    "  generate 檔案 --employees N --months M\n"
    "                   建立效能測試用的大型資料庫：N 位員工，每人 M 筆薪資紀錄\n"
    "                   （預設 1000 位、120 個月）\n"
    "  import 舊檔.mdb 新檔\n"
    "                   把舊版程式的 Microsoft Access 資料庫（Jet 3 或 Jet 4）的 t_user 與\n"
    "                   m_money 全部搬到新的資料庫檔案，並列出核對結果（筆數、各金額欄合計、\n"
    "                   最早與最晚日期）；任何一項不符就不寫出新檔。Access 檔案只讀不寫\n"
    "  import 檔案.mdb  就地轉換：Access 檔案改名為尚未使用的「檔案-access.mdb」\n"
    "                   （已有就用 檔案-access-2.mdb…）保留，新的資料庫用原來的檔名；\n"
    "                   匯入失敗時 Access 檔案改回原名\n"
    "  create --server 連線設定\n"
    "                   在資料庫伺服器（PostgreSQL）的空資料庫建立資料表；已有資料表時拒絕。\n"
    "                   連線設定如 \"host=伺服器 dbname=資料庫 user=使用者\"，不含密碼\n"
    "                   （密碼放在 ~/.pgpass）\n"
    "  link 檔案.mdb 連線設定\n"
    "                   先確認伺服器有回應、有資料表，再寫入連結檔：程式開啟這個檔案時改用\n"
    "                   伺服器上的資料庫。不會覆寫資料庫檔案；已有的連結檔要加 --force 才覆寫\n"
    "  backup 檔案.mdb [資料夾]\n"
    "                   備份到資料夾（預設為資料庫旁的「備份」），檔名如\n"
    "                   pexlyacc_2026-01-31_083000.mdb；程式開著也可以備份。備份先經檢查\n"
    "                   （完整性、各資料表筆數）才保留，不會覆寫已有的檔案。檔案是連結檔時，\n"
    "                   備份的是伺服器上的資料庫（同 pull，並核對）\n"
    "  restore 備份檔 檔案.mdb\n"
    "                   先檢查備份（完整性、資料表與欄位），再用它取代資料庫檔案；原來的\n"
    "                   檔案改名保留在旁邊（檔案_還原前_日期_時間.mdb），備份檔不會被更動。\n"
    "                   程式開著這個資料庫時、檔案.mdb 在「備份」資料夾裡或是連到伺服器的\n"
    "                   連結檔時拒絕還原（伺服器上的資料：把備份 push 到空的資料庫）\n"
    "  history 檔案.mdb [--employee 編號] [--serial 薪資編號] [--since YYYY-MM-DD]\n"
    "                   列出員工資料與薪資紀錄的異動紀錄，最新的在前；每行以 Tab 分隔：\n"
    "                   時間、座位（登入名稱@主機）、資料表、動作、員工編號、薪資編號、\n"
    "                   鍵值、欄位標題、欄位、舊值、新值（空值寫成「（空）」）。只讀不寫\n"
    "  rates import 檔案.mdb 費率表.csv\n"
    "                   載入勞保、職保、健保、勞退的級距與費率表（每年一個 CSV 檔）；同一險別、\n"
    "                   同一生效日的表取代原有的，其餘照舊，並寫入異動紀錄。檔案有錯（缺級距、\n"
    "                   級距未依序、費率超過 100%、日期不是日期）時指出第幾行，不載入任何資料。\n"
    "                   資料庫第一次用到時先載入隨程式安裝的 2025、2026 年費率表\n"
    "  insured import 檔案.mdb 投保資料.csv\n"
    "                   匯入全體員工的投保資料（員工編號、起始月份、各險是否適用、投保薪資、\n"
    "                   眷屬人數、勞退提繳工資、自提率）；同一員工同一起始月份的資料取代原有的。\n"
    "                   任何一行有錯就指出行號與員工，不匯入任何資料\n"
    "  insured export 檔案.mdb 投保資料.csv [--force]\n"
    "                   匯出全體員工的投保資料，格式同匯入\n"
    "  new-month 檔案.mdb 2026-02 [--from 2026-01] [--dry-run] [--first-serial 薪資編號]\n"
    "                   開立新月份：依來源月份（預設為前一個月）每位員工的薪資紀錄建立新月份的\n"
    "                   紀錄，核定金額照抄，固定項目的實支金額等於核定金額；先列出清單（Tab\n"
    "                   分隔）與合計，再在同一個交易中全部建立。--dry-run 只列清單\n"
    "  new-month 檔案.mdb --undo 開立編號\n"
    "                   復原一次開立：刪除開立後沒有被修改過的紀錄，修改過的列出並保留\n"
    "  push 檔案.mdb 連線設定\n"
    "                   把本機的資料庫整個上傳到公司的 PostgreSQL 資料庫伺服器（連線設定如\n"
    "                   \"host=伺服器 dbname=quorvel user=帳號\"，不可含密碼，密碼寫在\n"
    "                   ~/.pgpass），在同一個交易中寫入並核對（筆數、各金額欄合計、最早與\n"
    "                   最晚日期）後才確定；伺服器的資料表必須是空的（沒有資料表時自動建立）。\n"
    "                   完成後原本的檔案改名為尚未使用的「檔案-local.mdb」（已有就用\n"
    "                   檔案-local-2.mdb…）保留，原檔名換成連到伺服器的連結檔\n"
    "  pull 連結檔.mdb 新檔\n"
    "                   把伺服器上的資料庫（連結檔所連的）整個複製成新的本機資料庫檔案，\n"
    "                   同樣列出核對結果；可用來保留副本，或改回單機使用。新檔已存在時\n"
    "                   要加 --force 才覆寫\n"
    "\n"
    "選項：\n"
    "  --force          檔案已存在時覆寫（可放在任何位置）；只覆寫 Quorvel 的資料庫，\n"
    "                   不會覆寫其他檔案（例如 Access 資料庫），程式開著它時也不覆寫\n"
    "  --jet3-charset 名稱\n"
    "                   import 時 Jet 3（Access 97）文字的字元集，預設 CP950（Big5）\n"
    "  --keep-unusual-values\n"
    "                   import 時照原樣保留薪資資料不會有的值（金額達 1e12、u_sn 小於 1、\n"
    "                   早於 0100 年的日期、含控制字元的文字等，多半是檔案損壞），並在報告中\n"
    "                   逐一列出；不加時列出這些值並停止匯入\n"
    "  -h, --help       顯示這段說明\n"
    "  --version        顯示版本\n"
    "\n"
    "檔案先寫在同一資料夾的暫存檔，完成後才改名為指定的檔名；失敗時不會留下不完整的檔案。\n"
    "被中斷（Ctrl+C、kill、關閉終端機）時刪除暫存檔；被強制結束（kill -9）而留下的暫存檔，\n"
    "下次為同一個檔案執行時清除。\n";

[[noreturn]] void usageError(const QString& message)
{
    throw std::invalid_argument(message.toStdString());
}

int readCount(const QStringList& args, qsizetype& i, const QString& option, int max)
{
    if (i + 1 >= args.size())
        usageError(QStringLiteral("%1 後面需要一個數值").arg(option));
    const QString text = args[++i];
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    bool ok = digits.match(text).hasMatch();
    const int value = ok ? text.toInt(&ok) : 0;
    if (!ok || value < 1 || value > max)
        usageError(QStringLiteral("%1 必須是 1 到 %2 的整數，收到「%3」").arg(option).arg(max).arg(text));
    return value;
}

int runImport(const QStringList& positional, bool force, const QByteArray& jet3Charset, bool keepUnusual,
              const QStringList& countOptions)
{
    if (!countOptions.isEmpty())
        usageError(QStringLiteral("%1 只用於 generate").arg(countOptions.first()));
    if (positional.size() < 2 || positional[1].isEmpty() || (positional.size() > 2 && positional[2].isEmpty()))
        usageError(QStringLiteral("import 需要檔案名稱：quorvel-db import 舊檔.mdb 新檔，或 quorvel-db import 檔案.mdb 就地轉換"));
    if (positional.size() > 3)
        usageError(QStringLiteral("多餘的參數「%1」").arg(positional[3]));
    const bool inPlace = positional.size() == 2;
    if (inPlace && force)
        usageError(QStringLiteral("就地轉換不覆寫任何檔案，不用 --force"));
    dbtool::ImportOptions options;
    options.force = force;
    if (!jet3Charset.isEmpty())
        options.jet3Charset = jet3Charset;
    options.keepUnusual = keepUnusual;
    options.progress = [](const QString& line) { std::fprintf(stderr, "quorvel-db: %s\n", qPrintable(line)); };
    const dbtool::ImportResult result = inPlace ? dbtool::importInPlace(positional[1], options)
                                                : dbtool::importAccess(positional[1], positional[2], options);
    std::fputs(result.report.toUtf8().constData(), stdout);
    if (!result.proven)
        throw std::runtime_error("核對不符：新檔與 Access 檔的數字不同，沒有寫出新檔");
    return 0;
}

// backup FILE [DIR] and restore BACKUP FILE; options given are refused, none applies.
int runCopy(const QString& command, const QStringList& positional, const QStringList& options)
{
    if (!options.isEmpty())
        usageError(QStringLiteral("%1 不用於 %2").arg(options.first(), command));
    const bool backup = command == QLatin1String("backup");
    const int needed = backup ? 2 : 3;
    for (int i = 1; i < needed; ++i)
        if (positional.size() <= i || positional[i].isEmpty())
            usageError(backup ? QStringLiteral("backup 需要資料庫檔案名稱：quorvel-db backup 檔案.mdb [資料夾]")
                              : QStringLiteral("restore 需要兩個檔案名稱：quorvel-db restore 備份檔 檔案.mdb"));
    if (positional.size() > 3)
        usageError(QStringLiteral("多餘的參數「%1」").arg(positional[3]));
    if (backup && positional.size() > 2 && positional[2].isEmpty())
        usageError(QStringLiteral("backup 的資料夾名稱是空的"));
    const QDateTime now = QDateTime::currentDateTime();
    if (backup) {
        const QString folder = positional.size() > 2 ? positional[2] : data::backupFolderOf(positional[1]);
        std::printf("已備份到 %s\n", qPrintable(data::makeBackup(positional[1], folder, now)));
    } else {
        const QString aside = data::restoreBackup(positional[1], positional[2], now);
        std::printf("已用 %s 還原 %s%s\n", qPrintable(positional[1]), qPrintable(positional[2]),
                    aside.isEmpty() ? "" : qPrintable(QStringLiteral("；原來的檔案保留為 ") + aside));
    }
    return 0;
}

int run(const QStringList& args)
{
    if (args.isEmpty() || args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (args.contains(QLatin1String("--version"))) {
        std::printf("quorvel-db %s\n", QUORVEL_VERSION);
        return 0;
    }

    if (args.first() == QLatin1String("history"))
        return dbtool::runHistory(args.mid(1));
    if (args.first() == QLatin1String("rates"))
        return dbtool::runRates(args.mid(1));
    if (args.first() == QLatin1String("insured"))
        return dbtool::runInsured(args.mid(1));
    if (args.first() == QLatin1String("new-month"))
        return dbtool::runNewMonth(args.mid(1));

    bool force = false;
    int employees = 1000;
    int months = 120;
    QStringList positional;
    QStringList countOptions;
    QStringList options; // every option given, for the commands that take none
    QByteArray jet3Charset;
    bool keepUnusual = false;
    QString server;
    bool serverGiven = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a.startsWith(QLatin1String("--")))
            options << a;
        if (a == QLatin1String("--force")) {
            force = true;
        } else if (a == QLatin1String("--employees")) {
            employees = readCount(args, i, a, 999999);
            countOptions << a;
        } else if (a == QLatin1String("--months")) {
            months = readCount(args, i, a, 1200);
            countOptions << a;
        } else if (a == QLatin1String("--server")) {
            if (i + 1 >= args.size() || args[i + 1].isEmpty())
                usageError(QStringLiteral("--server 後面需要資料庫伺服器的連線設定，例如 \"host=伺服器 dbname=資料庫 user=使用者\""));
            server = args[++i];
            serverGiven = true;
        } else if (a == QLatin1String("--keep-unusual-values")) {
            keepUnusual = true;
        } else if (a == QLatin1String("--jet3-charset")) {
            if (i + 1 >= args.size() || args[i + 1].isEmpty())
                usageError(QStringLiteral("%1 後面需要一個字元集名稱，例如 CP950").arg(a));
            jet3Charset = args[++i].toLatin1();
        } else if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            usageError(QStringLiteral("不認得的選項「%1」；請執行 quorvel-db --help").arg(a));
        } else {
            positional << a;
        }
    }

    const QString command = positional.value(0);
    const QStringList known{QStringLiteral("create"), QStringLiteral("demo"),    QStringLiteral("generate"),
                            QStringLiteral("import"), QStringLiteral("backup"),  QStringLiteral("restore"),
                            QStringLiteral("link"),   QStringLiteral("push"),    QStringLiteral("pull"),
                            QStringLiteral("history"), QStringLiteral("rates"),   QStringLiteral("insured"),
                            QStringLiteral("new-month")};
    if (command.isEmpty())
        usageError(QStringLiteral("缺少子命令（%1）；請執行 quorvel-db --help").arg(known.join(QStringLiteral("、"))));
    if (!known.contains(command))
        usageError(QStringLiteral("不認得的子命令「%1」；可用的有 %2").arg(command, known.join(QStringLiteral("、"))));
    if (serverGiven != (command == QLatin1String("create") && positional.size() == 1))
        usageError(serverGiven ? QStringLiteral("--server 只用於 create：quorvel-db create --server 連線設定")
                               : QStringLiteral("create 需要一個資料庫檔案名稱，或 --server 連線設定"));
    if (serverGiven) {
        if (options.size() > 1)
            usageError(QStringLiteral("create --server 不用其他選項"));
        dbtool::createOnServer(server);
        std::printf("已在資料庫伺服器建立資料表 t_user 與 m_money\n");
        return 0;
    }
    if (command == QLatin1String("link")) {
        if (positional.size() != 3 || positional[1].isEmpty() || positional[2].isEmpty())
            usageError(QStringLiteral("link 需要檔案名稱與連線設定：quorvel-db link 檔案.mdb \"host=伺服器 dbname=資料庫 user=使用者\""));
        if (options.size() > (force ? 1 : 0))
            usageError(QStringLiteral("link 只用 --force"));
        const QString shown = dbtool::linkToServer(positional[1], positional[2], force);
        std::printf("已寫入連結檔 %s，連到%s\n", qPrintable(positional[1]), qPrintable(shown));
        return 0;
    }
    if (command == QLatin1String("push"))
        return dbtool::runPush(positional, options);
    if (command == QLatin1String("pull"))
        return dbtool::runPull(positional, force, options);
    if (command == QLatin1String("backup") || command == QLatin1String("restore"))
        return runCopy(command, positional, options);
    if (command == QLatin1String("import"))
        return runImport(positional, force, jet3Charset, keepUnusual, countOptions);
    if (!jet3Charset.isEmpty())
        usageError(QStringLiteral("--jet3-charset 只用於 import"));
    if (keepUnusual)
        usageError(QStringLiteral("--keep-unusual-values 只用於 import"));
    if (positional.size() < 2 || positional[1].isEmpty())
        usageError(QStringLiteral("%1 需要一個資料庫檔案名稱").arg(command));
    if (positional.size() > 2)
        usageError(QStringLiteral("多餘的參數「%1」").arg(positional[2]));
    if (command != QLatin1String("generate") && !countOptions.isEmpty())
        usageError(QStringLiteral("%1 只用於 generate").arg(countOptions.first()));

    const QString& file = positional[1];
    dbtool::refuseToReplaceOthers(file, force);
    QElapsedTimer timer;
    timer.start();
    if (command == QLatin1String("create")) {
        dbtool::createEmpty(file, force);
        std::printf("已建立空的資料庫 %s\n", qPrintable(file));
    } else if (command == QLatin1String("demo")) {
        dbtool::createDemo(file, force);
        std::printf("已建立示範資料庫 %s\n", qPrintable(file));
    } else {
        dbtool::createGenerated(file, employees, months, force);
        std::printf("已建立 %s：員工 %d 位，薪資紀錄 %lld 筆，用時 %.2f 秒\n", qPrintable(file), employees,
                    static_cast<long long>(employees) * months, double(timer.elapsed()) / 1000.0);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    try {
        return run(args);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "quorvel-db: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvel-db: %s\n", e.what());
        return 1;
    }
}
