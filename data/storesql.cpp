#include "storesql.h"
#include "tables.h"

#include <QStringList>

namespace data::storesql {
namespace {

// m_money's columns by name, the hidden key left out, for the server's joins ("*" would show it).
QString moneyColumns(const QString& prefix)
{
    QStringList names;
    for (const ColumnDef& c : data::moneyColumns())
        names << prefix + QLatin1String(c.name);
    return names.join(QStringLiteral(", "));
}

} // namespace

QString rowKey(StoreDialect dialect, const QString& table)
{
    return dialect == StoreDialect::Server ? serverRowKey(table) : QStringLiteral("rowid");
}

StoreSql monthPage(bool firstPage)
{
    // SQLite: m_money leads the join so the rows come in employee-number order from its index
    // and a chunk stops reading where its last row is; null serials sort as empty ones. Page 1
    // needs no place to start from, and a plain scan of the employees is cheaper for it than
    // building a look-up over them.
    const QString select = QStringLiteral(
        "SELECT *, m_money.rowid AS m_rowid FROM m_money CROSS JOIN t_user ON %1t_user.u_number = m_money.m_number  "
        "WHERE m_money.m_date>=:monthstart AND m_money.m_date<:monthend ");
    const QString order = QStringLiteral("ORDER BY m_money.m_number, ifnull(m_money.m_sn, ''), m_money.rowid, t_user.u_sn ");
    StoreSql sql;
    // The server plans its own join; the parameters come as text and are cast where their
    // type is not the column's.
    const QString serverSelect = QStringLiteral(
        "SELECT t_user.*, %1, m_money.q_rowid AS m_rowid FROM m_money JOIN t_user ON t_user.u_number = m_money.m_number "
        "WHERE m_money.m_date >= :monthstart AND m_money.m_date < :monthend ").arg(moneyColumns(QStringLiteral("m_money.")));
    const QString serverOrder = QStringLiteral(
        "ORDER BY m_money.m_number, coalesce(m_money.m_sn, ''), m_money.q_rowid, t_user.u_sn ");
    if (firstPage) {
        sql.sqlite = select.arg(QStringLiteral("+")) + order + QStringLiteral("LIMIT 1");
        sql.server = serverSelect + serverOrder + QStringLiteral("LIMIT 1");
        return sql;
    }
    sql.sqlite = select.arg(QString())
        + QStringLiteral("AND m_money.m_number>=:afternumber "
                         "AND (m_money.m_number, ifnull(m_money.m_sn, ''), m_money.rowid)>(:afternumber, :aftersn, :afterrow) ")
        + order + QStringLiteral("LIMIT :rows");
    sql.server = serverSelect
        + QStringLiteral("AND m_money.m_number >= :afternumber "
                         "AND (m_money.m_number, coalesce(m_money.m_sn, ''), m_money.q_rowid) "
                         "> (:afternumber, :aftersn, CAST(:afterrow AS bigint)) ")
        + serverOrder + QStringLiteral("LIMIT CAST(:rows AS bigint)");
    return sql;
}

StoreSql monthLeftOut()
{
    const QString where = QStringLiteral(
        "SELECT m_sn, m_number FROM m_money WHERE m_date>=:monthstart AND m_date<:monthend "
        "AND NOT EXISTS (SELECT 1 FROM t_user WHERE t_user.u_number = m_money.m_number) ");
    // SQLite puts nulls first; the server is told to.
    return {where + QStringLiteral("ORDER BY m_number, ifnull(m_sn, ''), rowid"),
            where + QStringLiteral("ORDER BY m_number NULLS FIRST, coalesce(m_sn, ''), q_rowid")};
}

StoreSql payRegister(const QString& columns)
{
    // SQLite: read through the table, not along the employee-number index: a month is a few
    // rows spread over the whole file, which one pass finds sooner than a walk of the index.
    // The first employee holding a number is the one of the lowest rowid (u_sn) on both.
    return {QStringLiteral("SELECT %1, u.u_name AS u_name FROM m_money NOT INDEXED "
                           "LEFT JOIN (SELECT u_number, u_name, MIN(rowid) FROM t_user GROUP BY u_number) AS u "
                           "ON u.u_number = m_money.m_number "
                           "WHERE m_money.m_date>=:periodstart AND m_money.m_date<:periodend "
                           "ORDER BY m_money.m_number, ifnull(m_money.m_sn, ''), m_money.rowid").arg(columns),
            // The end of a year comes as month 13 of it, which SQLite's text order takes and the
            // server's dates do not: the bound is counted from the start of its year.
            QStringLiteral("SELECT %1, u.u_name AS u_name FROM m_money "
                           "LEFT JOIN (SELECT DISTINCT ON (u_number) u_number, u_name FROM t_user ORDER BY u_number, u_sn) AS u "
                           "ON u.u_number = m_money.m_number "
                           "WHERE m_money.m_date >= CAST(:periodstart AS timestamp) AND m_money.m_date < "
                           "CAST(left(:periodend, 4) || '-01-01' AS timestamp) "
                           "+ make_interval(months => CAST(substr(:periodend, 6, 2) AS integer) - 1) "
                           "ORDER BY m_money.m_number NULLS FIRST, coalesce(m_money.m_sn, ''), m_money.q_rowid").arg(columns)};
}

StoreSql payslip()
{
    // An empty :payrow matches no row on both.
    return {QStringLiteral("SELECT * FROM t_user INNER JOIN m_money ON t_user.u_number = m_money.m_number  WHERE m_money.m_sn=:usersn"
                           " AND m_money.rowid=:payrow ORDER BY t_user.u_sn"),
            QStringLiteral("SELECT t_user.*, %1 FROM t_user INNER JOIN m_money ON t_user.u_number = m_money.m_number "
                           "WHERE m_money.m_sn = :usersn AND m_money.q_rowid = CAST(NULLIF(:payrow, '') AS bigint) "
                           "ORDER BY t_user.u_sn").arg(moneyColumns(QStringLiteral("m_money.")))};
}

} // namespace data::storesql
