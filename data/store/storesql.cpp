#include "data/store/storesql.h"
#include "data/store/tables.h"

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

StoreSql monthRows(bool firstPage)
{
    // Page order: employee number, serial (null as empty), as stored; a number held by several
    // employees joins each of its pay records once per employee, the first stored first.
    // SQLite: page 1 walks m_money's employee-number index (CROSS JOIN keeps m_money the outer
    // table, "+" keeps the look-up off t_user) and stops at the first row of the month; the
    // whole month reads the table through once (NOT INDEXED), which finds a month's few rows
    // spread over the whole file sooner than a walk of that index in a file without the date
    // index. The server plans its own joins; it is told to put nulls first as SQLite does.
    const QString sqliteJoin = firstPage ? QStringLiteral("m_money CROSS JOIN t_user ON +t_user.u_number = m_money.m_number")
                                         : QStringLiteral("m_money NOT INDEXED LEFT JOIN t_user ON t_user.u_number = m_money.m_number");
    const QString limit = firstPage ? QStringLiteral(" LIMIT 1") : QString();
    return {QStringLiteral("SELECT *, m_money.rowid AS m_rowid, t_user.u_sn AS m_employee FROM %1 "
                           "WHERE m_money.m_date>=:monthstart AND m_money.m_date<:monthend "
                           "ORDER BY m_money.m_number, ifnull(m_money.m_sn, ''), m_money.rowid, t_user.u_sn%2")
                .arg(sqliteJoin, limit),
            QStringLiteral("SELECT t_user.*, %1, m_money.q_rowid AS m_rowid, t_user.u_sn AS m_employee "
                           "FROM m_money %2 JOIN t_user ON t_user.u_number = m_money.m_number "
                           "WHERE m_money.m_date >= CAST(:monthstart AS timestamp) AND m_money.m_date < CAST(:monthend AS timestamp) "
                           "ORDER BY m_money.m_number NULLS FIRST, coalesce(m_money.m_sn, ''), m_money.q_rowid, t_user.u_sn%3")
                .arg(moneyColumns(QStringLiteral("m_money.")), firstPage ? QStringLiteral("INNER") : QStringLiteral("LEFT"), limit)};
}

StoreSql payRegister(const QString& columns, int limit)
{
    // SQLite: a whole period is read through the table, not along the employee-number index (see
    // monthRows); its first rows alone come along that index, which stops once they are found.
    // The first employee holding a number is the one of the lowest rowid (u_sn) on both.
    // A few first rows look their name up one by one, after the sort picked them (a file
    // without an index on u_number scans t_user for each: no second look-up for the count, a
    // null name says none holds the number); a whole period joins the names grouped once.
    const QString last = limit > 0 ? QStringLiteral(" LIMIT %1").arg(limit) : QString();
    const QString sqlite = limit > 0
        ? QStringLiteral("SELECT %1, m_money.rowid AS m_rowid, "
                         "(SELECT ifnull(u_name, '') FROM t_user WHERE t_user.u_number = m_money.m_number ORDER BY rowid LIMIT 1) "
                         "AS u_name, NULL AS u_holders FROM m_money ")
        : QStringLiteral("SELECT %1, m_money.rowid AS m_rowid, u.u_name AS u_name, ifnull(u.u_holders, 0) AS u_holders "
                         "FROM m_money NOT INDEXED "
                         "LEFT JOIN (SELECT u_number, u_name, MIN(rowid), COUNT(*) AS u_holders FROM t_user GROUP BY u_number) AS u "
                         "ON u.u_number = m_money.m_number ");
    return {(sqlite + QStringLiteral("WHERE m_money.m_date>=:periodstart AND m_money.m_date<:periodend "
                                     "ORDER BY m_money.m_number, ifnull(m_money.m_sn, ''), m_money.rowid%2"))
                .arg(columns, last),
            QStringLiteral("SELECT %1, m_money.q_rowid AS m_rowid, u.u_name AS u_name, coalesce(u.u_holders, 0) AS u_holders "
                           "FROM m_money LEFT JOIN (SELECT DISTINCT ON (u_number) u_number, u_name, "
                           "count(*) OVER (PARTITION BY u_number) AS u_holders FROM t_user ORDER BY u_number, u_sn) AS u "
                           "ON u.u_number = m_money.m_number "
                           "WHERE m_money.m_date >= CAST(:periodstart AS timestamp) AND m_money.m_date < CAST(:periodend AS timestamp) "
                           "ORDER BY m_money.m_number NULLS FIRST, coalesce(m_money.m_sn, ''), m_money.q_rowid%2")
                .arg(columns, last)};
}

StoreSql sharedNumbers()
{
    return {QStringLiteral("SELECT u_number, u_name FROM t_user WHERE u_number IN "
                           "(SELECT u_number FROM t_user GROUP BY u_number HAVING COUNT(*) > 1) ORDER BY u_number, u_sn"),
            QStringLiteral("SELECT u_number, u_name FROM t_user WHERE u_number IN "
                           "(SELECT u_number FROM t_user GROUP BY u_number HAVING count(*) > 1) ORDER BY u_number, u_sn")};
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
