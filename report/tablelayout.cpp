#include "report/tablelayout.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QLocale>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <stdexcept>

namespace reports {

namespace {

// Texts are measured at the PDF's own resolution, so the layout holds on paper exactly.
constexpr int kDpi = 1200;
constexpr double kPadXMm = 0.7, kPadYMm = 0.6;
constexpr double kTitlePt = 14, kHeadingPt = 10, kPartPt = 9;
// Where the heading's lines, the part title and the table begin.
constexpr double kHeadingTopMm = kMarginMm, kSecondLineMm = 18, kPartTitleMm = 24.5, kTableTopMm = 30;

double mm(double device, double dpi) { return device * 25.4 / dpi; }
double device(double millimetres, double dpi) { return millimetres * dpi / 25.4; }

QFont fontOf(double points, bool bold)
{
    // Latin from the first face, Chinese from the next: the faces the payslip is set in.
    QFont f;
    f.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("AR PL UMing TW")});
    f.setPointSizeF(points);
    f.setBold(bold);
    f.setStyleStrategy(QFont::PreferNoShaping);
    return f;
}

// A paint device of the PDF's resolution that only measures.
const QImage& measuringDevice()
{
    static const QImage image = [] {
        QImage i(1, 1, QImage::Format_Mono);
        i.setDotsPerMeterX(qRound(kDpi / 0.0254));
        i.setDotsPerMeterY(qRound(kDpi / 0.0254));
        return i;
    }();
    return image;
}

// Text widths, fast for the digits and Latin letters that most cells hold: the advances of the
// single characters summed, with room to spare for any pair the font sets wider. A text that
// does not fit by that sum is measured whole.
class Widths {
public:
    explicit Widths(const QFontMetricsF& metrics) : m_metrics(metrics)
    {
        for (int c = 0; c < 128; ++c)
            m_ascii[std::size_t(c)] = metrics.horizontalAdvance(QChar(c));
    }
    bool fits(const QString& text, double width) const
    {
        double sum = 0;
        for (const QChar c : text) {
            if (c.unicode() >= 128)
                return m_metrics.horizontalAdvance(text) <= width;
            sum += m_ascii[c.unicode()];
        }
        return sum <= width * 0.97 || m_metrics.horizontalAdvance(text) <= width;
    }
    // Near the text's width, cheaply: to find the few texts of a column worth measuring whole.
    double estimate(const QString& text) const
    {
        double sum = 0;
        for (const QChar c : text) {
            if (c.unicode() >= 128)
                return m_metrics.horizontalAdvance(text);
            sum += m_ascii[c.unicode()];
        }
        return sum;
    }
    double exact(const QString& text) const { return m_metrics.horizontalAdvance(text); }

private:
    const QFontMetricsF& m_metrics;
    std::array<double, 128> m_ascii{};
};

// The table's fonts at one size of its rows' text; the column titles in proportion.
struct Fonts {
    explicit Fonts(double bodyPt)
        : body(fontOf(bodyPt, false)), bold(fontOf(bodyPt, true)), titles(fontOf(bodyPt * kTitlesPt / kBodyPt, true))
    {
    }
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;
    QFont body, bold, titles;
    QFontMetricsF bodyMetrics{body, &measuringDevice()}, boldMetrics{bold, &measuringDevice()},
        titleMetrics{titles, &measuringDevice()};
    Widths bodyWidths{bodyMetrics}, boldWidths{boldMetrics}, titleWidths{titleMetrics};
};

// Sizes are chosen in steps of a twentieth of a point, so only a few sets are ever made.
const Fonts& fontsAt(double bodyPt)
{
    static std::mutex guard;
    static std::map<int, std::unique_ptr<Fonts>> made;
    const int key = qRound(bodyPt * 20);
    const std::lock_guard lock(guard);
    std::unique_ptr<Fonts>& f = made[key];
    if (!f)
        f = std::make_unique<Fonts>(key / 20.0);
    return *f;
}

// The text's lines within width mm: one where it fits, else broken between characters
// (never inside one), as many as it needs.
QStringList wrap(const QString& text, double widthMm, const QFontMetricsF& metrics, const Widths& widths)
{
    const double width = device(widthMm, kDpi);
    if (text.isEmpty() || widths.fits(text, width))
        return {text};
    QStringList lines;
    QString line;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype next = finder.toNextBoundary(); next >= 0; next = finder.toNextBoundary()) {
        const QString piece = text.mid(start, next - start);
        if (!line.isEmpty() && metrics.horizontalAdvance(line + piece) > width) {
            lines << line;
            line.clear();
        }
        line += piece;
        start = next;
    }
    if (!line.isEmpty())
        lines << line;
    return lines;
}

