#pragma once
// The captions of the employee's (t_user) and the pay record's (m_money) columns, written once
// for all that show them: the screens' labels, the employee grid's titles, the registers'
// column heads and the record of changes; and of the insurance data (q_insured) and tables
// (q_rates) as their files head them, for the record of changes. Texts only: reads no data set
// and no store.
#include <QString>

namespace data {

struct ColumnCaption {
    const char* column;
    // Beside the column's box on its own screen (the employee screen's for t_user, the payroll
    // screen's for m_money), blanks inside as drawn: they spread a short caption over the
    // label's width. A pay amount's two columns (approved, actual) stand in one row under one.
    const char* label;
    // Heading the column where room is short: the employee grid, the registers.
    const char* title;
    // t_user's beside its box in the payroll screen's employee box; null where none stands there.
    const char* onPayroll;
};

// The captions of a column of t_user, m_money, q_insured or q_rates (any letter case); nullptr
// for a column nothing captions and for other tables. m_money's calculated totals (m_i10, m_u10, m_di8, m_du8, m_in,
// m_um, m_km) have theirs too.
const ColumnCaption* captionOf(const QString& table, const QString& column);
// The label; the column name itself for a column no screen labels.
QString columnCaption(const QString& table, const QString& column);
// The title; the column name itself for a column without one.
QString columnTitle(const QString& table, const QString& column);

} // namespace data
