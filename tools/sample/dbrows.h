#pragma once
// The database as quorvel-db makes it: t_user and m_money with their indexes (q_changes comes
// with the first recorded save), and the rows of the demo and generated data written into them.
// Knows nothing of where the rows come from.
#include "data/sqlite/sqlitedb.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>

namespace dbtool {

// The stored form of a bare date: "YYYY-MM-DD 00:00:00".
QByteArray storedDate(int year, int month, int day);

// The empty tables t_user and m_money as data/store/tables.h defines them.
void createTables(data::SqliteDb& db);
// The plain indexes, made after the rows are in, which is faster than keeping them up to date.
void createIndexes(data::SqliteDb& db);

struct Employee {
    QByteArray name, number, title, grade, rank, joined;
    double overtime1 = 0, overtime2 = 0, overtime3 = 0;
    // What the pay records are made from; not stored in t_user.
    double baseSalary = 0, positionAllowance = 0, professionalAllowance = 0;
    int dependants = 0;
};

// Index into PayRecord::amounts of each amount column: approved items m_i1…m_i9, actual
// m_u1…m_u9, approved deductions m_di1…m_di7, actual m_du1…m_du7.
enum Amount { I1 = 0, U1 = 9, DI1 = 18, DU1 = 25, AmountCount = 32 };

struct PayRecord {
    QByteArray date, number, serial, note; // an empty note is stored as null
    std::array<std::optional<double>, AmountCount> amounts{};
    int workDays = 0, absentDays = 0, restDays = 0;
};

// Adds rows to t_user, one statement prepared for all of them.
class EmployeeInsert {
public:
    explicit EmployeeInsert(data::SqliteDb& db);
    void add(const Employee& e);

private:
    data::SqliteStatement m_st;
};

// Adds rows to m_money, one statement prepared for all of them.
class PayInsert {
public:
    explicit PayInsert(data::SqliteDb& db);
    void add(const PayRecord& r);

private:
    data::SqliteStatement m_st;
};

} // namespace dbtool