// A column title's two halves, split between characters: the narrowest a title may be laid in
// is two lines.
std::vector<QString> titleHalves(const QString& title)
{
    std::vector<qsizetype> bounds;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, title);
    for (qsizetype b = finder.toNextBoundary(); b >= 0; b = finder.toNextBoundary())
        bounds.push_back(b);
    if (bounds.size() < 2)
        return {title};
    const qsizetype middle = bounds[(bounds.size() - 1) / 2];
    return {title.left(middle), title.mid(middle)};
}

// A title on one line where it fits, else in two even halves, else as many lines as it needs.
QStringList wrapTitle(const QString& title, double widthMm, const Fonts& f)
{
    const double width = device(widthMm, kDpi);
    if (f.titleWidths.fits(title, width))
        return {title};
    if (const std::vector<QString> halves = titleHalves(title); halves.size() == 2
        && f.titleWidths.exact(halves[0]) <= width && f.titleWidths.exact(halves[1]) <= width)
        return {halves[0], halves[1]};
    return wrap(title, widthMm, f.titleMetrics, f.titleWidths);
}

bool isFigure(const Column& column)
{
    return column.kind != ColumnKind::Text;
}

LaidRow layRow(LaidRow::Kind kind, int index, std::vector<QString> texts, const std::vector<Column>& columns,
               const std::vector<double>& widths, const Fonts& f)
{
    const bool data = kind == LaidRow::Kind::Data, titles = kind == LaidRow::Kind::Titles;
    const QFontMetricsF& metrics = data ? f.bodyMetrics : titles ? f.titleMetrics : f.boldMetrics;
    const Widths& fit = data ? f.bodyWidths : titles ? f.titleWidths : f.boldWidths;
    LaidRow row;
    row.kind = kind;
    row.row = index;
    qsizetype most = 1;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        // A figure stays on its line: its column was made wide enough for it.
        if (isFigure(columns[c]) && !titles)
            row.lines.push_back({std::move(texts[c])});
        else if (titles)
            row.lines.push_back(wrapTitle(texts[c], widths[c] - 2 * kPadXMm, f));
        else
            row.lines.push_back(wrap(texts[c], widths[c] - 2 * kPadXMm, metrics, fit));
        most = std::max(most, row.lines.back().size());
    }
    row.height = double(most) * mm(metrics.height(), kDpi) + 2 * kPadYMm;
    return row;
}

std::vector<QString> shownTexts(const std::vector<Cell>& cells, const std::vector<Column>& columns)
{
    std::vector<QString> texts;
    texts.reserve(cells.size());
    for (std::size_t c = 0; c < cells.size(); ++c)
        texts.push_back(shownText(cells[c], columns[c].kind));
    return texts;
}

// The texts that decide a column's width, by the font each is drawn in: the widest figures
// (or texts), measured whole only where the cheap estimate puts them near the widest.
struct WidthTexts {
    std::vector<QString> body, bold, titles;
};

std::vector<WidthTexts> widthTexts(const TablePart& part, const std::vector<std::vector<QString>>& rows,
                                   const std::vector<QString>& totals, const Fonts& f)
{
    std::vector<WidthTexts> out(part.columns.size());
    for (std::size_t c = 0; c < part.columns.size(); ++c) {
        WidthTexts& w = out[c];
        double widest = 0;
        for (const auto& row : rows)
            widest = std::max(widest, f.bodyWidths.estimate(row[c]));
        // The estimate differs from the whole measure by a pair set closer, never by this much.
        const double near = widest * 0.96;
        for (const auto& row : rows)
            if (!row[c].isEmpty() && f.bodyWidths.estimate(row[c]) >= near
                && std::find(w.body.begin(), w.body.end(), row[c]) == w.body.end())
                w.body.push_back(row[c]);
        if (c < totals.size() && !totals[c].isEmpty())
            w.bold.push_back(totals[c]);
        w.titles = titleHalves(part.columns[c].title);
    }
    return out;
}

// The widest of the texts at one size, in mm.
double widestMm(const WidthTexts& texts, const Fonts& f)
{
    double widest = 0;
    for (const QString& t : texts.body)
        widest = std::max(widest, f.bodyWidths.exact(t));
    for (const QString& t : texts.bold)
        widest = std::max(widest, f.boldWidths.exact(t));
    return mm(widest, kDpi);
}

