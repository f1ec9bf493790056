#include "tools/db/history.h"

#include "data/dataset/openstore.h"
#include "data/payroll/changes.h"
#include "data/store/store.h"
#include "data/values/fieldkind.h"

#include <QRegularExpression>
#include <cstdio>
#include <stdexcept>

namespace dbtool {
namespace {

[[noreturn]] void usageError(const QString& message)
{
    throw std::invalid_argument(message.toStdString());
}

QString shown(const QVariant& v) { return v.isValid() ? v.toString() : QStringLiteral("（空）"); }

// Tabs and line breaks inside a value would break the line apart.
QString oneField(QString s)
{
    s.replace(QLatin1Char('\t'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return s;
}

} // namespace

int runHistory(const QStringList& args)
{
    data::ChangeFilter filter;
    QStringList positional;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        QString* target = a == QLatin1String("--employee") ? &filter.employee
                        : a == QLatin1String("--serial")   ? &filter.serial
                        : a == QLatin1String("--since")    ? &filter.since
                                                           : nullptr;
        if (target) {
            if (i + 1 >= args.size() || args[i + 1].isEmpty())
                usageError(QStringLiteral("%1 後面需要一個值").arg(a));
            *target = args[++i];
        } else if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            usageError(QStringLiteral("%1 不用於 history；可用的有 --employee、--serial、--since").arg(a));
        } else {
            positional << a;
        }
    }
    if (positional.isEmpty() || positional[0].isEmpty())
        usageError(QStringLiteral("history 需要資料庫檔案名稱：quorvel-db history 檔案.mdb [--employee 編號] [--serial 薪資編號] [--since 日期]"));
    if (positional.size() > 1)
        usageError(QStringLiteral("多餘的參數「%1」").arg(positional[1]));
    if (!filter.since.isEmpty()) {
        static const QRegularExpression dateOnly(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
        const bool ok = dateOnly.match(filter.since).hasMatch()
                            ? data::fromStoredDateTime(filter.since + QStringLiteral(" 00:00:00")).has_value()
                            : data::fromStoredDateTime(filter.since).has_value();
        if (!ok)
            usageError(QStringLiteral("--since 的日期要寫成 YYYY-MM-DD（可加 HH:MM:SS），收到「%1」").arg(filter.since));
        filter.since.replace(QLatin1Char('T'), QLatin1Char(' '));
    }
    const auto store = data::openStore(QStringLiteral("Data Source=") + positional[0]);
    for (const data::ChangeEntry& e : data::readChanges(*store, filter)) {
        const QStringList fields{
            e.when, e.desk, e.table, data::actionName(e.action), e.number, shown(e.serial), QString::number(e.key),
            data::shortCaption(e.table, e.column), e.column, shown(e.oldValue), shown(e.newValue),
        };
        QStringList line;
        for (const QString& f : fields)
            line << oneField(f);
        std::fputs((line.join(QLatin1Char('\t')) + QLatin1Char('\n')).toUtf8().constData(), stdout);
    }
    return 0;
}

} // namespace dbtool
