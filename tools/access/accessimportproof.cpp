// The import's proof and report: the figures of each table as written, read back from the new
// file and set beside those taken from the Access rows, and the report that shows both.
#include "tools/access/accessimport_p.h"

#include <QFile>

#include <bit>
#include <cstring>

namespace dbtool::importer {
namespace {

bool sameBits(double a, double b)
{
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

} // namespace

void addToFigures(Figures& f, std::span<const data::ColumnDef> columns, const std::vector<Value>& row,
                  const char* dateColumn)
{
    ++f.rows;
    std::size_t r = 0, n = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const Value& v = row[i];
        if (columns[i].kind == FieldKind::Double) {
            if (v.type == Value::Real)
                f.realSums[r] += v.d;
            ++r;
        } else if (columns[i].kind == FieldKind::Integer) {
            if (v.type == Value::Int)
                f.intSums[n] += v.i;
            ++n;
        } else if (std::strcmp(columns[i].name, dateColumn) == 0 && v.type == Value::Text) {
            if (f.firstDate.isEmpty() || v.text < f.firstDate)
                f.firstDate = v.text;
            if (f.lastDate.isEmpty() || v.text > f.lastDate)
                f.lastDate = v.text;
        }
    }
}

Figures emptyFigures(std::span<const data::ColumnDef> columns)
{
    Figures f;
    for (const auto& c : columns) {
        if (c.kind == FieldKind::Double)
            f.realSums.push_back(0.0);
        else if (c.kind == FieldKind::Integer)
            f.intSums.push_back(0);
    }
    return f;
}

namespace {

class ReadBack {
public:
    explicit ReadBack(const QByteArray& path)
        : m_db(QFile::decodeName(path), data::SqliteDb::Mode::ReadOnly, {{}, QStringLiteral("讀回剛寫好的資料庫")})
    {
    }

    Figures figures(const TargetTable& t)
    {
        Figures f = emptyFigures(t.columns);
        QStringList numeric;
        for (const auto& c : t.columns)
            if (c.kind == FieldKind::Double || c.kind == FieldKind::Integer)
                numeric << QLatin1String(c.name);
        // Summed here, in rowid order (the order the rows were written), as the Access side was.
        data::SqliteStatement rows(m_db, QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid").arg(numeric.join(u','), QLatin1String(t.name)));
        while (rows.step()) {
            ++f.rows;
            std::size_t r = 0, n = 0;
            int col = 0;
            for (const auto& c : t.columns) {
                if (c.kind == FieldKind::Double) {
                    if (!rows.isNull(col))
                        f.realSums[r] += rows.real(col);
                    ++r;
                    ++col;
                } else if (c.kind == FieldKind::Integer) {
                    if (!rows.isNull(col))
                        f.intSums[n] += rows.integer(col);
                    ++n;
                    ++col;
                }
            }
        }
        data::SqliteStatement dates(m_db, QStringLiteral("SELECT min(%1), max(%1) FROM %2").arg(QLatin1String(t.dateColumn), QLatin1String(t.name)));
        if (dates.step()) {
            f.firstDate = dates.text(0);
            f.lastDate = dates.text(1);
        }
        return f;
    }

private:
    data::SqliteDb m_db;
};

} // namespace

void Import::verify(const QByteArray& built)
{
    ReadBack back(built);
    for (std::size_t i = 0; i < targetTables().size(); ++i)
        m_runs[i].written_ = back.figures(targetTables()[i]);
}

QString Import::report(const QString& newFile, bool& proven) const
{
    proven = true;
    QStringList out;
    out << QStringLiteral("匯入「%1」（Jet %2）到「%3」").arg(shown(m_file)).arg(m_jet).arg(shown(newFile));
    const auto targets = targetTables();
    for (std::size_t i = 0; i < targets.size(); ++i)
        out << QStringLiteral("%1：讀取 %2 筆，寫入 %3 筆").arg(QLatin1String(targets[i].name)).arg(m_runs[i].read).arg(m_runs[i].written);
    if (!m_skippedTables.isEmpty())
        out << QStringLiteral("略過的資料表：%1").arg(m_skippedTables.join(QStringLiteral("、")));
    for (std::size_t i = 0; i < targets.size(); ++i)
        if (!m_runs[i].skippedColumns.isEmpty())
            out << QStringLiteral("略過的欄位（%1）：%2").arg(QLatin1String(targets[i].name), m_runs[i].skippedColumns.join(QStringLiteral("、")));

    if (!m_longTexts.isEmpty())
        out << QStringLiteral("比本程式欄寬長的文字（照原樣保留）：") << m_longTexts;
    if (!m_unusual.isEmpty()) {
        out << QStringLiteral("薪資資料不會有的值（依 --keep-unusual-values 照原樣保留，請逐一核對）：");
        for (const QString& line : m_unusual)
            out << QStringLiteral("  ") + line;
    }
    out << QStringLiteral("核對（從 Access 檔讀到的／寫進新檔的）：");
    const auto line = [&](const char* table, const QString& what, const QString& a, const QString& b, bool same) {
        if (!same)
            proven = false;
        out << QStringLiteral("  %1 %2：%3／%4 %5").arg(QLatin1String(table), what, a, b, same ? QStringLiteral("相符") : QStringLiteral("不符"));
    };
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const TargetTable& t = targets[i];
        const Figures& a = m_runs[i].access;
        const Figures& b = m_runs[i].written_;
        line(t.name, QStringLiteral("筆數"), QString::number(a.rows), QString::number(b.rows), a.rows == b.rows && a.rows == m_runs[i].read);
        std::size_t r = 0, n = 0;
        for (const auto& c : t.columns) {
            if (c.kind == FieldKind::Double) {
                line(t.name, QStringLiteral("%1 合計").arg(QLatin1String(c.name)), QString::fromLatin1(shortestText(a.realSums[r])),
                     QString::fromLatin1(shortestText(b.realSums[r])), sameBits(a.realSums[r], b.realSums[r]));
                ++r;
            } else if (c.kind == FieldKind::Integer) {
                line(t.name, QStringLiteral("%1 合計").arg(QLatin1String(c.name)), QString::number(a.intSums[n]),
                     QString::number(b.intSums[n]), a.intSums[n] == b.intSums[n]);
                ++n;
            }
        }
        const auto date = [](const QByteArray& d) { return d.isEmpty() ? QStringLiteral("（無）") : QString::fromLatin1(d); };
        line(t.name, QStringLiteral("%1 最早").arg(QLatin1String(t.dateColumn)), date(a.firstDate), date(b.firstDate), a.firstDate == b.firstDate);
        line(t.name, QStringLiteral("%1 最晚").arg(QLatin1String(t.dateColumn)), date(a.lastDate), date(b.lastDate), a.lastDate == b.lastDate);
    }
    out << (proven ? QStringLiteral("結果：全部相符，已寫出「%1」").arg(shown(newFile))
                   : QStringLiteral("結果：有數字不符，沒有寫出「%1」").arg(shown(newFile)));
    // The figures compare two readings of ours; the Access file has no checksums to compare with.
    if (proven)
        out << QStringLiteral("（核對證明新檔與從 Access 檔讀到的一致，不證明 Access 檔完好：Access 檔沒有檢查碼，"
                              "存放的值若有位元組損壞，任何程式都讀不出來）");
    return out.join(u'\n') + u'\n';
}

} // namespace dbtool::importer
