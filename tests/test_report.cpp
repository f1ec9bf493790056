// The payslip: rendered to PDF through the print path and read back with pdftotext, the
// engine's drawing on a raster, the preview's wait, printer setup and printing, through a
// print server of the test's own.
#include "controls/messagebox.h"
#include "cupsserver.h"
#include "data/dataset/dataset.h"
#include "data/payroll/payrecord.h"
#include "data/store/connection.h"
#include "data/values/fieldkind.h"
#include "report/cupsprint.h"
#include "report/pdfname.h"
#include "report/previewwindow.h"
#include "report/printersetup.h"
#include "report/Repost1_p.h"
#include "testsupport.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <map>
#include <optional>

using controls::BoxKind;
using testsupport::exec;

namespace {

constexpr double kPtToMm = 25.4 / 72;
constexpr double kTolerance = 0.5; // mm

struct Word {
    QString text;
    double x0, y0, x1, y1; // mm from the paper's top-left corner
    double centreY() const { return (y0 + y1) / 2; }
};

struct PdfText {
    int pages = 0;
    double width = 0, height = 0; // mm, first page
    std::vector<Word> words;
};

QString unescape(QString s)
{
    s.replace(QLatin1String("&lt;"), QLatin1String("<")).replace(QLatin1String("&gt;"), QLatin1String(">"));
    s.replace(QLatin1String("&quot;"), QLatin1String("\"")).replace(QLatin1String("&apos;"), QLatin1String("'"));
    return s.replace(QLatin1String("&amp;"), QLatin1String("&"));
}

PdfText readPdf(const QString& file)
{
    PdfText result;
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), file, QStringLiteral("-")});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        qWarning() << "pdftotext failed on" << file << p.readAllStandardError();
        return result;
    }
    const QString html = QString::fromUtf8(p.readAllStandardOutput());
    static const QRegularExpression page(QStringLiteral(R"re(<page width="([\d.]+)" height="([\d.]+)">)re"));
    for (auto it = page.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        if (result.pages++ == 0) {
            result.width = m.captured(1).toDouble() * kPtToMm;
            result.height = m.captured(2).toDouble() * kPtToMm;
        }
    }
    static const QRegularExpression word(QStringLiteral(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
    for (auto it = word.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        result.words.push_back({unescape(m.captured(5)), m.captured(1).toDouble() * kPtToMm,
                                m.captured(2).toDouble() * kPtToMm, m.captured(3).toDouble() * kPtToMm,
                                m.captured(4).toDouble() * kPtToMm});
    }
    return result;
}

QString pdfFonts(const QString& file)
{
    QProcess p;
    p.start(QStringLiteral("pdffonts"), {file});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The payslip as designed, transcribed from the design's element table: every element in
// drawing order, positions in millimetres from the band's top-left corner. The expected
// places on paper come from here, never from the report's own table.
enum DesignKind { Rect, TopBottom, VLine, HLine, Label, Data };
enum DesignAlign { N, L, R, C }; // N: a shape
enum DesignFont { Plain, Bold, Title, Date };

struct Designed {
    const char* name;
    DesignKind kind;
    const char* text; // caption or field
    double left, top, width, height;
    DesignAlign align;
    DesignFont font;
    int pen; // shapes
};

const Designed kDesign[] = {
    {"QRShape1", Rect, "", 1.06, 11.64, 187.59, 77.52, N, Plain, 2},
    {"QRShape4", TopBottom, "", 2.12, 80.43, 184.41, 7.14, N, Plain, 1},
    {"QRLabel6", Label, "應支金額", 4.76, 82.02, 17.20, 4.50, L, Plain, 0},
    {"QRLabel7", Label, "應扣金額", 67.20, 82.02, 17.20, 4.50, L, Plain, 0},
    {"QRLabel8", Label, "實支金額", 132.82, 82.02, 17.20, 4.50, L, Plain, 0},
    {"QRShape5", Rect, "", 121.71, 12.70, 65.62, 66.94, N, Plain, 2},
    {"QRShape2", Rect, "", 122.77, 13.76, 63.24, 5.82, N, Plain, 1},
    {"QRLabel1", Label, "應扣金額", 126.47, 14.55, 17.20, 4.50, L, Plain, 0},
    {"QRLabel19", Label, "核定金額", 148.70, 14.55, 17.20, 4.50, L, Plain, 0},
    {"QRLabel20", Label, "實支金額", 167.75, 14.55, 17.20, 4.50, L, Plain, 0},
    {"QRShape6", Rect, "", 122.77, 20.11, 63.24, 5.56, N, Plain, 1},
    {"QRShape7", Rect, "", 122.77, 25.93, 63.24, 5.56, N, Plain, 1},
    {"QRShape8", Rect, "", 122.77, 31.75, 63.24, 5.56, N, Plain, 1},
    {"QRShape9", Rect, "", 122.77, 37.57, 63.24, 5.56, N, Plain, 1},
    {"QRShape10", Rect, "", 122.77, 43.39, 63.24, 5.56, N, Plain, 1},
    {"QRShape13", Rect, "", 122.77, 49.21, 63.24, 5.56, N, Plain, 1},
    {"QRShape14", Rect, "", 122.77, 55.03, 63.24, 5.56, N, Plain, 1},
    {"QRLabel21", Label, "勞保費", 126.47, 20.90, 12.96, 4.50, L, Plain, 0},
    {"QRLabel22", Label, "健保費", 126.47, 26.72, 12.96, 4.50, L, Plain, 0},
    {"QRLabel23", Label, "借    支", 126.47, 32.54, 12.96, 4.50, L, Plain, 0},
    {"QRLabel24", Label, "福利金", 126.47, 38.36, 12.96, 4.50, L, Plain, 0},
    {"QRLabel25", Label, "制服費", 126.47, 44.19, 12.96, 4.50, L, Plain, 0},
    {"QRLabel26", Label, "公休日", 126.47, 50.01, 12.96, 4.50, L, Plain, 0},
    {"QRLabel27", Label, "其    它", 126.47, 55.83, 12.96, 4.50, L, Plain, 0},
    {"QRShape18", Rect, "", 55.03, 12.70, 65.62, 66.94, N, Plain, 2},
    {"QRShape19", Rect, "", 56.09, 31.75, 63.24, 5.56, N, Plain, 1},
    {"QRShape20", Rect, "", 56.09, 25.93, 63.24, 5.56, N, Plain, 1},
    {"QRShape21", Rect, "", 56.09, 60.85, 63.24, 5.56, N, Plain, 1},
    {"QRShape22", Rect, "", 56.09, 72.50, 63.24, 5.56, N, Plain, 1},
    {"QRShape23", Rect, "", 56.09, 66.67, 63.24, 5.56, N, Plain, 1},
    {"QRShape24", Rect, "", 56.09, 20.11, 63.24, 5.56, N, Plain, 1},
    {"QRShape25", Rect, "", 56.09, 37.57, 63.24, 5.56, N, Plain, 1},
    {"QRShape26", Rect, "", 56.09, 13.76, 63.24, 5.56, N, Plain, 1},
    {"QRShape27", Rect, "", 56.09, 43.39, 63.24, 5.56, N, Plain, 1},
    {"QRShape28", Rect, "", 56.09, 49.21, 63.24, 5.56, N, Plain, 1},
    {"QRShape29", Rect, "", 56.09, 55.03, 63.24, 5.56, N, Plain, 1},
    {"QRLabel30", Label, "核定金額", 82.02, 14.55, 17.20, 4.50, L, Plain, 0},
    {"QRLabel31", Label, "實支金額", 101.07, 14.55, 17.20, 4.50, L, Plain, 0},
    {"QRShape30", VLine, "", 99.48, 14.02, 1.06, 64.03, N, Plain, 1},
    {"QRShape31", VLine, "", 80.43, 14.02, 1.06, 64.03, N, Plain, 1},
    {"QRLabel29", Label, "應支金額", 59.80, 14.55, 17.20, 4.50, L, Plain, 0},
    {"QRLabel32", Label, "加班時薪", 59.80, 26.46, 17.20, 4.50, L, Plain, 0},
    {"QRLabel18", Label, "基本薪資", 59.80, 20.64, 17.20, 4.50, L, Plain, 0},
    {"QRLabel33", Label, "職務加給", 59.80, 32.28, 17.20, 4.50, L, Plain, 0},
    {"QRLabel34", Label, "專業加給", 59.80, 38.10, 17.20, 4.50, L, Plain, 0},
    {"QRLabel35", Label, "其        它", 59.80, 67.20, 17.20, 4.50, L, Plain, 0},
    {"QRLabel36", Label, "全勤津貼", 59.80, 43.92, 17.20, 4.50, L, Plain, 0},
    {"QRLabel37", Label, "績效獎金", 59.80, 49.74, 17.20, 4.50, L, Plain, 0},
    {"QRLabel38", Label, "提案獎金", 59.80, 55.56, 17.20, 4.50, L, Plain, 0},
    {"QRLabel39", Label, "補助津貼", 59.80, 61.38, 17.20, 4.50, L, Plain, 0},
    {"QRLabel40", Label, "合        計", 59.80, 73.03, 17.20, 4.50, L, Plain, 0},
    {"QRDBText15", Data, "m_i1", 89.96, 20.64, 7.67, 4.50, R, Plain, 0},
    {"QRDBText16", Data, "m_u1", 107.95, 20.64, 8.73, 4.50, R, Plain, 0},
    {"QRDBText17", Data, "m_i2", 89.96, 26.46, 7.67, 4.50, R, Plain, 0},
    {"QRDBText18", Data, "m_u2", 107.95, 26.46, 8.73, 4.50, R, Plain, 0},
    {"QRDBText19", Data, "m_i3", 89.96, 32.28, 7.67, 4.50, R, Plain, 0},
    {"QRDBText20", Data, "m_u3", 107.95, 32.28, 8.73, 4.50, R, Plain, 0},
    {"QRDBText21", Data, "m_i4", 89.96, 38.10, 7.67, 4.50, R, Plain, 0},
    {"QRDBText22", Data, "m_u4", 107.95, 38.10, 8.73, 4.50, R, Plain, 0},
    {"QRDBText23", Data, "m_i5", 89.96, 43.92, 7.67, 4.50, R, Plain, 0},
    {"QRDBText24", Data, "m_u5", 107.95, 43.92, 8.73, 4.50, R, Plain, 0},
    {"QRDBText25", Data, "m_i6", 89.96, 49.74, 7.67, 4.50, R, Plain, 0},
    {"QRDBText26", Data, "m_u6", 107.95, 49.74, 8.73, 4.50, R, Plain, 0},
    {"QRDBText27", Data, "m_i7", 89.96, 55.56, 7.67, 4.50, R, Plain, 0},
    {"QRDBText28", Data, "m_u7", 107.95, 55.56, 8.73, 4.50, R, Plain, 0},
    {"QRDBText29", Data, "m_i8", 89.96, 61.38, 7.67, 4.50, R, Plain, 0},
    {"QRDBText30", Data, "m_u8", 107.95, 61.38, 8.73, 4.50, R, Plain, 0},
    {"QRDBText31", Data, "m_i9", 89.96, 67.20, 7.67, 4.50, R, Plain, 0},
    {"QRDBText32", Data, "m_u9", 107.95, 67.20, 8.73, 4.50, R, Plain, 0},
    {"QRDBText33", Data, "m_i10", 88.64, 73.03, 9.53, 4.50, R, Plain, 0},
    {"QRDBText34", Data, "m_u10", 106.10, 73.03, 10.58, 4.50, R, Plain, 0},
    {"QRDBText35", Data, "m_di1", 153.46, 20.64, 9.53, 4.50, R, Plain, 0},
    {"QRDBText36", Data, "m_du1", 173.04, 20.64, 10.58, 4.50, R, Plain, 0},
    {"QRDBText37", Data, "m_di2", 153.46, 26.46, 9.53, 4.50, R, Plain, 0},
    {"QRDBText38", Data, "m_du2", 173.04, 26.46, 10.58, 4.50, R, Plain, 0},
    {"QRDBText39", Data, "m_di3", 153.46, 32.28, 9.53, 4.50, R, Plain, 0},
    {"QRDBText40", Data, "m_du3", 173.04, 32.28, 10.58, 4.50, R, Plain, 0},
    {"QRDBText41", Data, "m_di4", 153.46, 38.10, 9.53, 4.50, R, Plain, 0},
    {"QRDBText42", Data, "m_du4", 173.04, 38.10, 10.58, 4.50, R, Plain, 0},
    {"QRDBText43", Data, "m_di5", 153.46, 43.92, 9.53, 4.50, R, Plain, 0},
    {"QRDBText44", Data, "m_du5", 173.04, 43.92, 10.58, 4.50, R, Plain, 0},
    {"QRDBText45", Data, "m_di6", 153.46, 49.74, 9.53, 4.50, R, Plain, 0},
    {"QRDBText46", Data, "m_du6", 173.04, 49.74, 10.58, 4.50, R, Plain, 0},
    {"QRDBText47", Data, "m_di7", 153.46, 55.56, 9.53, 4.50, R, Plain, 0},
    {"QRDBText48", Data, "m_du7", 173.04, 55.56, 10.58, 4.50, R, Plain, 0},
    {"QRShape32", Rect, "", 2.12, 12.70, 51.06, 66.94, N, Plain, 2},
    {"QRShape33", Rect, "", 3.17, 59.80, 48.68, 18.26, N, Plain, 1},
    {"QRLabel15", Label, "一級", 6.88, 66.67, 8.73, 4.50, L, Plain, 0},
    {"QRLabel16", Label, "二級", 23.28, 66.67, 8.73, 4.50, L, Plain, 0},
    {"QRLabel17", Label, "三級", 39.69, 66.67, 8.73, 4.50, L, Plain, 0},
    {"QRShape34", HLine, "", 3.17, 71.44, 48.68, 1.06, N, Plain, 1},
    {"QRDBText10", Data, "u_add1", 5.29, 73.03, 11.38, 4.50, C, Plain, 0},
    {"QRDBText11", Data, "u_add2", 21.70, 73.03, 11.38, 4.50, C, Plain, 0},
    {"QRDBText12", Data, "u_add3", 38.10, 73.03, 11.38, 4.50, C, Plain, 0},
    {"QRShape35", HLine, "", 3.17, 64.56, 48.68, 1.06, N, Plain, 1},
    {"QRLabel41", Label, "加 班 時 數", 17.99, 60.33, 20.37, 4.50, L, Plain, 0},
    {"QRShape36", VLine, "", 34.92, 65.09, 1.59, 12.96, N, Plain, 1},
    {"QRShape37", VLine, "", 18.52, 65.09, 1.59, 12.96, N, Plain, 1},
    {"QRShape38", Rect, "", 3.17, 13.76, 48.68, 12.44, N, Plain, 1},
    {"QRLabel9", Label, "姓名", 7.41, 14.82, 8.73, 4.50, L, Plain, 0},
    {"QRDBText5", Data, "u_name", 5.29, 20.64, 12.44, 4.50, C, Plain, 0},
    {"QRLabel13", Label, "職等", 22.75, 14.82, 8.73, 4.50, L, Plain, 0},
    {"QRDBText9", Data, "u_class", 37.04, 21.17, 12.17, 4.50, C, Plain, 0},
    {"QRDBText8", Data, "u_lv", 23.81, 21.17, 6.09, 4.50, C, Plain, 0},
    {"QRLabel12", Label, "職級", 38.63, 14.82, 8.73, 4.50, L, Plain, 0},
    {"QRShape39", VLine, "", 18.52, 13.76, 1.59, 12.44, N, Plain, 1},
    {"QRShape40", HLine, "", 3.17, 19.58, 48.68, 0.53, N, Plain, 1},
    {"QRShape41", VLine, "", 33.34, 13.76, 1.59, 12.44, N, Plain, 1},
    {"QRShape42", Rect, "", 3.17, 26.46, 48.68, 12.96, N, Plain, 1},
    {"QRLabel11", Label, "職稱", 6.35, 27.52, 8.73, 4.50, L, Plain, 0},
    {"QRDBText7", Data, "u_title", 30.69, 27.52, 9.53, 4.50, C, Plain, 0},
    {"QRShape43", VLine, "", 17.99, 26.46, 2.91, 12.96, N, Plain, 1},
    {"QRShape44", Rect, "", 3.17, 39.69, 48.68, 19.84, N, Plain, 1},
    {"QRShape45", HLine, "", 3.17, 52.39, 48.68, 0.53, N, Plain, 1},
    {"QRLabel14", Label, "工作時數", 4.23, 40.75, 17.20, 4.50, L, Plain, 0},
    {"QRShape46", HLine, "", 3.17, 32.81, 48.68, 0.53, N, Plain, 1},
    {"QRLabel10", Label, "編號", 5.82, 33.87, 8.73, 4.50, L, Plain, 0},
    {"QRDBText6", Data, "m_number", 27.52, 33.87, 16.40, 4.50, C, Plain, 0},
    {"QRShape47", HLine, "", 3.17, 46.04, 48.68, 0.53, N, Plain, 1},
    {"QRLabel42", Label, "缺勤時數", 4.23, 47.10, 17.20, 4.50, L, Plain, 0},
    {"QRLabel43", Label, "公休時數", 4.23, 53.45, 17.20, 4.50, L, Plain, 0},
    {"QRShape48", VLine, "", 22.75, 39.69, 0.53, 19.58, N, Plain, 1},
    {"QRDBText13", Data, "m_day", 32.28, 40.75, 10.58, 4.50, C, Plain, 0},
    {"QRDBText14", Data, "m_offday", 30.69, 47.62, 14.02, 4.50, C, Plain, 0},
    {"QRDBText49", Data, "m_freeday", 29.63, 53.98, 16.14, 4.50, C, Plain, 0},
    {"QRShape15", Rect, "", 122.77, 66.67, 63.24, 5.56, N, Plain, 1},
    {"QRShape16", Rect, "", 122.77, 60.85, 63.24, 5.56, N, Plain, 1},
    {"QRShape17", Rect, "", 122.77, 72.50, 63.24, 5.56, N, Plain, 1},
    {"QRLabel44", Label, "備註:", 123.83, 73.03, 9.79, 4.50, L, Plain, 0},
    {"QRDBText50", Data, "m_note", 134.41, 73.03, 11.64, 4.50, L, Plain, 0},
    {"QRLabel28", Label, "合    計", 126.47, 61.38, 12.96, 4.50, L, Plain, 0},
    {"QRShape12", VLine, "", 147.11, 13.76, 1.06, 58.47, N, Plain, 1},
    {"QRShape11", VLine, "", 166.16, 13.76, 1.06, 58.47, N, Plain, 1},
    {"QRDBText51", Data, "m_di8", 153.46, 61.38, 9.53, 4.50, R, Plain, 0},
    {"QRDBText52", Data, "m_du8", 173.04, 61.38, 10.58, 4.50, R, Plain, 0},
    {"QRShape49", Rect, "", 25.40, 81.23, 27.78, 5.56, N, Plain, 1},
    {"QRDBText2", Data, "m_in", 34.40, 81.76, 8.47, 4.50, C, Bold, 0},
    {"QRLabel45", Label, "－", 58.21, 82.02, 4.76, 4.50, L, Bold, 0},
    {"QRLabel46", Label, " ＝", 123.30, 82.02, 5.56, 4.50, L, Plain, 0},
    {"QRShape50", Rect, "", 88.90, 81.23, 27.78, 5.56, N, Plain, 1},
    {"QRDBText3", Data, "m_um", 97.37, 81.76, 10.58, 4.50, C, Bold, 0},
    {"QRShape51", Rect, "", 153.99, 81.23, 27.78, 5.56, N, Plain, 1},
    {"QRDBText4", Data, "m_km", 164.04, 81.76, 10.32, 4.50, C, Bold, 0},
    {"QRShape3", Rect, "", 1.06, 89.96, 188.12, 15.61, N, Plain, 1},
    {"QRLabel3", Label, "(一)辛苦了!感謝您在工作上付出的辛勞，希望住後繼續攜手共創美好的佳績.", 2.12, 91.02, 139.70, 4.50, L, Plain, 0},
    {"QRLabel4", Label, "(二)請收到薪資袋時，確實核對，如有疑問，請於３日內向會計部提出異議，將儘速處理，謝謝合作.", 2.12, 95.78, 185.47, 4.50, L, Plain, 0},
    {"QRLabel5", Label, "(三)個人薪資是屬機密之事，請勿公開或私下討論，避免造成困擾，請合作.", 2.12, 100.54, 138.91, 4.50, L, Plain, 0},
    {"QRLabel2", Label, "薪資明細表", 76.73, 1.59, 32.01, 6.61, L, Title, 0},
    {"QRDBText1", Data, "m_date", 4.76, 1.59, 17.20, 6.09, L, Date, 0},
};

const Designed* designOf(const QString& name)
{
    for (const Designed& d : kDesign)
        if (name == QLatin1String(d.name))
            return &d;
    return nullptr;
}

// A designed text element as the helpers below measure it.
report::Element designed(const QString& name)
{
    const Designed* d = designOf(name);
    if (!d)
        return {};
    report::Element e;
    e.name = name;
    e.kind = d->kind == Data ? report::ElementKind::DataText
                             : d->kind == Label ? report::ElementKind::Label : report::ElementKind::Shape;
    e.text = QString::fromUtf8(d->text);
    e.left = d->left;
    e.top = d->top;
    e.width = d->width;
    e.height = d->height;
    e.anchor = d->align == R ? report::Anchor::Right : d->align == C ? report::Anchor::Centre : report::Anchor::Left;
    return e;
}

// Where an element's text must sit on the paper: its anchor and its row.
double anchorX(const report::Element& e)
{
    const double left = 10 + e.left;
    switch (e.anchor) {
    case report::Anchor::Left: return left;
    case report::Anchor::Right: return left + e.width;
    case report::Anchor::Centre: return left + e.width / 2;
    }
    return left;
}

double wordAnchor(const Word& w, report::Anchor anchor)
{
    switch (anchor) {
    case report::Anchor::Left: return w.x0;
    case report::Anchor::Right: return w.x1;
    case report::Anchor::Centre: return (w.x0 + w.x1) / 2;
    }
    return w.x0;
}

bool inRow(const Word& w, const report::Element& e)
{
    return w.centreY() > 10 + e.top && w.centreY() < 10 + e.top + std::max(e.height, 4.5);
}

// The words of the element's row that start at or right of from (mm on the paper).
std::vector<Word> rowFrom(const PdfText& pdf, const report::Element& e, double from)
{
    std::vector<Word> found;
    for (const Word& w : pdf.words)
        if (inRow(w, e) && w.x0 >= from)
            found.push_back(w);
    return found;
}

// Nothing printed at the element's anchor.
bool blankAt(const PdfText& pdf, const report::Element& e)
{
    for (const Word& w : pdf.words)
        if (inRow(w, e) && std::abs(wordAnchor(w, e.anchor) - anchorX(e)) < 3)
            return false;
    return true;
}

std::optional<Word> findWord(const PdfText& pdf, const report::Element& e, const QString& text)
{
    std::optional<Word> best;
    double bestDistance = 1e9;
    for (const Word& w : pdf.words) {
        if (w.text != text || !inRow(w, e))
            continue;
        const double d = std::abs(wordAnchor(w, e.anchor) - anchorX(e));
        if (d < bestDistance) {
            bestDistance = d;
            best = w;
        }
    }
    return best;
}

QString stored(int y, int m, int d, int h = 0, int min = 0)
{
    return data::toStoredDateTime(QDateTime(QDate(y, m, d), QTime(h, min), Qt::UTC));
}

QString sqlText(const QString& s)
{
    return QLatin1Char('\'') + QString(s).replace(QLatin1Char('\''), QLatin1String("''")) + QLatin1Char('\'');
}

// Inserts a pay record; amounts maps column names (m_i1, m_du3 ...) to values, others stay null.
void addPay(const QString& db, const QString& serial, const QString& number, const QString& date,
            const std::map<QString, double>& amounts, const QString& note = {}, int day = 0, int off = 0,
            int free = 0)
{
    QStringList cols{QStringLiteral("m_sn"), QStringLiteral("m_number"), QStringLiteral("m_date"),
                     QStringLiteral("m_note"), QStringLiteral("m_day"), QStringLiteral("m_offday"),
                     QStringLiteral("m_freeday")};
    QStringList vals{serial.isNull() ? QStringLiteral("NULL") : sqlText(serial), sqlText(number), sqlText(date),
                     note.isEmpty() ? QStringLiteral("NULL") : sqlText(note), QString::number(day),
                     QString::number(off), QString::number(free)};
    for (const auto& [col, v] : amounts) {
        cols << col;
        vals << QString::number(v, 'g', 17);
    }
    exec(db, QStringLiteral("INSERT INTO m_money (%1) VALUES (%2)").arg(cols.join(','), vals.join(',')));
}

} // namespace

class TestReport : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void onePortraitA4Page();
    void elementTable();
    void positions_data();
    void positions();
    void elementsAsDesigned();
    void fonts();
    void totals();
    void blankPayslip_data();
    void blankPayslip();
    void emptySerialIsEmptyText();
    void unsavedChangesNotPrinted();
    void amountTexts();
    void longRemarkRunsRight();
    void dateTexts_data();
    void dateTexts();
    void serialBoundAsText_data();
    void serialBoundAsText();
    void openFailureEndsRequest();
    void shapesOnRaster();
    void drawingOrder_data();
    void drawingOrder();
    void previewControls();
    void printerSetupKeptOrCancelled();
    void printWithoutPrinterOffersPdf();
    void printCancelled();
    void secondRequestKeepsOwnPayslip();
    void pdfNames_data();
    void pdfNames();
    void pdfDestinationAsksBeforeReplacing();
    void savePdfFromPreview();
    void pdfIntoMissingFolder();
    void duplicateSerials_data();
    void duplicateSerials();
    void printThroughPrintSystem_data();
    void printThroughPrintSystem();
    void refusedOrWaiting_data();
    void refusedOrWaiting();
    void printWithoutChosenQueue();
    void printerSetupListsQueues();
    void closingPreviewEndsWait();

private:
    // Runs the print request; the preview prints its page to a PDF file and closes.
    PdfText printToPdf(const QString& serial);
    std::optional<Word> wordOf(const PdfText& pdf, const char* element, const QString& text);

    // The pay record with serial (the first stored, as the screen would show it).
    PayslipRecord recordOf(const QString& serial) const;

    std::unique_ptr<testsupport::WorkDir> m_dir;
    std::unique_ptr<testsupport::CupsServer> m_cups;
    QString m_db;
    std::unique_ptr<TRepost1> m_form;
    PdfText m_full;             // the payslip of the full fixture record
    std::map<QString, QString> m_fullTexts; // field -> expected text
    int m_pdfCount = 0;
    QTimer m_closeOnFailure;
};

