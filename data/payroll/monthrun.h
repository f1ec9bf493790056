#pragma once
// A month's payroll in one step: the pay records of a new month made from a source month's, the
// approved amounts carried, the actual ones set where the item is marked fixed. planMonthRun
// reads and decides (who, what, which serial); makeMonthRun writes every ticked row in ONE
// transaction with its change record and the run's identity (q_runs, q_runrecords), or nothing;
// undoMonthRun takes back the records of a run no one changed since. The marking of fixed items
// lives in the database (q_fixeditems), so every desk on a server uses the same.
// Never shows anything; every refusal is a DataError whose message the clerk is shown.
#include "data/store/store.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <array>
#include <span>
#include <vector>

namespace data {

// The sixteen pay items in the payroll screen's order: m_i1..m_i9, then m_di1..m_di7.
inline constexpr int kPayItemCount = 16;
struct PayItem {
    const char* approved; // m_i1, m_di3, ...
    const char* actual;   // m_u1, m_du3, ...
    const char* caption;  // as the screen labels it, without the spreading blanks
    bool deduction;
    bool fixedByDefault;
};
std::span<const PayItem, kPayItemCount> payItems();

using FixedItems = std::array<bool, kPayItemCount>;
FixedItems defaultFixedItems();
// The marking kept in the database; the default where none is kept (no table, no row).
FixedItems readFixedItems(StoreConnection& store);
// Keeps the marking in one transaction; the table is made when missing (SQLite).
void writeFixedItems(StoreConnection& store, const FixedItems& fixed);

// "2026-02" as the first of that month; an invalid date for anything else.
QDate parseMonth(const QString& text);
QString monthText(const QDate& month);
// The month after the latest pay record's (the first of it); the current month for none.
QDate nextRunMonth(StoreConnection& store);

enum class RunMark { None, Newcomer, AlreadyMade, NoEmployee };

struct RunRow {
    QString number;
    QString name;          // the first stored employee of the number; empty for NoEmployee
    QStringList twins;     // every employee's name where several share the number
    RunMark mark = RunMark::None;
    QString madeSerial;    // AlreadyMade: the serial of the record the month has
    QString sourceSerial;  // the source record's serial; empty for a newcomer
    QDate date;            // the new record's date
    QString serial;        // the serial it gets; empty when not ticked or none could be given
    std::array<QVariant, kPayItemCount> approved; // double or null
    std::array<QVariant, kPayItemCount> actual;
    bool ticked = false;
    bool tickable() const { return mark != RunMark::AlreadyMade; }
};

struct RunTotals {
    int records = 0;
    int newcomers = 0;
    std::array<double, kPayItemCount> approved{};
    std::array<double, kPayItemCount> actual{};
    double payable = 0;    // actual payable items
    double deductions = 0; // actual deductions
    double net() const { return payable - deductions; }
};

struct MonthRunPlan {
    QDate month;              // first of the new month
    QDate from;               // first of the source month
    FixedItems fixed{};
    std::vector<RunRow> rows; // by employee number
    bool patternSerials = false; // the source month's serials are its YYMM and digits
    QString firstSerial;         // given by the clerk; empty: the pattern
    // Why serials could not be given (the pattern would repeat one held, or there is no pattern
    // and no first serial); empty when every ticked row has one.
    QString serialProblem;
};

struct MonthRunRequest {
    QDate month;           // first of the new month (any day of it will do)
    QDate from;            // invalid: the month before
    QString firstSerial;   // empty: the source month's YYMM pattern
    bool fixedFromStore = true; // false: use fixed below
    FixedItems fixed{};
};

// Reads the two months, the employees and the serials held, and makes the list. Refuses (DataError)
// an invalid month, a source month after the new one or the same, a source month with no pay
// record. Rows are ticked unless AlreadyMade or NoEmployee; serials given as giveSerials does.
MonthRunPlan planMonthRun(StoreConnection& store, const MonthRunRequest& request);
// Gives the ticked rows their serials again: the pattern's or counted up from firstSerial,
// never one in held nor given twice; sets serialProblem when it cannot.
void assignSerials(MonthRunPlan& plan, const QStringList& held);
// The serials pay records hold between lo and hi (as text compares), for assignSerials.
QStringList heldSerials(StoreConnection& store, const QString& lo, const QString& hi);
// assignSerials with the serials held among those it would give, read from the store.
void giveSerials(StoreConnection& store, MonthRunPlan& plan);
RunTotals totalsOf(const MonthRunPlan& plan);
// How a row's mark is written: 新進, 已開立 26020007, 無此員工, with 共用編號（甲、乙） for twins.
QString markText(const RunRow& row);

struct MadeRun {
    qint64 run = 0;         // q_runs.q_run; 0 when nothing was made
    int made = 0;
    qint64 firstKey = 0;    // the rowid of the first record made
    QStringList madeMeanwhile; // numbers another run made records for since the plan was read
};
// Makes the ticked rows in one transaction: each pay record, its change rows (insert) and its
// row in q_runrecords, with the run's row in q_runs. Inside it the month is read again (on a
// server under a lock held for the month until COMMIT): a number that has a record meanwhile is
// skipped, a serial held meanwhile refuses the whole run. Refuses a plan with a serial problem
// or nothing ticked. A failure stores nothing.
MadeRun makeMonthRun(StoreConnection& store, const MonthRunPlan& plan);

struct UndoneRun {
    int removed = 0;
    QStringList kept; // serials of the records changed or deleted since, left as they are
};
// Deletes the records of a run unchanged since it made them, with their change rows (delete),
// and marks the run undone, in one transaction. Refuses a run that does not exist or was undone.
UndoneRun undoMonthRun(StoreConnection& store, qint64 run);

} // namespace data
