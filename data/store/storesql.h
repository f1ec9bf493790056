#pragma once
// The queries that cannot be written once for both stores: those that name SQLite's rowid,
// ifnull or a planner hint. Each is written here for each store (store.h's StoreSql), so the
// screens and reports pass the pair and the data set runs the one for the store it opened.
// Everything else stays plain SQL both stores take.
#include "data/store/store.h"

#include <QString>

namespace data::storesql {

// The column that is a table's rowid in SQL: "rowid" on SQLite, its key column on the server.
QString rowKey(StoreDialect dialect, const QString& table);

// A month's pay records (:monthstart to :monthend, its bounds as data/values/storedperiod.h
// writes them) with every employee holding each one's number, in page order (m_number, m_sn
// with null as empty, the pay record's key, u_sn); each row has m_rowid (the pay record's key)
// and m_employee (the employee's u_sn, null for a record no employee holds). firstPage: the
// first row that has an employee alone; otherwise every row, those without an employee too.
StoreSql monthRows(bool firstPage);
// The pay records of :periodstart to :periodend (data/values/storedperiod.h's bounds) with
// columns (qualified m_money.*), each with u_name of the first employee holding its number, in
// the pages' order, m_rowid (the pay record's key) and u_holders (how many employees hold its
// number, 0 for none); limit > 0: the first limit alone, where SQLite gives u_holders null and
// u_name null only for a number none holds (sharedNumbers tells the shared ones).
StoreSql payRegister(const QString& columns, int limit = 0);
// u_number and u_name of every employee whose number another employee holds too, by number,
// the first stored first.
StoreSql sharedNumbers();
// The single payslip: the pay record of serial :usersn and rowid :payrow with its employee.
StoreSql payslip();

} // namespace data::storesql