void TestReport::initTestCase()
{
    // A failing check inside a preview callback returns from the callback alone: the window
    // stays open and the print request waits for it, until QtTest's timeout. Once the running
    // test has failed, every preview is closed, so the request returns and the failure shows
    // at once.
    connect(&m_closeOnFailure, &QTimer::timeout, this, [] {
        if (!QTest::currentTestFailed())
            return;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* preview = qobject_cast<report::PreviewWindow*>(w); preview && preview->isVisible())
                preview->close();
    });
    m_closeOnFailure.start(20);

    // A print server without queues until a test adds them: "no printer installed".
    m_cups = std::make_unique<testsupport::CupsServer>();
    QVERIFY2(m_cups->isRunning(), qPrintable(m_cups->error()));
    m_dir = std::make_unique<testsupport::WorkDir>();
    m_db = m_dir->makeEmptyDb();
    exec(m_db, QStringLiteral(
                   "INSERT INTO t_user (u_name, u_number, u_title, u_lv, u_class, u_indate, u_add1, u_add2, u_add3) "
                   "VALUES ('王小明', 'E001', '會計主任', '三等', '專員', '2020-04-01 00:00:00', 4, 2.5, 1)"));
    exec(m_db, QStringLiteral("INSERT INTO t_user (u_name, u_number) VALUES ('李四', 'E002')"));

    // Every amount different, so each one shows which row it landed in.
    std::map<QString, double> amounts;
    double i10 = 0, u10 = 0, di8 = 0, du8 = 0;
    for (int n = 1; n <= 9; ++n) {
        amounts[QStringLiteral("m_i%1").arg(n)] = 30000 + n;
        amounts[QStringLiteral("m_u%1").arg(n)] = 20000 + 11 * n;
        i10 += 30000 + n;
        u10 += 20000 + 11 * n;
    }
    for (int n = 1; n <= 7; ++n) {
        amounts[QStringLiteral("m_di%1").arg(n)] = 700 + n;
        amounts[QStringLiteral("m_du%1").arg(n)] = 600 + n;
        di8 += 700 + n;
        du8 += 600 + n;
    }
    addPay(m_db, QStringLiteral("26030001"), QStringLiteral("E001"), stored(2026, 3, 1), amounts,
           QStringLiteral("三月加班較多"), 176, 3, 9);
    // A pay record without a serial must not answer the empty serial.
    addPay(m_db, QString(), QStringLiteral("E001"), stored(2026, 4, 1), {{QStringLiteral("m_u1"), 1}});

    for (const auto& [field, value] : amounts)
        m_fullTexts[field] = data::formatDouble(value);
    const std::map<QString, double> totals{{QStringLiteral("m_i10"), i10}, {QStringLiteral("m_u10"), u10},
                                           {QStringLiteral("m_di8"), di8}, {QStringLiteral("m_du8"), du8},
                                           {QStringLiteral("m_in"), u10},  {QStringLiteral("m_um"), du8},
                                           {QStringLiteral("m_km"), u10 - du8}};
    for (const auto& [field, value] : totals)
        m_fullTexts[field] = data::formatDouble(value);
    const std::map<QString, QString> others{
        {QStringLiteral("u_name"), QStringLiteral("王小明")}, {QStringLiteral("u_title"), QStringLiteral("會計主任")},
        {QStringLiteral("u_lv"), QStringLiteral("三等")},     {QStringLiteral("u_class"), QStringLiteral("專員")},
        {QStringLiteral("u_add1"), QStringLiteral("4")},     {QStringLiteral("u_add2"), data::formatDouble(2.5)},
        {QStringLiteral("u_add3"), QStringLiteral("1")},     {QStringLiteral("m_number"), QStringLiteral("E001")},
        {QStringLiteral("m_note"), QStringLiteral("三月加班較多")}, {QStringLiteral("m_day"), QStringLiteral("176")},
        {QStringLiteral("m_offday"), QStringLiteral("3")},   {QStringLiteral("m_freeday"), QStringLiteral("9")},
        {QStringLiteral("m_date"), data::formatDateTime(QDateTime(QDate(2026, 3, 1), QTime(0, 0), Qt::UTC))},
    };
    m_fullTexts.insert(others.begin(), others.end());

    m_form = std::make_unique<TRepost1>();
    m_full = printToPdf(QStringLiteral("26030001"));
    QVERIFY(!m_full.words.empty());
}

