#pragma once
// The seven pay totals of a pay record, shared by the payroll screen and the payslip: the one
// place their rule lives. Writes the totals of the current row only; never stores anything.
#include "data/dataset/field.h"
#include <array>

namespace data {

struct PayFields {
    std::array<Field*, 9> i{};  // m_i1..m_i9, approved payable
    std::array<Field*, 9> u{};  // m_u1..m_u9, actual payable
    std::array<Field*, 7> di{}; // m_di1..m_di7, approved deductions
    std::array<Field*, 7> du{}; // m_du1..m_du7, actual deductions
    Field* i10 = nullptr;
    Field* u10 = nullptr;
    Field* di8 = nullptr;
    Field* du8 = nullptr;
    Field* in = nullptr;
    Field* um = nullptr;
    Field* km = nullptr;
};

// Writes the totals: i10, u10, di8 and du8 the sums of i, u, di and du; in = u10, um = du8,
// km = u10 - du8. Sums in extended precision, rounded to double once when written. Null
// amounts count as 0. Every pointer must be set and the seven totals must be calculated
// fields: call it from the data set's onCalcFields (elsewhere they refuse the write).
void computePayTotals(const PayFields& f);

} // namespace data
