#include "tools/db/serversetup.h"

#include "data/server/pgstore.h"
#include "data/server/serverschema.h"
#include "data/store/store.h"
#include "data/store/storelink.h"
#include "data/store/tables.h"
#include "data/values/errors.h"

#include <QFileInfo>
#include <QStringList>

namespace dbtool {
namespace {

class Discard final : public data::ResultSink {
public:
    void columns(const std::vector<data::StoreColumn>&) override {}
    void row(qint64, const data::RawValue*) override {}
};

class Flags final : public data::ResultSink {
public:
    void columns(const std::vector<data::StoreColumn>&) override {}
    void row(qint64, const data::RawValue* values) override
    {
        tUser = values[0].i != 0;
        mMoney = values[1].i != 0;
    }
    bool tUser = false, mMoney = false;
};

QString columnList(std::span<const data::ColumnDef> columns)
{
    QStringList names;
    for (const auto& c : columns)
        names << QLatin1String(c.name);
    return names.join(u',');
}

} // namespace

void createOnServer(const QString& conninfo)
{
    data::checkLinkConninfo(conninfo);
    const auto store = data::openServerStore(conninfo);
    Flags found;
    store->runQuery(QStringLiteral("SELECT to_regclass('t_user') IS NOT NULL, to_regclass('m_money') IS NOT NULL"), {}, found);
    if (found.tUser || found.mMoney)
        throw data::StoreError(QStringLiteral("%1上已經有資料表 %2，不會覆寫；create --server 只用於空的資料庫")
                                   .arg(store->fileName(), found.tUser ? QStringLiteral("t_user") : QStringLiteral("m_money")));
    Discard none;
    store->transaction([&] {
        for (const QString& sql : data::serverSchemaSql())
            store->runQuery(sql, {}, none);
    });
}

QString linkToServer(const QString& file, const QString& conninfo, bool force)
{
    data::checkLinkConninfo(conninfo);
    const QFileInfo info(file);
    if (info.exists()) {
        if (info.isDir())
            throw data::StoreError(QStringLiteral("「%1」是資料夾，不能寫成連結檔").arg(file));
        bool link = true;
        try {
            link = data::readLinkFile(file).has_value();
        } catch (const data::StoreError&) {
            // A link file refused as it is (a password in it, say) is still one, to be replaced.
        }
        if (!link)
            throw data::StoreError(QStringLiteral("「%1」已存在而且不是連結檔（可能是資料庫），link 不會覆寫它；"
                                                  "請改用別的檔名，或先把它的資料搬到伺服器")
                                       .arg(file));
        if (!force)
            throw data::StoreError(QStringLiteral("「%1」已經是連結檔；要改連到別的伺服器請加 --force").arg(file));
    }
    const auto store = data::openServerStore(conninfo);
    Discard none;
    // Every column the application reads, by name: a table of another program is not taken.
    store->runQuery(QStringLiteral("SELECT %1 FROM t_user WHERE false").arg(columnList(data::userColumns())), {}, none);
    store->runQuery(QStringLiteral("SELECT %1 FROM m_money WHERE false").arg(columnList(data::moneyColumns())), {}, none);
    data::writeLinkFile(file, conninfo, force);
    return store->fileName();
}

} // namespace dbtool