void TestReport::cleanup()
{
    m_form->QuickRep1->onPreviewReady = nullptr;
    m_form->QuickRep1->askPdfFile = nullptr;
    m_form->QuickRep1->runSetupDialog = nullptr;
    m_form->QuickRep1->onPrinting = nullptr;
    m_form->QuickRep1->printSettings = {};
    m_form->QuickRep1->pdfFolder.clear();
}

PayslipRecord TestReport::recordOf(const QString& serial) const
{
    const QVariant row = testsupport::scalar(
        m_db, QStringLiteral("SELECT rowid FROM m_money WHERE m_sn = %1 ORDER BY rowid").arg(sqlText(serial)));
    return {serial, row.isValid() ? row.toLongLong() : 0, 0};
}

PdfText TestReport::printToPdf(const QString& serial)
{
    const QString pdf = m_dir->path() + QStringLiteral("/payslip-%1.pdf").arg(++m_pdfCount);
    report::Report& rep = *m_form->QuickRep1;
    bool printed = false;
    rep.onPreviewReady = [&](report::PreviewWindow& w) {
        rep.printSettings.outputFile = pdf;
        printed = w.printPages();
        w.close();
    };
    printPayslip(*m_form, recordOf(serial));
    rep.onPreviewReady = nullptr;
    rep.printSettings.outputFile.clear();
    if (!printed)
        return {};
    return readPdf(pdf);
}

