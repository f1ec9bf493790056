#pragma once
// The record of changes: every save and delete of an employee (t_user) or a pay record (m_money)
// through the data sets also writes, in the same transaction, one row per changed column into
// q_changes (columns in data/store/tables.h): when, which desk, which row, the old and the new
// stored value as text. Nothing else writes the table and nothing changes a row of it (on a server
// the clerks' roles may only add and read its rows). Also how a recorded column is named where the
// record is shown (captions.h's caption).
#include "data/dataset/changehook.h"
#include "data/payroll/captions.h"
#include "data/store/store.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>
#include <vector>

namespace data {

inline constexpr const char* kChangeTable = "q_changes";

// Whether saves of the table through the data sets are recorded (t_user, m_money and the
// employees' insurance data q_insured, any letter case).
bool recordsChanges(const QString& table);
// The column holding a recorded table's serial (m_sn of a pay record); empty for an employee.
QString serialColumnOf(const QString& table);

// Writes the rows of one change of one row into q_changes; call it inside the transaction that
// writes the row, after ensureTable(kChangeTable, changeColumns()). columns names the cells of
// before and after (either may hold any subset of the row's columns, the employee number and
// the serial among them when known). Insert: every non-null cell of after, before empty;
// Delete: every non-null cell of before (the first cell for a row that held none, so that the
// delete is on record), after empty; Update: the cells whose stored value differs.
// key is the row's key (u_sn, the pay record's rowid). The desk is deskName(store).
void recordChange(StoreConnection& store, const QString& table, ChangeAction action, qint64 key,
                  const QStringList& columns, const std::vector<QVariant>& before, const std::vector<QVariant>& after);
// The rows recordChange writes, for a store to add along with the row's own write.
std::vector<std::vector<ColumnValue>> changeRows(const StoreConnection& store, const QString& table, ChangeAction action, qint64 key,
                                                const QStringList& columns, const std::vector<QVariant>& before,
                                                const std::vector<QVariant>& after);

// A stored value as q_changes keeps it: null as null, a double as its shortest text that reads
// back as the same double ("0.1", "-0", "1e-300"), an integer in decimal, text as it is.
QVariant changeText(const QVariant& stored);
// The desk a save is made at: the login name of the effective user, "@", the host name.
QString deskName();
// The same, and on a database server the role the store connected as: "mei@desk2（角色 clerk2）".
QString deskName(const StoreConnection& store);

// Which rows to read. Empty members do not filter; key 0 does not filter.
struct ChangeFilter {
    QString table;     // with key: one row's changes, since the last delete of a row of that key
    qint64 key = 0;
    QString employee;  // the employee number, also the renumberings away from it
    QString serial;    // a pay record's serial, also the changes away from it
    QString since;     // "YYYY-MM-DD" or a longer stored date and time: on or after it
};

struct ChangeEntry {
    qint64 sn = 0;
    QString when;
    QString desk;
    QString table;
    QString action; // insert, update, delete
    QString number;
    QVariant serial;
    qint64 key = 0;
    QString column;
    QVariant oldValue; // null as an invalid QVariant
    QVariant newValue;
};

// The rows of q_changes the filter admits, newest first; none for a file without the table.
// Store errors are raised.
std::vector<ChangeEntry> readChanges(StoreConnection& store, const ChangeFilter& filter);

// A recorded column's caption (columnCaption, captions.h) without the blanks that spread a
// short caption over the label's width, a pay amount's naming its column as the payslip heads
// it (核定金額 or 實支金額); the column name itself for a column no screen labels.
QString shortCaption(const QString& table, const QString& column);
// How an action is named where the record is shown: 新增, 修改, 刪除.
QString actionName(const QString& action);

// The record as the data sets' change hook: every save and delete of t_user and m_money through
// them is recorded from the call on. The application and whatever else saves through data sets
// install it once at start.
const ChangeHook& payrollChangeHook();
void recordPayrollChanges();

namespace testing {
// For benchmarks only: whether the data sets record their saves (on unless switched off).
void setRecordChanges(bool on);
bool recordChangesOn();
} // namespace testing

} // namespace data
