#include "tools/db/newmonth.h"

#include "data/dataset/openstore.h"
#include "data/payroll/changes.h"
#include "data/payroll/monthrun.h"
#include "data/values/errors.h"

#include <QRegularExpression>
#include <cstdio>
#include <stdexcept>

namespace dbtool {
namespace {

[[noreturn]] void usageError(const QString& message)
{
    throw std::invalid_argument(message.toStdString());
}

const char* const kForm = "quorvel-db new-month 檔案.mdb 2026-02 [--from 2026-01] [--dry-run] [--first-serial 薪資編號]，"
                          "或 quorvel-db new-month 檔案.mdb --undo 開立編號";

void print(const QStringList& fields)
{
    QStringList line;
    for (QString f : fields)
        line << f.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::fputs((line.join(QLatin1Char('\t')) + QLatin1Char('\n')).toUtf8().constData(), stdout);
}

QString amount(const QVariant& v) { return v.isValid() ? data::changeText(v).toString() : QString(); }

void printList(const data::MonthRunPlan& plan)
{
    QStringList head{QStringLiteral("員工編號"), QStringLiteral("姓名"), QStringLiteral("薪資編號"), QStringLiteral("註記"),
                     QStringLiteral("日期")};
    for (const data::PayItem& item : data::payItems())
        head << QString::fromUtf8(item.caption);
    print(head);
    for (const data::RunRow& r : plan.rows) {
        QStringList f{r.number, r.name, r.ticked ? r.serial : QString(), data::markText(r),
                      r.ticked ? r.date.toString(QStringLiteral("yyyy-MM-dd")) : QString()};
        for (const QVariant& a : r.approved)
            f << amount(a);
        print(f);
    }
    const data::RunTotals t = data::totalsOf(plan);
    QStringList total{QStringLiteral("合計"), QStringLiteral("%1 筆").arg(t.records),
                      QStringLiteral("新進 %1").arg(t.newcomers), QString(), QString()};
    for (double a : t.approved)
        total << amount(a);
    print(total);
}

} // namespace

int runNewMonth(const QStringList& args)
{
    QStringList positional;
    QString from, firstSerial, undo;
    bool dryRun = false, fromGiven = false, serialGiven = false, undoGiven = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const auto valueOf = [&](QString& target, bool& given) {
            if (i + 1 >= args.size() || args[i + 1].isEmpty())
                usageError(QStringLiteral("%1 後面需要一個值").arg(a));
            target = args[++i];
            given = true;
        };
        if (a == QLatin1String("--from"))
            valueOf(from, fromGiven);
        else if (a == QLatin1String("--first-serial"))
            valueOf(firstSerial, serialGiven);
        else if (a == QLatin1String("--undo"))
            valueOf(undo, undoGiven);
        else if (a == QLatin1String("--dry-run"))
            dryRun = true;
        else if (a.startsWith(QLatin1Char('-')) && a.size() > 1)
            usageError(QStringLiteral("%1 不用於 new-month；可用的有 --from、--dry-run、--first-serial、--undo").arg(a));
        else
            positional << a;
    }
    if (positional.isEmpty() || positional[0].isEmpty())
        usageError(QStringLiteral("new-month 需要資料庫檔案名稱：%1").arg(QString::fromUtf8(kForm)));
    const QString file = positional[0];

    if (undoGiven) {
        if (positional.size() > 1 || fromGiven || serialGiven || dryRun)
            usageError(QStringLiteral("--undo 只要資料庫檔案與開立編號：quorvel-db new-month 檔案.mdb --undo 開立編號"));
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
        if (!digits.match(undo).hasMatch() || undo.toLongLong() < 1)
            usageError(QStringLiteral("--undo 要一個開立編號（正整數），收到「%1」").arg(undo));
        const auto store = data::openStore(QStringLiteral("Data Source=") + file);
        const data::UndoneRun done = data::undoMonthRun(*store, undo.toLongLong());
        std::printf("%s\n", qPrintable(QStringLiteral("已復原第 %1 次開立：刪除 %2 筆薪資紀錄").arg(undo).arg(done.removed)));
        if (!done.kept.isEmpty())
            std::printf("%s\n", qPrintable(QStringLiteral("開立後已修改而保留 %1 筆：%2")
                                              .arg(done.kept.size())
                                              .arg(done.kept.join(QStringLiteral("、")))));
        return 0;
    }

    if (positional.size() < 2 || positional[1].isEmpty())
        usageError(QStringLiteral("new-month 需要新月份：%1").arg(QString::fromUtf8(kForm)));
    if (positional.size() > 2)
        usageError(QStringLiteral("多餘的參數「%1」").arg(positional[2]));
    data::MonthRunRequest request;
    request.month = data::parseMonth(positional[1]);
    if (!request.month.isValid())
        usageError(QStringLiteral("新月份「%1」不是月份；請寫成 2026-02 這樣的年-月").arg(positional[1]));
    if (fromGiven) {
        request.from = data::parseMonth(from);
        if (!request.from.isValid())
            usageError(QStringLiteral("--from 的「%1」不是月份；請寫成 2026-01 這樣的年-月").arg(from));
    }
    if (serialGiven && firstSerial.trimmed().isEmpty())
        usageError(QStringLiteral("--first-serial 後面需要第一個薪資編號"));
    request.firstSerial = firstSerial;

    const auto store = data::openStore(QStringLiteral("Data Source=") + file);
    const data::MonthRunPlan plan = data::planMonthRun(*store, request);
    printList(plan);
    if (data::totalsOf(plan).records == 0) {
        std::printf("沒有需要開立的員工\n");
        return 0;
    }
    if (!plan.serialProblem.isEmpty())
        throw data::DataError(plan.serialProblem);
    if (dryRun)
        return 0;
    const data::MadeRun made = data::makeMonthRun(*store, plan);
    if (!made.madeMeanwhile.isEmpty())
        std::printf("%s\n", qPrintable(QStringLiteral("另一個座位已為這個月開立，略過員工編號 %1").arg(made.madeMeanwhile.join(QStringLiteral("、")))));
    if (made.made == 0) {
        std::printf("沒有需要開立的員工\n");
        return 0;
    }
    std::printf("%s\n", qPrintable(QStringLiteral("已開立 %1 的薪資紀錄 %2 筆（開立編號 %3；要復原：quorvel-db new-month %4 --undo %3）")
                                      .arg(data::monthText(plan.month))
                                      .arg(made.made)
                                      .arg(made.run)
                                      .arg(file)));
    return 0;
}

} // namespace dbtool