double titleMm(const WidthTexts& texts, const Fonts& f)
{
    double widest = 0;
    for (const QString& t : texts.titles)
        widest = std::max(widest, f.titleWidths.exact(t));
    return mm(widest, kDpi);
}

struct Sizing {
    double bodyPt = kBodyPt;
    std::vector<double> widths; // mm, padding included
};

// The largest size, kBodyPt at most, at which every figure of the part fits its column on
// the page's width, and the columns' widths at it. A text column takes its designed width
// (less where none of its texts needs it); the room left goes first to titles that then fit on
// one line, then to text columns' longer texts (up to twice the designed width), and what
// remains is shared evenly.
Sizing sizeColumns(const TablePart& part, const std::vector<std::vector<QString>>& rows, const std::vector<QString>& totals)
{
    const double room = kPaperWidthMm - 2 * kMarginMm;
    const std::size_t n = part.columns.size();
    const double padding = 2 * kPadXMm * double(n);
    const std::vector<WidthTexts> texts = widthTexts(part, rows, totals, fontsAt(kBodyPt));
    Sizing s;
    std::vector<double> least(n), oneLineTitle(n), wanted(n);
    for (;;) {
        const Fonts& f = fontsAt(s.bodyPt);
        const double scale = s.bodyPt / kBodyPt;
        double sum = 0;
        for (std::size_t c = 0; c < n; ++c) {
            const double text = widestMm(texts[c], f), title = titleMm(texts[c], f);
            if (isFigure(part.columns[c])) {
                least[c] = wanted[c] = std::max(text, title) + 2 * kPadXMm;
            } else {
                const double designed = part.columns[c].widthMm * scale;
                least[c] = std::max(std::min(text, designed - 2 * kPadXMm), title) + 2 * kPadXMm;
                wanted[c] = std::max(std::min(text, 2 * designed - 2 * kPadXMm), title) + 2 * kPadXMm;
            }
            oneLineTitle[c] = mm(f.titleWidths.exact(part.columns[c].title), kDpi) + 2 * kPadXMm;
            sum += least[c];
        }
        if (sum <= room || s.bodyPt <= 1)
            break;
        // The texts' widths go with the size, the padding stays: the size that fits, a step
        // less when measuring at it says otherwise.
        const double fits = std::floor(s.bodyPt * (room - padding) / (sum - padding) * 20) / 20;
        s.bodyPt = std::max(1.0, std::min(fits, s.bodyPt - 0.05));
    }
    s.widths = least;
    double spare = room - std::accumulate(least.begin(), least.end(), 0.0);
    for (std::size_t c = 0; c < n; ++c) {
        // Only the whole of it puts a title on one line.
        const double more = oneLineTitle[c] - s.widths[c];
        if (more > 0 && more <= spare) {
            s.widths[c] += more;
            spare -= more;
        }
    }
    for (std::size_t c = 0; c < n && spare > 0; ++c) {
        const double more = std::clamp(wanted[c] - s.widths[c], 0.0, spare);
        s.widths[c] += more;
        spare -= more;
    }
    if (spare > 0)
        for (double& w : s.widths)
            w += spare / double(n);
    return s;
}

void drawText(QPainter& p, const QString& text, double leftMm, double topMm, double widthMm, bool right,
              const QFontMetricsF& metrics, double dpi)
{
    const double x = right ? device(leftMm + widthMm, dpi) - metrics.horizontalAdvance(text) : device(leftMm, dpi);
    p.drawText(QPointF(x, device(topMm, dpi) + metrics.ascent()), text);
}

// A figure's integer digits grouped by three with the locale's separator, the one that goes
// with the point formatDouble writes. An exponent form, or anything else, is left as it is.
QString grouped(const QString& figure)
{
    const QLocale locale;
    const QString point = locale.decimalPoint();
    QString group = locale.groupSeparator();
    if (group.isEmpty() || group == point)
        group = point == QLatin1String(",") ? QStringLiteral(".") : QStringLiteral(",");
    const qsizetype start = figure.startsWith(QLatin1Char('-')) ? 1 : 0;
    qsizetype end = start;
    while (end < figure.size() && figure[end] >= QLatin1Char('0') && figure[end] <= QLatin1Char('9'))
        ++end;
    if (end - start <= 3 || figure.contains(QLatin1Char('E')))
        return figure;
    QString out = figure.left(start);
    for (qsizetype i = start; i < end; ++i) {
        if (i > start && (end - i) % 3 == 0)
            out += group;
        out += figure[i];
    }
    return out + figure.mid(end);
}