std::optional<Word> TestReport::wordOf(const PdfText& pdf, const char* element, const QString& text)
{
    return designOf(QString::fromLatin1(element)) ? findWord(pdf, designed(QString::fromLatin1(element)), text)
                                                   : std::nullopt;
}

void TestReport::onePortraitA4Page()
{
    QCOMPARE(m_full.pages, 1);
    QVERIFY(std::abs(m_full.width - 210) < 0.2);
    QVERIFY(std::abs(m_full.height - 297) < 0.2);
    // The title and the pay date stand in the band's heading strip, 10 mm down and in.
    const auto date = wordOf(m_full, "QRDBText1", m_fullTexts[QStringLiteral("m_date")]);
    QVERIFY(date);
    QVERIFY2(std::abs(date->x0 - (10 + 4.76)) < kTolerance, qPrintable(QString::number(date->x0)));
    QVERIFY(date->y0 > 10 && date->y1 < 10 + 11.64);
}

void TestReport::elementTable()
{
    const report::Report& rep = *m_form->QuickRep1;
    QCOMPARE(rep.band.elements.size(), std::size_t(149));
    QCOMPARE(m_form->QRBand3, &rep.band);
    QCOMPARE(rep.band.name, QStringLiteral("QRBand3"));
    // The first and the last two, and the one filled rectangle that must precede its texts.
    QCOMPARE(rep.band.elements.front().name, QStringLiteral("QRShape1"));
    QCOMPARE(rep.band.elements[147].name, QStringLiteral("QRLabel2"));
    QCOMPARE(rep.band.elements[148].name, QStringLiteral("QRDBText1"));
    int dataTexts = 0;
    for (const auto& e : rep.band.elements)
        dataTexts += e.kind == report::ElementKind::DataText;
    QCOMPARE(dataTexts, 52);
    const report::PageGeometry g = rep.geometry;
    QCOMPARE((std::vector<int>{g.bottomMargin, g.paperLength, g.topMargin, g.paperWidth, g.leftMargin,
                               g.rightMargin, g.columnSpace}),
             (std::vector<int>{100, 2970, 100, 2100, 100, 100, 0}));
}

void TestReport::positions_data()
{
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("text");
    // Every text of the full record where the design places it: each amount in its own row
    // and column, every caption.
    for (const Designed& d : kDesign) {
        const QString name = QString::fromLatin1(d.name);
        const QString text = QString::fromUtf8(d.text);
        if (d.kind == Data)
            QTest::newRow(qPrintable(name + QLatin1Char(' ') + text)) << name << m_fullTexts[text];
        // Captions with blanks read back as several words; the first one carries the left
        // edge, unless a blank comes first.
        else if (d.kind == Label && !text.startsWith(QLatin1Char(' ')))
            QTest::newRow(d.name) << name << text.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
    }
}

void TestReport::positions()
{
    QFETCH(QString, element);
    QFETCH(QString, text);
    const report::Element e = designed(element);
    QVERIFY(!text.isEmpty());
    const auto word = findWord(m_full, e, text);
    QVERIFY2(word, qPrintable(QStringLiteral("\"%1\" not found in the row of %2").arg(text, element)));
    const double off = wordAnchor(*word, e.anchor) - anchorX(e);
    QVERIFY2(std::abs(off) < kTolerance, qPrintable(QStringLiteral("%1 off by %2 mm").arg(element).arg(off)));
}

void TestReport::elementsAsDesigned()
{
    // The report's own table against the design, element by element: a shape moved or resized,
    // a text re-anchored, a font or pen changed or the order swapped each fail here.
    const report::Report& rep = *m_form->QuickRep1;
    QCOMPARE(rep.band.elements.size(), std::size(kDesign));
    for (std::size_t i = 0; i < std::size(kDesign); ++i) {
        const Designed& d = kDesign[i];
        const report::Element& e = rep.band.elements[i];
        const QString where = QStringLiteral("#%1 %2").arg(i + 1).arg(QLatin1String(d.name));
        QVERIFY2(e.name == QLatin1String(d.name), qPrintable(where + QStringLiteral(" is ") + e.name));
        const report::Element want = designed(e.name);
        QVERIFY2(e.kind == want.kind, qPrintable(where));
        QVERIFY2(e.text == want.text, qPrintable(where + QStringLiteral(": ") + e.text));
        const double got[] = {e.left, e.top, e.width, e.height};
        const double expected[] = {d.left, d.top, d.width, d.height};
        for (int k = 0; k < 4; ++k)
            QVERIFY2(std::abs(got[k] - expected[k]) < 0.001,
                     qPrintable(QStringLiteral("%1: %2, %3, %4, %5 mm, designed %6, %7, %8, %9 mm")
                                    .arg(where).arg(e.left).arg(e.top).arg(e.width).arg(e.height)
                                    .arg(d.left).arg(d.top).arg(d.width).arg(d.height)));
        if (e.kind == report::ElementKind::Shape) {
            const report::ShapeKind shape = d.kind == Rect ? report::ShapeKind::Rectangle
                                            : d.kind == TopBottom ? report::ShapeKind::TopAndBottomLines
                                            : d.kind == VLine ? report::ShapeKind::VerticalLine
                                                              : report::ShapeKind::HorizontalLine;
            QVERIFY2(e.shape == shape, qPrintable(where));
            QVERIFY2(e.pen == d.pen, qPrintable(where + QStringLiteral(": pen %1").arg(e.pen)));
            continue;
        }
        QVERIFY2(e.anchor == want.anchor, qPrintable(where));
        const report::TextFont& font = e.font.face.isEmpty() ? rep.font : e.font;
        const report::TextFont wantFont = d.font == Bold    ? report::TextFont{QStringLiteral("Arial"), 10, true}
                                          : d.font == Title ? report::TextFont{QStringLiteral("標楷體"), 18, false}
                                          : d.font == Date  ? report::TextFont{QStringLiteral("Arial"), 14, false}
                                                            : report::TextFont{QStringLiteral("Arial"), 10, false};
        QVERIFY2(font.face == wantFont.face && font.points == wantFont.points && font.bold == wantFont.bold,
                 qPrintable(where + QStringLiteral(": ") + font.face));
    }
}

void TestReport::fonts()
{
    const QString fonts = pdfFonts(m_dir->path() + QStringLiteral("/payslip-1.pdf"));
    // Latin in Liberation Sans, Chinese in Arial elements from AR PL UMing, the title in UKai.
    QVERIFY2(fonts.contains(QLatin1String("LiberationSans")), qPrintable(fonts));
    QVERIFY2(fonts.contains(QLatin1String("LiberationSans-Bold")), qPrintable(fonts));
    QVERIFY2(fonts.contains(QLatin1String("UMing"), Qt::CaseInsensitive), qPrintable(fonts));
    QVERIFY2(fonts.contains(QLatin1String("UKai"), Qt::CaseInsensitive), qPrintable(fonts));
}

void TestReport::totals()
{
    addPay(m_db, QStringLiteral("T1"), QStringLiteral("E002"), stored(2026, 5, 1),
           {{QStringLiteral("m_u1"), 300}, {QStringLiteral("m_u2"), 15.5}, {QStringLiteral("m_du1"), 70},
            {QStringLiteral("m_du2"), 45}, {QStringLiteral("m_i1"), 320}});
    const PdfText pdf = printToPdf(QStringLiteral("T1"));
    const std::vector<std::pair<const char*, const char*>> expected{
        {"QRDBText33", "320"}, {"QRDBText34", "315.5"}, {"QRDBText51", "0"}, {"QRDBText52", "115"},
        {"QRDBText2", "315.5"}, {"QRDBText3", "115"}, {"QRDBText4", "200.5"}};
    for (const auto& [element, text] : expected)
        QVERIFY2(wordOf(pdf, element, QString::fromLatin1(text)), element);
    // Null amounts print blank: nothing in the approved column of the second payable row.
    QVERIFY(blankAt(pdf, designed(QStringLiteral("QRDBText17"))));
}

