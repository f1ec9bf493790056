#include "data/dataset/openstore.h"
#include "data/server/pgstore.h"
#include "data/sqlite/sqlitestore.h"
#include "data/store/connection.h"
#include "data/store/storelink.h"
#include "data/values/errors.h"

#include <QDir>
#include <QFileInfo>
#include <optional>

namespace data {

std::unique_ptr<StoreConnection> openStore(const QString& connectionString)
{
    const QString file = dataSourceOf(connectionString);
    if (file.isEmpty())
        throw StoreError(QStringLiteral("連線設定中沒有 Data Source，不知道要開啟哪個資料庫檔案"));
    std::optional<QString> link;
    try {
        link = readLinkFile(file);
    } catch (const StoreError& e) {
        throw StoreError(QStringLiteral("連結檔「%1」：%2").arg(QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath()), e.message()));
    }
    if (link)
        return openServerStore(*link);
    return openSqliteStore(file);
}

} // namespace data