// A text on one line: each control character (a tab, a line break, CR LF as one) a space.
QString oneLine(const QString& text)
{
    const auto isBreak = [](QChar c) {
        return c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
    };
    if (std::none_of(text.begin(), text.end(), isBreak))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
            continue;
        out += isBreak(text[i]) ? QChar(QLatin1Char(' ')) : text[i];
    }
    return out;
}

} // namespace

QString pageText(int page, int pages)
{
    if (pages <= 0)
        return QStringLiteral("第 %1 頁，頁數計算中").arg(page);
    return QStringLiteral("第 %1 頁，共 %2 頁").arg(page).arg(pages);
}

QString shownText(const Cell& cell, ColumnKind kind)
{
    return kind != ColumnKind::Text && cell.isNumber ? grouped(cell.text) : oneLine(cell.text);
}

Layout layOut(const ReportTable& table)
{
    Layout layout;
    const double bottom = kPaperHeightMm - kMarginMm;
    for (std::size_t p = 0; p < table.parts.size(); ++p) {
        const TablePart& part = table.parts[p];
        std::vector<std::vector<QString>> rows;
        rows.reserve(part.rows.size());
        for (const auto& r : part.rows)
            rows.push_back(shownTexts(r, part.columns));
        const std::vector<QString> totals = shownTexts(part.totals, part.columns);
        const Sizing sizing = sizeColumns(part, rows, totals);
        const Fonts& f = fontsAt(sizing.bodyPt);
        layout.bodyPt.push_back(sizing.bodyPt);

        std::vector<double> edges{kMarginMm};
        std::vector<QString> titles;
        for (std::size_t c = 0; c < part.columns.size(); ++c) {
            edges.push_back(edges.back() + sizing.widths[c]);
            titles.push_back(part.columns[c].title);
        }
        layout.columnEdges.push_back(edges);
        const LaidRow titleRow = layRow(LaidRow::Kind::Titles, -1, titles, part.columns, sizing.widths, f);

        double y = 0;
        auto newPage = [&](bool first) {
            layout.pages.push_back({int(p), first && !part.title.isEmpty(), {}});
            LaidRow r = titleRow;
            r.top = kTableTopMm;
            layout.pages.back().rows.push_back(r);
            y = r.top + r.height;
        };
        newPage(true);
        auto place = [&](LaidRow row) {
            // A row goes whole onto the next page when it does not fit below the last one;
            // on a page of its own it is placed even if taller (a text no name column holds).
            // The totals take the page's last row along rather than stand alone below the titles.
            std::vector<LaidRow>* onPage = &layout.pages.back().rows;
            if (y + row.height > bottom && onPage->size() > 1) {
                std::optional<LaidRow> along;
                if (row.kind == LaidRow::Kind::Totals && onPage->size() > 2) {
                    along = std::move(onPage->back());
                    onPage->pop_back();
                }
                newPage(false);
                onPage = &layout.pages.back().rows;
                if (along) {
                    along->top = y;
                    y += along->height;
                    onPage->push_back(std::move(*along));
                }
            }
            row.top = y;
            y += row.height;
            onPage->push_back(std::move(row));
        };
        for (std::size_t r = 0; r < rows.size(); ++r)
            place(layRow(LaidRow::Kind::Data, int(r), std::move(rows[r]), part.columns, sizing.widths, f));
        if (!part.totals.empty())
            place(layRow(LaidRow::Kind::Totals, -1, totals, part.columns, sizing.widths, f));
    }
    return layout;
}