void TestReport::blankPayslip_data()
{
    QTest::addColumn<QString>("serial");
    QTest::newRow("no such serial") << QStringLiteral("99999999");
    QTest::newRow("empty serial") << QString();
    QTest::newRow("serial prefix") << QStringLiteral("2603");
}

void TestReport::blankPayslip()
{
    QFETCH(QString, serial);
    const PdfText pdf = printToPdf(serial);
    QCOMPARE(pdf.pages, 1);
    QStringList labelWords;
    for (const auto& e : m_form->QuickRep1->band.elements)
        if (e.kind == report::ElementKind::Label)
            labelWords << e.text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Every label prints, and nothing else: all data texts and totals are blank.
    QStringList printed;
    for (const Word& w : pdf.words) {
        QVERIFY2(labelWords.contains(w.text), qPrintable(QStringLiteral("unexpected \"%1\"").arg(w.text)));
        printed << w.text;
    }
    for (const QString& caption : std::as_const(labelWords))
        QVERIFY2(printed.contains(caption), qPrintable(caption));
}

void TestReport::emptySerialIsEmptyText()
{
    addPay(m_db, QStringLiteral(""), QStringLiteral("E002"), stored(2026, 6, 1), {{QStringLiteral("m_u1"), 4321}});
    const PdfText pdf = printToPdf(QString());
    exec(m_db, QStringLiteral("DELETE FROM m_money WHERE m_sn = ''"));
    QVERIFY(wordOf(pdf, "QRDBText16", QStringLiteral("4321")));
    QVERIFY(wordOf(pdf, "QRDBText5", QStringLiteral("李四")));
}

void TestReport::unsavedChangesNotPrinted()
{
    // The payroll screen's pay record set, with an edit and a new row that were never posted.
    data::DataSet screen(QStringLiteral("ADOTable1"), data::DataSet::Kind::Table);
    screen.setConnectionString(data::kConnectionString);
    screen.setTableName(QStringLiteral("m_money"));
    screen.addField(QStringLiteral("m_sn"), data::FieldKind::WideText, 9);
    screen.addField(QStringLiteral("m_u1"), data::FieldKind::Double);
    screen.open();
    QVERIFY(screen.keySearch(QStringLiteral("m_sn"), QStringLiteral("26030001")));
    screen.edit();
    screen.fieldByName(QStringLiteral("m_u1"))->setAsFloat(99999);
    PdfText pdf = printToPdf(QStringLiteral("26030001"));
    QVERIFY(wordOf(pdf, "QRDBText16", m_fullTexts[QStringLiteral("m_u1")]));
    QVERIFY(!wordOf(pdf, "QRDBText16", QStringLiteral("99999")));
    screen.cancel();

    screen.append();
    screen.fieldByName(QStringLiteral("m_sn"))->setAsString(QStringLiteral("NEW1"));
    screen.fieldByName(QStringLiteral("m_u1"))->setAsFloat(777);
    pdf = printToPdf(QStringLiteral("NEW1"));
    QVERIFY(!pdf.words.empty());
    for (const Word& w : pdf.words)
        QVERIFY(w.text != QLatin1String("777"));
    screen.cancel();
}

void TestReport::amountTexts()
{
    addPay(m_db, QStringLiteral("D1"), QStringLiteral("E002"), stored(2026, 7, 1),
           {{QStringLiteral("m_u1"), 500}, {QStringLiteral("m_u2"), 12.5}, {QStringLiteral("m_u3"), 0},
            {QStringLiteral("m_du1"), 0.25}});
    const PdfText pdf = printToPdf(QStringLiteral("D1"));
    QVERIFY(wordOf(pdf, "QRDBText16", QStringLiteral("500")));
    QVERIFY(wordOf(pdf, "QRDBText18", data::formatDouble(12.5)));
    QVERIFY(wordOf(pdf, "QRDBText20", QStringLiteral("0")));
    // m_u4 is null: blank, and counted as 0 in the total.
    QVERIFY(blankAt(pdf, designed(QStringLiteral("QRDBText22"))));
    QVERIFY(wordOf(pdf, "QRDBText34", data::formatDouble(512.5)));
    QVERIFY(wordOf(pdf, "QRDBText4", data::formatDouble(512.25)));
}

void TestReport::longRemarkRunsRight()
{
    // As long as fits on the paper from where it starts.
    const QString remark = QStringLiteral("本月加班費依實際時數核發另含年終獎金");
    addPay(m_db, QStringLiteral("L1"), QStringLiteral("E002"), stored(2026, 8, 1), {}, remark);
    const PdfText pdf = printToPdf(QStringLiteral("L1"));
    const report::Element note = designed(QStringLiteral("QRDBText50"));
    QString line;
    double right = 0, left = 1e9;
    for (const Word& w : rowFrom(pdf, note, 10 + note.left - 1)) {
        line += w.text;
        left = std::min(left, w.x0);
        right = std::max(right, w.x1);
    }
    // One line from its left edge, past the grid's right edge and the band's.
    QCOMPARE(line, remark);
    QVERIFY(std::abs(left - (10 + 134.41)) < kTolerance);
    QVERIFY2(right > 10 + 189.97, qPrintable(QString::number(right)));
}

void TestReport::dateTexts_data()
{
    QTest::addColumn<QTime>("time");
    QTest::newRow("midnight") << QTime(0, 0);
    QTest::newRow("afternoon") << QTime(14, 30);
}

void TestReport::dateTexts()
{
    QFETCH(QTime, time);
    exec(m_db, QStringLiteral("DELETE FROM m_money WHERE m_sn = 'DT1'"));
    addPay(m_db, QStringLiteral("DT1"), QStringLiteral("E002"), stored(2026, 9, 5, time.hour(), time.minute()), {});
    const PdfText pdf = printToPdf(QStringLiteral("DT1"));
    const report::Element e = designed(QStringLiteral("QRDBText1"));
    QString shown;
    for (const Word& w : rowFrom(pdf, e, 0))
        if (w.x0 < 10 + 60)
            shown += (shown.isEmpty() ? QString() : QStringLiteral(" ")) + w.text;
    const QString date = QLocale().toString(QDate(2026, 9, 5), data::shortDateFormat());
    if (time == QTime(0, 0))
        QCOMPARE(shown, date);
    else
        QCOMPARE(shown, data::formatDateTime(QDateTime(QDate(2026, 9, 5), time, Qt::UTC)));
}

void TestReport::serialBoundAsText_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("shows");
    QTest::newRow("apostrophe") << QStringLiteral("A'1") << QStringLiteral("1111");
    QTest::newRow("without it") << QStringLiteral("A1") << QStringLiteral("2222");
    QTest::newRow("injection") << QStringLiteral("x' OR '1'='1") << QString();
    QTest::newRow("parameter text") << QStringLiteral(":usersn") << QString();
}

void TestReport::serialBoundAsText()
{
    QFETCH(QString, serial);
    QFETCH(QString, shows);
    exec(m_db, QStringLiteral("DELETE FROM m_money WHERE m_sn IN ('A''1', 'A1')"));
    addPay(m_db, QStringLiteral("A'1"), QStringLiteral("E002"), stored(2026, 10, 1), {{QStringLiteral("m_u1"), 1111}});
    addPay(m_db, QStringLiteral("A1"), QStringLiteral("E002"), stored(2026, 10, 1), {{QStringLiteral("m_u1"), 2222}});
    const PdfText pdf = printToPdf(serial);
    QCOMPARE(m_form->ADOQuery1->sql(), QStringLiteral("SELECT * FROM t_user INNER JOIN m_money ON t_user.u_number = "
                                                      "m_money.m_number  WHERE m_money.m_sn=:usersn AND "
                                                      "m_money.rowid=:payrow ORDER BY t_user.u_sn"));
    // After the preview the query stays open on the row printed.
    QVERIFY(m_form->ADOQuery1->isActive());
    QCOMPARE(m_form->ADOQuery1->presentedCount(), shows.isEmpty() ? 0 : 1);
    if (shows.isEmpty())
        QVERIFY(blankAt(pdf, designed(QStringLiteral("QRDBText16"))));
    else
        QVERIFY(wordOf(pdf, "QRDBText16", shows));
}

void TestReport::openFailureEndsRequest()
{
    const QString kept = m_db + QStringLiteral(".kept");
    QVERIFY(QFile::rename(m_db, kept));
    bool previewed = false;
    m_form->QuickRep1->onPreviewReady = [&](report::PreviewWindow& w) {
        previewed = true;
        w.close();
    };
    QVERIFY_THROWS_EXCEPTION(data::DataError, printPayslip(*m_form, {QStringLiteral("26030001"), 1, 1}));
    QVERIFY(QFile::rename(kept, m_db));
    QVERIFY(!previewed);
    QVERIFY(!m_form->ADOQuery1->isActive());
    QCOMPARE(m_form->ADOQuery1->sql(), data::kPayslipSql);
}

void TestReport::shapesOnRaster()
{
    // 10 pixels per millimetre: pen 1 is 3 px, pen 2 twice that.
    const double dpi = 254;
    QImage image(2100, 2970, QImage::Format_RGB32);
    image.fill(Qt::white);
    report::PageStore store;
    m_form->QuickRep1->generate(store);
    {
        QPainter painter(&image);
        m_form->QuickRep1->paintPage(painter, store.pages.front(), dpi, dpi);
    }
    // Dark runs along a scan line: [start, length) in pixels.
    auto runs = [&](int y, int x0, int x1) {
        std::vector<std::pair<int, int>> found;
        for (int x = x0; x < x1; ++x) {
            if (qGray(image.pixel(x, y)) >= 128)
                continue;
            const int start = x;
            while (x < x1 && qGray(image.pixel(x, y)) < 128)
                ++x;
            found.emplace_back(start, x - start);
        }
        return found;
    };
    // Across the employee panel at 70 mm into the band: the outer frame (pen 2), the panel
    // (pen 2), the overtime box (pen 1), all measured from the band's corner at 10 mm.
    const auto across = runs(10 * (10 + 70), 100, 140);
    QCOMPARE(across, (std::vector<std::pair<int, int>>{{111, 6}, {121, 6}, {132, 3}}));
    // Down the left of the panel: the outer frame's top (pen 2) at 11.64 mm into the band.
    const auto down = [&] {
        std::vector<std::pair<int, int>> found;
        for (int y = 100; y < 250; ++y)
            if (qGray(image.pixel(10 * (10 + 50), y)) < 128)
                found.emplace_back(y, 1);
        return found;
    }();
    QVERIFY(!down.empty());
    QCOMPARE(down.front().first, 216);
    QCOMPARE(int(down.size()), 6 + 6 + 3); // frame, panel and name box tops
}

