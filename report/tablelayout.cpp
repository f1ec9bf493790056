#include "tablelayout.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>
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
    f.setPointSizeF(std::max(points, kSmallestPt));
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

private:
    const QFontMetricsF& m_metrics;
    std::array<double, 128> m_ascii{};
};

struct Fonts {
    QFont body = fontOf(kBodyPt, false), bold = fontOf(kBodyPt, true), titles = fontOf(kTitlesPt, true);
    QFontMetricsF bodyMetrics{body, &measuringDevice()}, boldMetrics{bold, &measuringDevice()},
        titleMetrics{titles, &measuringDevice()};
    Widths bodyWidths{bodyMetrics}, boldWidths{boldMetrics}, titleWidths{titleMetrics};
};

const Fonts& fonts()
{
    static const Fonts f;
    return f;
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

LaidRow layRow(LaidRow::Kind kind, int index, const std::vector<QString>& texts, const std::vector<Column>& columns)
{
    const Fonts& f = fonts();
    const bool data = kind == LaidRow::Kind::Data, titles = kind == LaidRow::Kind::Titles;
    const QFontMetricsF& metrics = data ? f.bodyMetrics : titles ? f.titleMetrics : f.boldMetrics;
    const Widths& widths = data ? f.bodyWidths : titles ? f.titleWidths : f.boldWidths;
    LaidRow row;
    row.kind = kind;
    row.row = index;
    qsizetype most = 1;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        row.lines.push_back(wrap(texts[c], columns[c].widthMm - 2 * kPadXMm, metrics, widths));
        most = std::max(most, row.lines.back().size());
    }
    row.height = double(most) * mm(metrics.height(), kDpi) + 2 * kPadYMm;
    return row;
}

std::vector<QString> textsOf(const std::vector<Cell>& cells)
{
    std::vector<QString> texts;
    texts.reserve(cells.size());
    for (const Cell& c : cells)
        texts.push_back(c.text);
    return texts;
}

void drawText(QPainter& p, const QString& text, double leftMm, double topMm, double widthMm, bool right,
              const QFontMetricsF& metrics, double dpi)
{
    const double x = right ? device(leftMm + widthMm, dpi) - metrics.horizontalAdvance(text) : device(leftMm, dpi);
    p.drawText(QPointF(x, device(topMm, dpi) + metrics.ascent()), text);
}

} // namespace

QString pageText(int page, int pages)
{
    if (pages <= 0)
        return QStringLiteral("第 %1 頁，頁數計算中").arg(page);
    return QStringLiteral("第 %1 頁，共 %2 頁").arg(page).arg(pages);
}

Layout layOut(const ReportTable& table)
{
    Layout layout;
    const double bottom = kPaperHeightMm - kMarginMm;
    for (std::size_t p = 0; p < table.parts.size(); ++p) {
        const TablePart& part = table.parts[p];
        std::vector<double> edges{kMarginMm};
        std::vector<QString> titles;
        for (const Column& c : part.columns) {
            edges.push_back(edges.back() + c.widthMm);
            titles.push_back(c.title);
        }
        layout.columnEdges.push_back(edges);
        const LaidRow titleRow = layRow(LaidRow::Kind::Titles, -1, titles, part.columns);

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
            if (y + row.height > bottom && layout.pages.back().rows.size() > 1)
                newPage(false);
            row.top = y;
            y += row.height;
            layout.pages.back().rows.push_back(std::move(row));
        };
        for (std::size_t r = 0; r < part.rows.size(); ++r)
            place(layRow(LaidRow::Kind::Data, int(r), textsOf(part.rows[r]), part.columns));
        if (!part.totals.empty())
            place(layRow(LaidRow::Kind::Totals, -1, textsOf(part.totals), part.columns));
    }
    return layout;
}

void paintPage(QPainter& p, const ReportTable& table, const Layout& layout, int index, double dpi)
{
    const LaidPage& page = layout.pages[std::size_t(index)];
    const TablePart& part = table.parts[std::size_t(page.part)];
    const std::vector<double>& edges = layout.columnEdges[std::size_t(page.part)];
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

    const QFont body = fontOf(kBodyPt, false), bold = fontOf(kBodyPt, true), titles = fontOf(kTitlesPt, true);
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