void paintPage(QPainter& p, const ReportTable& table, const Layout& layout, int index, double dpi)
{
    const LaidPage& page = layout.pages[std::size_t(index)];
    const TablePart& part = table.parts[std::size_t(page.part)];
    const std::vector<double>& edges = layout.columnEdges[std::size_t(page.part)];
    const double bodyPt = layout.bodyPt[std::size_t(page.part)];
    const double width = kPaperWidthMm - 2 * kMarginMm;
    p.setPen(Qt::black);

    // The heading: title centred; period centred below it, the date made on the left and the
    // page on the right.
    const QFont reportTitle = fontOf(kTitlePt, true), heading = fontOf(kHeadingPt, false), small = fontOf(kBodyPt, false);
    const QFontMetricsF reportTitleMetrics(reportTitle, p.device()), headingMetrics(heading, p.device()), smallMetrics(small, p.device());
    auto centred = [&](const QString& text, double top, const QFont& font, const QFontMetricsF& m) {
        p.setFont(font);
        const double x = device(kMarginMm + width / 2, dpi) - m.horizontalAdvance(text) / 2;
        p.drawText(QPointF(x, device(top, dpi) + m.ascent()), text);
    };
    centred(table.title, kHeadingTopMm, reportTitle, reportTitleMetrics);
    centred(table.period, kSecondLineMm, heading, headingMetrics);
    p.setFont(small);
    drawText(p, table.printedOn, kMarginMm, kSecondLineMm + 0.5, width, false, smallMetrics, dpi);
    drawText(p, pageText(index + 1, layout.counted ? int(layout.pages.size()) : 0), kMarginMm, kSecondLineMm + 0.5, width, true, smallMetrics, dpi);
    if (page.partTitle) {
        const QFont partFont = fontOf(kPartPt, true);
        p.setFont(partFont);
        drawText(p, part.title, kMarginMm, kPartTitleMm, width, false, QFontMetricsF(partFont, p.device()), dpi);
    }

    const QFont body = fontOf(bodyPt, false), bold = fontOf(bodyPt, true), titles = fontOf(bodyPt * kTitlesPt / kBodyPt, true);
    const QFontMetricsF bodyMetrics(body, p.device()), boldMetrics(bold, p.device()), titleMetrics(titles, p.device());
    const double thin = device(0.1, dpi), heavy = device(0.3, dpi);
    const double tableTop = page.rows.front().top;
    const LaidRow& last = page.rows.back();
    const double tableBottom = last.top + last.height;
    for (const LaidRow& row : page.rows) {
        const bool data = row.kind == LaidRow::Kind::Data;
        if (row.kind == LaidRow::Kind::Titles)
            p.fillRect(QRectF(device(edges.front(), dpi), device(row.top, dpi), device(edges.back() - edges.front(), dpi),
                              device(row.height, dpi)),
                       QColor(230, 230, 230));
        const bool isTitles = row.kind == LaidRow::Kind::Titles;
        p.setFont(data ? body : isTitles ? titles : bold);
        const QFontMetricsF& metrics = data ? bodyMetrics : isTitles ? titleMetrics : boldMetrics;
        const double step = mm(metrics.height(), dpi);
        for (std::size_t c = 0; c < row.lines.size(); ++c) {
            // Titles centred; amounts and counts to the right, texts to the left.
            const bool right = part.columns[c].kind != ColumnKind::Text;
            const double left = edges[c] + kPadXMm, cellWidth = edges[c + 1] - edges[c] - 2 * kPadXMm;
            double top = row.top + kPadYMm;
            for (const QString& line : row.lines[c]) {
                if (row.kind == LaidRow::Kind::Titles) {
                    const double x = device(left + cellWidth / 2, dpi) - metrics.horizontalAdvance(line) / 2;
                    p.drawText(QPointF(x, device(top, dpi) + metrics.ascent()), line);
                } else {
                    drawText(p, line, left, top, cellWidth, right, metrics, dpi);
                }
                top += step;
            }
        }
        // The rule above the row: heavy above the totals.
        p.setPen(QPen(Qt::black, row.kind == LaidRow::Kind::Totals ? heavy : thin));
        p.drawLine(QPointF(device(edges.front(), dpi), device(row.top, dpi)), QPointF(device(edges.back(), dpi), device(row.top, dpi)));
    }
    p.setPen(QPen(Qt::black, thin));
    p.drawLine(QPointF(device(edges.front(), dpi), device(tableBottom, dpi)), QPointF(device(edges.back(), dpi), device(tableBottom, dpi)));
    for (double x : edges)
        p.drawLine(QPointF(device(x, dpi), device(tableTop, dpi)), QPointF(device(x, dpi), device(tableBottom, dpi)));
}

void writePdf(const ReportTable& table, const QString& file, const QString& shownName, int first, int last)
{
    const Layout layout = layOut(table);
    const int count = int(layout.pages.size());
    first = std::clamp(first, 1, std::max(count, 1));
    last = last <= 0 ? count : std::clamp(last, first, count);
    QPdfWriter writer(file);
    writer.setResolution(kDpi);
    writer.setTitle(table.title + QLatin1Char(' ') + table.period);
    writer.setCreator(QStringLiteral("Quorvel"));
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(0, 0, 0, 0)));
    QPainter painter;
    if (!painter.begin(&writer))
        throw std::runtime_error(QStringLiteral("無法寫入 PDF 檔案「%1」").arg(shownName).toStdString());
    for (int i = first - 1; i < last; ++i) {
        if (i > first - 1)
            writer.newPage();
        paintPage(painter, table, layout, i, kDpi);
    }
    if (!painter.end())
        throw std::runtime_error(QStringLiteral("PDF 檔案「%1」沒有寫完").arg(shownName).toStdString());
}

} // namespace reports