void TestReport::drawingOrder_data()
{
    QTest::addColumn<bool>("labelLast");
    QTest::newRow("label drawn after the line covers it") << true;
    QTest::newRow("line drawn after the label crosses it") << false;
}

void TestReport::drawingOrder()
{
    QFETCH(bool, labelLast);
    report::Report rep(QStringLiteral("fixture"));
    rep.geometry.leftMargin = rep.geometry.topMargin = 0;
    rep.band.width = 100;
    rep.band.height = 20;
    report::Element line{QStringLiteral("line"), report::ElementKind::Shape, report::ShapeKind::HorizontalLine,
                         {}, 0, 0, 100, 10, report::Anchor::Left, {}, 1};
    // Blanks only: a white box the width of the text and no glyph on it.
    report::Element label{QStringLiteral("label"), report::ElementKind::Label, report::ShapeKind::None,
                          QString(20, QLatin1Char(' ')), 20, 2, 10, 8, report::Anchor::Left, {}, 1};
    rep.band.elements = labelLast ? std::vector{line, label} : std::vector{label, line};
    report::PageStore store;
    rep.generate(store);
    QImage image(1000, 200, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        rep.paintPage(painter, store.pages.front(), 254, 254);
    }
    const auto placed = rep.placeText(label, label.text, 254, 254);
    QVERIFY(placed.box.width() > 100);
    QVERIFY(qGray(image.pixel(100, 50)) < 128);                            // the line left of the text
    QCOMPARE(qGray(image.pixel(placed.box.center().x(), 50)) < 128, !labelLast); // under the text
}

void TestReport::previewControls()
{
    report::Report& rep = *m_form->QuickRep1;
    bool checked = false;
    rep.onPreviewReady = [&](report::PreviewWindow& w) {
        checked = true;
        QVERIFY(w.isVisible());
        QVERIFY(!w.isModal() && w.isWindow());
        QCOMPARE(w.pageCount(), 1);
        QCOMPARE(w.currentPage(), 1);
        QVERIFY(w.printButton()->isEnabled());
        QVERIFY(w.printerSetupButton()->isEnabled());
        w.setZoom(report::PreviewWindow::Zoom::ActualSize);
        QCOMPARE(w.view()->scale(), w.logicalDpiX() / 25.4);
        w.setZoom(report::PreviewWindow::Zoom::PageWidth);
        const double width = w.view()->scale();
        w.setZoom(report::PreviewWindow::Zoom::WholePage);
        const double whole = w.view()->scale();
        QVERIFY(whole < width);
        // The whole page fits the window's view.
        QVERIFY(w.view()->height() <= w.height());
        w.nextPage();
        w.lastPage();
        QCOMPARE(w.currentPage(), 1);
        w.close();
    };
    printPayslip(*m_form, recordOf(QStringLiteral("26030001")));
    QVERIFY(checked);
    QVERIFY(rep.previews().empty());
}

void TestReport::printerSetupKeptOrCancelled()
{
    report::Report& rep = *m_form->QuickRep1;
    const QString pdf = m_dir->path() + QStringLiteral("/setup.pdf");
    rep.runSetupDialog = [&](report::PrinterSetupDialog& d) {
        d.printer->setCurrentIndex(d.printer->count() - 1); // the PDF file
        d.file->setText(pdf);
        d.copies->setValue(2);
        d.landscape->setChecked(true);
        return true;
    };
    QVERIFY(rep.printerSetup(nullptr, 1));
    QCOMPARE(rep.printSettings.outputFile, pdf);
    QCOMPARE(rep.printSettings.copies, 2);
    QCOMPARE(rep.printSettings.orientation, QPageLayout::Landscape);

    // Cancel changes nothing, whatever was touched in the dialog.
    bool shownKept = false;
    rep.runSetupDialog = [&](report::PrinterSetupDialog& d) {
        shownKept = d.copies->value() == 2 && d.landscape->isChecked();
        d.copies->setValue(7);
        d.portrait->setChecked(true);
        return false;
    };
    QVERIFY(!rep.printerSetup(nullptr, 1));
    QVERIFY(shownKept);
    QCOMPARE(rep.printSettings.copies, 2);
    QCOMPARE(rep.printSettings.orientation, QPageLayout::Landscape);

    // The next print request prints with the kept settings: two landscape sheets, in the
    // folder chosen, under the name of the payslip printed.
    rep.onPreviewReady = [](report::PreviewWindow& w) {
        w.printPages();
        w.close();
    };
    printPayslip(*m_form, recordOf(QStringLiteral("26030001")));
    const QString named = m_dir->path() + QStringLiteral("/薪資明細表_2026-03_E001.pdf");
    QCOMPARE(rep.printSettings.outputFile, named);
    const PdfText out = readPdf(named);
    QCOMPARE(out.pages, 2);
    QVERIFY(out.width > out.height);
}

void TestReport::printWithoutPrinterOffersPdf()
{
    // The test's print server has no queue yet.
    QVERIFY(report::cups::queues().empty());
    report::Report& rep = *m_form->QuickRep1;
    rep.pdfFolder = m_dir->path();
    const QString pdf = m_dir->path() + QStringLiteral("/asked.pdf");
    int asked = 0;
    QString answer;
    QString suggested;
    rep.askPdfFile = [&](QWidget*, const QString& offered) {
        ++asked;
        suggested = offered;
        return answer;
    };
    bool shownOnTop = false;
    rep.onPrinting = [&](QProgressDialog& p) { shownOnTop = p.isVisible() && p.windowModality() != Qt::NonModal; };
    bool printed = true;
    rep.onPreviewReady = [&](report::PreviewWindow& w) {
        printed = w.printPages(); // cancelled file dialog: nothing printed
        answer = pdf;
        QVERIFY(w.printPages());
        w.close();
    };
    printPayslip(*m_form, recordOf(QStringLiteral("26030001")));
    QVERIFY(!printed);
    QCOMPARE(asked, 2);
    QCOMPARE(suggested, m_dir->path() + QStringLiteral("/薪資明細表_2026-03_E001.pdf"));
    QVERIFY(shownOnTop);
    const PdfText out = readPdf(pdf);
    QCOMPARE(out.pages, 1);
    QVERIFY(wordOf(out, "QRDBText4", m_fullTexts[QStringLiteral("m_km")]));
}

void TestReport::printCancelled()
{
    report::Report& rep = *m_form->QuickRep1;
    const QString pdf = m_dir->path() + QStringLiteral("/cancelled.pdf");
    rep.printSettings.outputFile = pdf;
    rep.printSettings.copies = 3;
    int sheets = 0;
    rep.onPrinting = [&](QProgressDialog& p) {
        if (++sheets == 2)
            p.cancel();
    };
    // An earlier file there, which the user agrees to replace.
    {
        QFile earlier(pdf);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier");
    }
    controls::BoxRecorder boxes;
    boxes.answers = {controls::Answer::Yes};
    report::PageStore store;
    rep.generate(store);
    QVERIFY(!rep.print(store, nullptr).printed);
    QCOMPARE(sheets, 2);
    QCOMPARE(boxes.texts(BoxKind::ConfirmReplace).size(), 1);
    // Cancelled: nothing written, the earlier file as it was, no half file beside it.
    QFile earlier(pdf);
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    QCOMPARE(earlier.readAll(), QByteArray("earlier"));
    QCOMPARE(QDir(m_dir->path()).entryList({QStringLiteral(".cancelled.pdf*")}, QDir::Hidden | QDir::Files).size(), 0);
}

void TestReport::secondRequestKeepsOwnPayslip()
{
    report::Report& rep = *m_form->QuickRep1;
    QPointer<report::PreviewWindow> first;
    QString secondShows;
    bool secondReturned = false;
    bool firstOpenAfterSecond = false;
    rep.onPreviewReady = [&](report::PreviewWindow& w) {
        if (!first) {
            // The second press arrives while the first preview waits.
            first = &w;
            QTimer::singleShot(0, &w, [&] {
                printPayslip(*m_form, recordOf(QStringLiteral("T1")));
                secondReturned = true;
                firstOpenAfterSecond = first && first->isVisible();
                // The first preview still prints its own payslip.
                const QString pdf = m_dir->path() + QStringLiteral("/first.pdf");
                rep.printSettings.outputFile = pdf;
                QVERIFY(first->printPages());
                rep.printSettings.outputFile.clear();
                const PdfText out = readPdf(pdf);
                QVERIFY(wordOf(out, "QRDBText4", m_fullTexts[QStringLiteral("m_km")]));
                first->close();
            });
            return;
        }
        secondShows = w.page(1)->texts[142]; // m_km
        w.close();
    };
    printPayslip(*m_form, recordOf(QStringLiteral("26030001")));
    QVERIFY(secondReturned);
    QVERIFY(firstOpenAfterSecond);
    QCOMPARE(secondShows, QStringLiteral("200.5"));
    QVERIFY(rep.previews().empty());
}

