#include "tools/db/premiumdata.h"

#include "data/dataset/openstore.h"
#include "data/files/publishfile.h"
#include "data/payroll/premiumstore.h"
#include "data/values/errors.h"

#include <QDir>
#include <QFile>
#include <cstdio>
#include <stdexcept>

namespace dbtool {
namespace {

[[noreturn]] void usageError(const QString& message)
{
    throw std::invalid_argument(message.toStdString());
}

std::unique_ptr<data::StoreConnection> open(const QString& file)
{
    return data::openStore(QStringLiteral("Data Source=") + file);
}

void writeFile(const QString& target, const QByteArray& bytes, bool force)
{
    const QString shown = QDir::toNativeSeparators(target);
    try {
        data::PublishFile file(target, force ? data::Replace::Allow : data::Replace::Refuse);
        QFile out(file.tempPath());
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.flush())
            throw data::DataError(QStringLiteral("無法寫入「%1」：%2").arg(shown, out.errorString()));
        out.close();
        file.commit();
    } catch (const data::PublishError& e) {
        switch (e.reason()) {
        case data::PublishError::TargetExists:
            throw data::DataError(QStringLiteral("檔案「%1」已存在；要覆寫請加上 --force").arg(shown));
        case data::PublishError::TargetIsFolder:
            throw data::DataError(QStringLiteral("「%1」是資料夾，不是檔案").arg(shown));
        case data::PublishError::NoFolder:
            throw data::DataError(QStringLiteral("「%1」所在的資料夾不存在").arg(shown));
        default:
            throw data::DataError(QStringLiteral("無法寫入「%1」：%2").arg(shown, data::fileErrorText(e.errorNumber())));
        }
    }
}

} // namespace

int runRates(const QStringList& args)
{
    if (args.value(0) != QLatin1String("import") || args.size() != 3 || args[1].isEmpty() || args[2].isEmpty())
        usageError(QStringLiteral("用法：quorvel-db rates import 檔案.mdb 費率表.csv"));
    const auto store = open(args[1]);
    for (const QString& line : data::importRates(*store, args[2]))
        std::printf("%s\n", qPrintable(line));
    return 0;
}

int runInsured(const QStringList& args)
{
    QStringList positional = args;
    const bool force = positional.removeAll(QStringLiteral("--force")) > 0;
    const QString verb = positional.value(0);
    if ((verb != QLatin1String("import") && verb != QLatin1String("export")) || positional.size() != 3
        || positional[1].isEmpty() || positional[2].isEmpty())
        usageError(QStringLiteral("用法：quorvel-db insured import 檔案.mdb 投保資料.csv，或 quorvel-db insured export 檔案.mdb 投保資料.csv [--force]"));
    for (const QString& a : positional)
        if (a.startsWith(QLatin1String("--")))
            usageError(QStringLiteral("不認得的選項「%1」；insured 只用 --force（export 時）").arg(a));
    if (verb == QLatin1String("import")) {
        if (force)
            usageError(QStringLiteral("--force 只用於 insured export"));
        const auto store = open(positional[1]);
        std::printf("%s\n", qPrintable(data::importInsured(*store, positional[2])));
        return 0;
    }
    const auto store = open(positional[1]);
    writeFile(positional[2], data::insuredCsv(*store), force);
    std::printf("已匯出投保資料到 %s\n", qPrintable(positional[2]));
    return 0;
}

} // namespace dbtool
