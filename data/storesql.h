#pragma once
// The queries that cannot be written once for both stores: those that name SQLite's rowid,
// ifnull or a planner hint. Each is written here for each store (store.h's StoreSql), so the
// screens and reports pass the pair and the data set runs the one for the store it opened.
// Everything else stays plain SQL both stores take.
#include "store.h"

#include <QString>

namespace data::storesql {

// The column that is a table's rowid in SQL: "rowid" on SQLite, its key column on the server.
QString rowKey(StoreDialect dialect, const QString& table);

// One page of a month's payslips: pay records joined with their employees, in the order
// m_number, m_sn (null as empty), rowid; the first page is its first row, each later one up to
// :rows rows after the row :afternumber, :aftersn, :afterrow. Each row has m_rowid.
StoreSql monthPage(bool firstPage);
// The month's pay records whose number no employee holds: m_sn, m_number, in the pages' order.
StoreSql monthLeftOut();
// The pay records of :periodstart to :periodend (month 13 of a year: its end) with columns
// (qualified m_money.*), each with
// u_name of the first employee holding its number, in the pages' order.
StoreSql payRegister(const QString& columns);
// The single payslip: the pay record of serial :usersn and rowid :payrow with its employee.
StoreSql payslip();

} // namespace data::storesql