void TestReport::pdfNames_data()
{
    QTest::addColumn<QDate>("month");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("name");
    QTest::newRow("one pay record") << QDate(2026, 1, 31) << QStringLiteral("E001") << QStringLiteral("薪資明細表_2026-01_E001.pdf");
    QTest::newRow("a month") << QDate(2026, 1, 1) << QString() << QStringLiteral("薪資明細表_2026-01.pdf");
    QTest::newRow("no pay date") << QDate() << QStringLiteral("E001") << QStringLiteral("薪資明細表_E001.pdf");
    QTest::newRow("blank payslip") << QDate() << QString() << QStringLiteral("薪資明細表.pdf");
    QTest::newRow("number with a folder separator") << QDate(2026, 12, 1) << QStringLiteral("A/B\\C:1")
                                                    << QStringLiteral("薪資明細表_2026-12_A_B_C_1.pdf");
    QTest::newRow("number of dots") << QDate(2026, 2, 1) << QStringLiteral("..") << QStringLiteral("薪資明細表_2026-02.pdf");
    QTest::newRow("Chinese number, blanks around") << QDate(2026, 2, 1) << QStringLiteral(" 甲01 ")
                                                   << QStringLiteral("薪資明細表_2026-02_甲01.pdf");
}

void TestReport::pdfNames()
{
    QFETCH(QDate, month);
    QFETCH(QString, number);
    QFETCH(QString, name);
    QCOMPARE(report::payslipPdfName(month, number), name);
}

void TestReport::pdfDestinationAsksBeforeReplacing()
{
    report::Report& rep = *m_form->QuickRep1;
    const QString folder = m_dir->path() + QStringLiteral("/dest");
    QVERIFY(QDir().mkpath(folder));
    rep.printSettings.outputFile = folder + QStringLiteral("/setup.pdf");
    const QString first = folder + QStringLiteral("/薪資明細表_2026-03_E001.pdf");
    const QString second = folder + QStringLiteral("/薪資明細表_2026-05_E002.pdf");
    controls::BoxRecorder boxes;
    bool printed = false;
    QString setupOffers;
    rep.runSetupDialog = [&](report::PrinterSetupDialog& d) {
        setupOffers = d.file->text();
        return false;
    };
    rep.onPreviewReady = [&](report::PreviewWindow& w) {
        w.printerSetup();
        printed = w.printPages();
        w.close();
    };

    // Each payslip into a file of its own: the second does not overwrite the first.
    printPayslip(*m_form, recordOf(QStringLiteral("26030001")));
    QVERIFY(printed);
    QCOMPARE(setupOffers, first);
    printPayslip(*m_form, recordOf(QStringLiteral("T1")));
    QVERIFY(printed);
    QVERIFY(QFileInfo::exists(first) && QFileInfo::exists(second));
    QVERIFY(wordOf(readPdf(first), "QRDBText5", QStringLiteral("王小明")));
    QVERIFY(wordOf(readPdf(second), "QRDBText5", QStringLiteral("李四")));
    QVERIFY(boxes.boxes.empty());

    // Printing one again asks first: "取消" keeps the file, "取代" writes it anew.
    QVERIFY(QFile::resize(first, 10));
    boxes.answers = {controls::Answer::No};
    printPayslip(*m_form, recordOf(QStringLiteral("26030001")));
    QVERIFY(!printed);
    QCOMPARE(boxes.texts(BoxKind::ConfirmReplace),
             QStringList{QStringLiteral("「%1」已經存在，要取代它嗎？").arg(first)});
    QCOMPARE(QFileInfo(first).size(), 10);
    boxes.answers = {controls::Answer::Yes};
    printPayslip(*m_form, recordOf(QStringLiteral("26030001")));
    QVERIFY(printed);
    QCOMPARE(boxes.texts(BoxKind::ConfirmReplace).size(), 2);
    QVERIFY(wordOf(readPdf(first), "QRDBText4", m_fullTexts[QStringLiteral("m_km")]));
}

void TestReport::savePdfFromPreview()
{
    report::Report& rep = *m_form->QuickRep1;
    const QString folder = m_dir->path() + QStringLiteral("/saved");
    QVERIFY(QDir().mkpath(folder));
    rep.pdfFolder = folder;
    const QString file = folder + QStringLiteral("/薪資明細表_2026-03_E001.pdf");
    QStringList offered;
    QString answer = file;
    rep.askPdfFile = [&](QWidget*, const QString& suggested) {
        offered << suggested;
        const QString a = answer;
        answer.clear(); // a second ask is cancelled
        return a;
    };
    controls::BoxRecorder boxes;
    std::vector<bool> saved;
    QString status;
    rep.onPreviewReady = [&](report::PreviewWindow& w) {
        QVERIFY(w.savePdfButton()->isEnabled());
        QCOMPARE(w.savePdfButton()->text(), QStringLiteral("另存 PDF…"));
        saved.push_back(w.savePdf());
        status = w.statusText();
        w.close();
    };
    printPayslip(*m_form, recordOf(QStringLiteral("26030001")));
    QCOMPARE(offered, QStringList{file});
    QCOMPARE(saved, std::vector<bool>{true});
    QCOMPARE(status, QStringLiteral("已存成 PDF 檔案「%1」").arg(file));
    QVERIFY(boxes.boxes.empty());
    // The same page as printing makes, word for word and place for place.
    const PdfText pdf = readPdf(file);
    QCOMPARE(pdf.pages, 1);
    QCOMPARE(pdf.words.size(), m_full.words.size());
    for (std::size_t i = 0; i < pdf.words.size(); ++i) {
        QCOMPARE(pdf.words[i].text, m_full.words[i].text);
        QVERIFY(std::abs(pdf.words[i].x0 - m_full.words[i].x0) < 0.05 && std::abs(pdf.words[i].y0 - m_full.words[i].y0) < 0.05);
    }

    // Saving over it asks first; declining asks for another name, and cancelling that saves nothing.
    QVERIFY(QFile::resize(file, 10));
    answer = file;
    offered.clear();
    boxes.answers = {controls::Answer::No};
    printPayslip(*m_form, recordOf(QStringLiteral("26030001")));
    QCOMPARE(saved.back(), false);
    QCOMPARE(offered, (QStringList{file, file}));
    QCOMPARE(boxes.texts(BoxKind::ConfirmReplace).size(), 1);
    QCOMPARE(QFileInfo(file).size(), 10);
}

void TestReport::pdfIntoMissingFolder()
{
    report::Report& rep = *m_form->QuickRep1;
    const QString file = m_dir->path() + QStringLiteral("/no such folder/a.pdf");
    report::PageStore store;
    rep.generate(store);
    try {
        rep.writePdf(store.pages, file);
        QFAIL("written into a folder that does not exist");
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("無法寫入「%1」：資料夾「%2/no such folder」不存在").arg(file, m_dir->path()));
    }
    QVERIFY(!QFileInfo::exists(file));
}

void TestReport::duplicateSerials_data()
{
    QTest::addColumn<QString>("payOf");     // the employee number of the pay record shown
    QTest::addColumn<QString>("shownOn");   // the employee the payroll screen shows, by name
    QTest::addColumn<QString>("employee");  // the employee printed
    QTest::addColumn<QString>("amount");
    QTest::addColumn<QString>("notice");
    const QString shared = QStringLiteral("員工編號重複：編號 E050 有 2 位員工（丙一、丁二），薪資單上印的是最先建立的「丙一」");
    QTest::newRow("first of the serial") << QStringLiteral("E002") << QStringLiteral("李四") << QStringLiteral("李四")
                                         << QStringLiteral("222") << QString();
    // Where two employees hold the number, the first stored prints whoever the screen shows,
    // as on the month's page of the record, and the preview says so.
    QTest::newRow("second of the serial, number held twice, first shown")
        << QStringLiteral("E050") << QStringLiteral("丙一") << QStringLiteral("丙一") << QStringLiteral("333") << shared;
    QTest::newRow("second of the serial, number held twice, other shown")
        << QStringLiteral("E050") << QStringLiteral("丁二") << QStringLiteral("丙一") << QStringLiteral("333")
        << shared + QStringLiteral("，不是畫面上的「丁二」");
}

void TestReport::duplicateSerials()
{
    QFETCH(QString, payOf);
    QFETCH(QString, shownOn);
    QFETCH(QString, employee);
    QFETCH(QString, amount);
    QFETCH(QString, notice);
    exec(m_db, QStringLiteral("DELETE FROM m_money WHERE m_sn = 'DUP'; DELETE FROM t_user WHERE u_number = 'E050';"
                              "INSERT INTO t_user (u_name, u_number) VALUES ('丙一', 'E050'), ('丁二', 'E050')"));
    addPay(m_db, QStringLiteral("DUP"), QStringLiteral("E002"), stored(2026, 11, 1), {{QStringLiteral("m_u1"), 222}});
    addPay(m_db, QStringLiteral("DUP"), QStringLiteral("E050"), stored(2026, 11, 1), {{QStringLiteral("m_u1"), 333}});
    PayslipRecord record;
    record.serial = QStringLiteral("DUP");
    record.payRow = testsupport::scalar(m_db, QStringLiteral("SELECT rowid FROM m_money WHERE m_sn='DUP' AND m_number=%1")
                                                  .arg(sqlText(payOf))).toLongLong();
    record.employeeRow = testsupport::scalar(m_db, QStringLiteral("SELECT u_sn FROM t_user WHERE u_name=%1")
                                                       .arg(sqlText(shownOn))).toLongLong();
    QVERIFY(record.payRow > 0 && record.employeeRow > 0);

    const report::Report& rep = *m_form->QuickRep1;
    auto indexOf = [&](const char* name) {
        for (std::size_t i = 0; i < rep.band.elements.size(); ++i)
            if (rep.band.elements[i].name == QLatin1String(name))
                return i;
        return std::size_t(0);
    };
    QStringList shown;
    QString said;
    m_form->QuickRep1->onPreviewReady = [&](report::PreviewWindow& w) {
        shown << w.page(1)->texts[indexOf("QRDBText5")] << w.page(1)->texts[indexOf("QRDBText16")];
        said = w.noticeText();
        w.close();
    };
    printPayslip(*m_form, record);
    QCOMPARE(shown, (QStringList{employee, amount}));
    QCOMPARE(said, notice);
    QCOMPARE(m_form->QuickRep1->pdfName, QStringLiteral("薪資明細表_2026-11_%1.pdf").arg(payOf));
}

