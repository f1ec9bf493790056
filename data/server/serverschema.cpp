#include "data/server/serverschema.h"
#include "data/server/pglisten.h"
#include "data/store/tables.h"

namespace data {

QStringList serverSchemaSql()
{
    return QStringList{serverCreateTableSql(QStringLiteral("t_user"), userColumns()),
            serverCreateTableSql(QStringLiteral("m_money"), moneyColumns()),
            // Made here by the database's owner: a clerk's role may not make tables.
            serverCreateTableSql(QStringLiteral("q_changes"), changeColumns()),
            serverCreateTableSql(QStringLiteral("q_rates"), rateColumns()),
            serverCreateTableSql(QStringLiteral("q_insured"), insuredColumns()),
            serverCreateTableSql(QStringLiteral("q_runs"), runColumns()),
            serverCreateTableSql(QStringLiteral("q_runrecords"), runRecordColumns()),
            serverCreateTableSql(QStringLiteral("q_fixeditems"), fixedItemColumns()),
            QStringLiteral("CREATE INDEX t_user_number ON t_user (u_number)"),
            QStringLiteral("CREATE INDEX m_money_number ON m_money (m_number)"),
            QStringLiteral("CREATE INDEX m_money_sn ON m_money (m_sn)"),
            QStringLiteral("CREATE INDEX m_money_date ON m_money (m_date)")}
        + pg::notifySql();
}

} // namespace data
