#pragma once
// The words of a PDF, page by page, as pdftotext -bbox reads them back: what a payslip shows
// and where, independent of how it was drawn.
#include <QProcess>
#include <QRegularExpression>
#include <QString>

#include <cmath>
#include <vector>

namespace testsupport {

struct PdfWord {
    QString text;
    double x = 0, y = 0;          // top-left, mm from the paper's corner
    double right = 0, bottom = 0; // bottom-right, likewise; not compared
    bool operator==(const PdfWord& o) const
    {
        return text == o.text && std::abs(x - o.x) < 0.05 && std::abs(y - o.y) < 0.05;
    }
};

struct PdfPage {
    double width = 0, height = 0; // mm
    std::vector<PdfWord> words;
};

inline std::vector<PdfPage> readPdfPages(const QString& file)
{
    std::vector<PdfPage> pages;
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), file, QStringLiteral("-")});
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return pages;
    const QString html = QString::fromUtf8(p.readAllStandardOutput());
    constexpr double mm = 25.4 / 72;
    static const QRegularExpression tag(QStringLiteral(
        R"re(<page width="([\d.]+)" height="([\d.]+)">|<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
    for (auto it = tag.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        if (!m.captured(1).isEmpty()) {
            pages.push_back({m.captured(1).toDouble() * mm, m.captured(2).toDouble() * mm, {}});
        } else if (!pages.empty()) {
            QString text = m.captured(7);
            text.replace(QLatin1String("&lt;"), QLatin1String("<")).replace(QLatin1String("&gt;"), QLatin1String(">"));
            text.replace(QLatin1String("&quot;"), QLatin1String("\"")).replace(QLatin1String("&apos;"), QLatin1String("'"));
            text.replace(QLatin1String("&amp;"), QLatin1String("&"));
            pages.back().words.push_back({text, m.captured(3).toDouble() * mm, m.captured(4).toDouble() * mm,
                                          m.captured(5).toDouble() * mm, m.captured(6).toDouble() * mm});
        }
    }
    return pages;
}

} // namespace testsupport