void TestReport::printThroughPrintSystem_data()
{
    QTest::addColumn<QString>("defaultPaper");
    QTest::newRow("A4 queue") << QStringLiteral("A4");
    QTest::newRow("Letter queue") << QStringLiteral("Letter");
}

void TestReport::printThroughPrintSystem()
{
    QFETCH(QString, defaultPaper);
    const QString queue = QStringLiteral("office_") + defaultPaper;
    QVERIFY2(m_cups->addQueue(queue, defaultPaper), qPrintable(m_cups->error()));
    report::Report& rep = *m_form->QuickRep1;
    rep.printSettings.printerName = queue;
    QString status;
    rep.onPreviewReady = [&](report::PreviewWindow& w) {
        QVERIFY(w.printPages());
        status = w.statusText();
        w.close();
    };
    printPayslip(*m_form, recordOf(QStringLiteral("26030001")));
    // The preview says which printer took it, and its job number.
    const auto match = QRegularExpression(QStringLiteral("^已送到印表機「%1」，工作編號 (\\d+)$").arg(queue)).match(status);
    QVERIFY2(match.hasMatch(), qPrintable(status));
    QVERIFY2(m_cups->waitForJob(match.captured(1).toInt()), qPrintable(m_cups->error()));

    // One A4 page, every text where the PDF has it.
    const PdfText printed = readPdf(m_cups->outputFile(queue));
    QCOMPARE(printed.pages, 1);
    QVERIFY2(std::abs(printed.width - 210) < 0.5 && std::abs(printed.height - 297) < 0.5,
             qPrintable(QStringLiteral("%1 × %2 mm").arg(printed.width).arg(printed.height)));
    QCOMPARE(printed.words.size(), m_full.words.size());
    for (std::size_t i = 0; i < printed.words.size(); ++i) {
        const Word& p = printed.words[i];
        const Word& f = m_full.words[i];
        QCOMPARE(p.text, f.text);
        QVERIFY2(std::abs(p.x0 - f.x0) < 0.2 && std::abs(p.y0 - f.y0) < 0.2,
                 qPrintable(QStringLiteral("\"%1\" at %2, %3 mm, not %4, %5").arg(p.text).arg(p.x0).arg(p.y0).arg(f.x0).arg(f.y0)));
    }
}

void TestReport::refusedOrWaiting_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("rendered"); // sheets rendered before the answer: none where it was known at once
    QTest::newRow("queue rejecting jobs") << QStringLiteral("rejecting")
                                        << QStringLiteral("印表機「%1」目前拒絕接受列印工作（closed for the test）。沒有列印") << 0;
    QTest::newRow("printer removed") << QStringLiteral("removed") << QStringLiteral("找不到印表機「%1」，它可能已被移除。沒有列印")
                                     << 0;
    QTest::newRow("print service down") << QStringLiteral("down")
                                        << QStringLiteral("列印服務沒有在執行：找不到它的連線端點「%1」。沒有列印") << 0;
    // Known only when the job is sent.
    QTest::newRow("policy refuses jobs") << QStringLiteral("denied")
                                       << QStringLiteral("列印服務不允許把這份列印工作送到印表機「%1」（Forbidden）。沒有列印") << 1;
    QTest::newRow("queue paused") << QStringLiteral("paused")
                                << QStringLiteral("列印工作 %2 已送到印表機「%1」，但這台印表機已暫停（paused for the test），"
                                                  "工作在佇列中等候，印表機恢復後才會印出") << 1;
}

void TestReport::refusedOrWaiting()
{
    QFETCH(QString, state);
    QFETCH(QString, message);
    QFETCH(int, rendered);
    const QString queue = QStringLiteral("q_") + state;
    QVERIFY2(m_cups->addQueue(queue), qPrintable(m_cups->error()));
    report::Report& rep = *m_form->QuickRep1;
    rep.printSettings.printerName = queue;
    // Chosen in printer setup, then the queue changed under it.
    if (state == QLatin1String("rejecting"))
        QVERIFY(m_cups->reject(queue));
    else if (state == QLatin1String("removed"))
        QVERIFY(m_cups->remove(queue));
    else if (state == QLatin1String("paused"))
        QVERIFY(m_cups->pause(queue));
    else if (state == QLatin1String("denied"))
        QVERIFY2(m_cups->denyJobs(queue), qPrintable(m_cups->error()));
    else
        m_cups->stop();
    int sheets = 0;
    rep.onPrinting = [&](QProgressDialog&) { ++sheets; };

    controls::BoxRecorder boxes;
    QString error, status;
    bool printed = false;
    rep.onPreviewReady = [&](report::PreviewWindow& w) {
        try {
            printed = w.printPages();
        } catch (const std::runtime_error& e) {
            error = QString::fromUtf8(e.what());
        }
        status = w.statusText();
        w.close();
    };
    printPayslip(*m_form, recordOf(QStringLiteral("26030001")));
    QCOMPARE(sheets, rendered);
    if (state == QLatin1String("down")) {
        QVERIFY2(m_cups->start(), qPrintable(m_cups->error()));
        QCOMPARE(error, message.arg(m_cups->socketPath()));
        QVERIFY(!printed && status.isEmpty());
        QCOMPARE(m_cups->pendingJobs(queue), 0);
    } else if (state == QLatin1String("paused")) {
        // Taken, and said to wait: in the preview and in a box the clerk cannot miss.
        QVERIFY(printed && error.isEmpty());
        QCOMPARE(m_cups->pendingJobs(queue), 1);
        const QString id = QRegularExpression(QStringLiteral("列印工作 (\\d+) ")).match(status).captured(1);
        QCOMPARE(status, message.arg(queue, id));
        QCOMPARE(boxes.texts(BoxKind::Notice), QStringList{status});
        QVERIFY(m_cups->resume(queue));
        QVERIFY2(m_cups->waitForJob(id.toInt()), qPrintable(m_cups->error()));
    } else {
        // Refused: the reason for the error box, and nothing claimed.
        QCOMPARE(error, message.arg(queue));
        QVERIFY(!printed);
        QVERIFY(status.isEmpty());
        QCOMPARE(m_cups->pendingJobs(queue), 0);
        QVERIFY(!QFileInfo::exists(m_cups->outputFile(queue)));
    }
}

void TestReport::printWithoutChosenQueue()
{
    // Queues, none of them the default, and no queue chosen: the print goes to the queue
    // printer setup shows, rather than failing for want of a default after rendering.
    QVERIFY(!report::cups::queues().empty());
    QVERIFY(report::cups::defaultQueue().isEmpty());
    report::Report& rep = *m_form->QuickRep1;
    QString offered;
    rep.runSetupDialog = [&](report::PrinterSetupDialog& d) {
        offered = d.printer->currentData().toString();
        return false;
    };
    QString status;
    rep.onPreviewReady = [&](report::PreviewWindow& w) {
        w.printerSetup();
        QVERIFY(w.printPages());
        status = w.statusText();
        w.close();
    };
    printPayslip(*m_form, recordOf(QStringLiteral("26030001")));
    QVERIFY(!offered.isEmpty());
    QVERIFY(rep.printSettings.printerName.isEmpty());
    const auto match = QRegularExpression(QStringLiteral("^已送到印表機「%1」，工作編號 (\\d+)$").arg(offered)).match(status);
    QVERIFY2(match.hasMatch(), qPrintable(status));
    QVERIFY2(m_cups->waitForJob(match.captured(1).toInt()), qPrintable(m_cups->error()));
}

void TestReport::printerSetupListsQueues()
{
    report::Report& rep = *m_form->QuickRep1;
    QStringList listed;
    QString offered;
    // Without a default queue the first queue is offered, not the PDF file.
    QVERIFY2(m_cups->addQueue(QStringLiteral("back_office")), qPrintable(m_cups->error()));
    QVERIFY(report::cups::defaultQueue().isEmpty());
    rep.runSetupDialog = [&](report::PrinterSetupDialog& d) {
        offered = d.printer->currentText();
        return false;
    };
    QVERIFY(!rep.printerSetup(nullptr, 1));
    QCOMPARE(offered, report::cups::queues().front().name);

    // The print system's queues, its default marked and offered first; the PDF file last.
    QVERIFY2(m_cups->addQueue(QStringLiteral("front_desk")), qPrintable(m_cups->error()));
    QVERIFY(m_cups->setDefault(QStringLiteral("front_desk")));
    rep.runSetupDialog = [&](report::PrinterSetupDialog& d) {
        for (int i = 0; i < d.printer->count(); ++i)
            listed << d.printer->itemText(i);
        offered = d.printer->currentText();
        d.printer->setCurrentIndex(d.printer->findData(QStringLiteral("back_office")));
        return true;
    };
    QVERIFY(rep.printerSetup(nullptr, 1));
    QCOMPARE(offered, QStringLiteral("front_desk（預設）"));
    QVERIFY(listed.contains(QStringLiteral("back_office")));
    QCOMPARE(listed.size(), int(report::cups::queues().size()) + 1);
    QCOMPARE(listed.last(), report::PrinterSetupDialog::pdfDestination());
    QCOMPARE(rep.printSettings.printerName, QStringLiteral("back_office"));
    QVERIFY(rep.printSettings.outputFile.isEmpty());
}

void TestReport::closingPreviewEndsWait()
{
    // The user closes the window some time after it shows: the request returns then.
    report::Report& rep = *m_form->QuickRep1;
    QElapsedTimer clock;
    rep.onPreviewReady = [&](report::PreviewWindow& w) {
        clock.start();
        QTimer::singleShot(200, &w, &QWidget::close);
    };
    printPayslip(*m_form, recordOf(QStringLiteral("26030001")));
    QVERIFY(clock.elapsed() >= 150);
    QVERIFY(rep.previews().empty());

    // Ending the application ends the wait too, with the preview still open. Last, as the
    // thread's loops stay told to quit afterwards.
    rep.onPreviewReady = [&](report::PreviewWindow& w) { QTimer::singleShot(50, &w, [] { QCoreApplication::exit(0); }); };
    printPayslip(*m_form, recordOf(QStringLiteral("26030001")));
    QCOMPARE(rep.previews().size(), std::size_t(1));
}

QTEST_MAIN(TestReport)
#include "test_report.moc"
