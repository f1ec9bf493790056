// The SQLite side of a copy (cells read from and bound to statements) and the proof's figures.
#include "data/transfer/servercopy_p.h"

#include <QByteArray>

#include <bit>
#include <charconv>
#include <cstdint>
#include <sqlite3.h>

namespace data {
using namespace pgcopy;

Cell sqliteCell(sqlite3_stmt* st, int column, const QString& where)
{
    Cell c;
    switch (sqlite3_column_type(st, column)) {
    case SQLITE_INTEGER: c.type = Cell::Int; c.i = sqlite3_column_int64(st, column); break;
    case SQLITE_FLOAT: c.type = Cell::Real; c.d = sqlite3_column_double(st, column); break;
    case SQLITE_TEXT:
        c.type = Cell::Text;
        c.text = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, column)), sqlite3_column_bytes(st, column));
        break;
    case SQLITE_NULL: break;
    default:
        fail(QStringLiteral("%1 欄位 %2 存的是二進位資料，無法複製")
                 .arg(where, QString::fromUtf8(sqlite3_column_name(st, column))));
    }
    return c;
}

void bindCell(sqlite3_stmt* st, int parameter, const Cell& c)
{
    switch (c.type) {
    case Cell::Null: sqlite3_bind_null(st, parameter); break;
    case Cell::Int: sqlite3_bind_int64(st, parameter, c.i); break;
    case Cell::Real: sqlite3_bind_double(st, parameter, c.d); break;
    case Cell::Text: sqlite3_bind_text(st, parameter, c.text.constData(), int(c.text.size()), SQLITE_TRANSIENT); break;
    }
}

Tally::Tally(QString table, QStringList names, int dateColumn)
    : m_table(std::move(table)), m_names(std::move(names)), m_dateColumn(dateColumn)
{
    const auto n = std::size_t(m_names.size());
    m_figures.realSums.assign(n, 0.0);
    m_figures.intSums.assign(n, 0);
    m_figures.hasReal.assign(n, false);
    m_figures.hasInt.assign(n, false);
}

void Tally::add(const Row& row)
{
    TableFigures& f = m_figures;
    ++f.rows;
    for (std::size_t i = 0; i < row.size() && i < f.realSums.size(); ++i) {
        const Cell& c = row[i];
        if (c.type == Cell::Real) {
            f.realSums[i] += c.d;
            f.hasReal[i] = true;
        } else if (c.type == Cell::Int) {
            f.intSums[i] = qint64(std::uint64_t(f.intSums[i]) + std::uint64_t(c.i));
            f.hasInt[i] = true;
        } else if (int(i) == m_dateColumn && c.type == Cell::Text) {
            if (f.firstDate.isEmpty() || c.text < f.firstDate)
                f.firstDate = c.text;
            if (f.lastDate.isEmpty() || c.text > f.lastDate)
                f.lastDate = c.text;
        }
    }
}

QStringList proofLines(const std::vector<Tally>& source, const std::vector<Tally>& copy, bool& proven)
{
    proven = source.size() == copy.size();
    QStringList out;
    const auto line = [&](const QString& table, const QString& what, const QString& a, const QString& b, bool same) {
        proven = proven && same;
        out << QStringLiteral("  %1 %2：%3／%4 %5").arg(table, what, a, b, same ? QStringLiteral("相符") : QStringLiteral("不符"));
    };
    const auto real = [](double d) {
        char buf[32];
        const auto end = std::to_chars(buf, buf + sizeof buf, d).ptr;
        return QString::fromLatin1(buf, int(end - buf));
    };
    for (std::size_t t = 0; t < source.size() && t < copy.size(); ++t) {
        const TableFigures& a = source[t].figures();
        const TableFigures& b = copy[t].figures();
        const QString& table = source[t].table();
        line(table, QStringLiteral("筆數"), QString::number(a.rows), QString::number(b.rows), a.rows == b.rows);
        for (std::size_t i = 0; i < a.realSums.size() && i < b.realSums.size(); ++i) {
            const QString what = QStringLiteral("%1 合計").arg(source[t].names().value(int(i)));
            if (a.hasReal[i] || b.hasReal[i])
                line(table, what, real(a.realSums[i]), real(b.realSums[i]),
                     a.hasReal[i] == b.hasReal[i] && std::bit_cast<std::uint64_t>(a.realSums[i]) == std::bit_cast<std::uint64_t>(b.realSums[i]));
            if (a.hasInt[i] || b.hasInt[i])
                line(table, what, QString::number(a.intSums[i]), QString::number(b.intSums[i]),
                     a.hasInt[i] == b.hasInt[i] && a.intSums[i] == b.intSums[i]);
        }
        if (source[t].dateColumn() >= 0) {
            const QString name = source[t].names().value(source[t].dateColumn());
            const auto date = [](const QByteArray& d) { return d.isEmpty() ? QStringLiteral("（無）") : QString::fromLatin1(d); };
            line(table, QStringLiteral("%1 最早").arg(name), date(a.firstDate), date(b.firstDate), a.firstDate == b.firstDate);
            line(table, QStringLiteral("%1 最晚").arg(name), date(a.lastDate), date(b.lastDate), a.lastDate == b.lastDate);
        }
    }
    return out;
}

} // namespace data
