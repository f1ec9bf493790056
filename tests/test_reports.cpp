// The payroll register and the year's summary: every cell against the figures worked out here
// from the stored rows (demo data, a generated 1,000-employee year, and a fixture with nulls,
// negative, fractional and 1E15-sized amounts, twin employee numbers and pay records without an
// employee); the PDF read back with pdftotext -bbox, every figure whole on one line of its cell
// with its thousands grouped; the .xlsx read back by openpyxl; the CSV read back byte for byte.
#include "data/values/errors.h"
#include "pdfpages.h"
#include "report/payreports.h"
#include "report/tableexport.h"
#include "report/tablelayout.h"
#include "reportexpect.h"
#include "testsupport.h"
#include "tools/sample/dbmaker.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <cmath>

Q_DECLARE_METATYPE(reports::Cell)

using testsupport::exec;

namespace {

QString connectionTo(const QString& file)
{
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;Persist Security Info=False").arg(file);
}

const QDate kMadeOn(2026, 12, 12);

// A word of a PDF page as pdftotext -bbox reads it, its box in mm from the paper's corner.
struct Word {
    QString text;
    double x0, y0, x1, y1;
};
struct Page {
    double width, height;
    std::vector<Word> words;
    QString joined() const
    {
        QStringList t;
        for (const Word& w : words)
            t << w.text;
        return t.join(QLatin1Char(' '));
    }
};

std::vector<Page> readPdf(const QString& file)
{
    std::vector<Page> pages;
    for (const testsupport::PdfPage& read : testsupport::readPdfPages(file)) {
        Page page{read.width, read.height, {}};
        for (const testsupport::PdfWord& w : read.words)
            page.words.push_back({w.text, w.x, w.y, w.right, w.bottom});
        pages.push_back(std::move(page));
    }
    return pages;
}

// The report's cells against the expected ones, text and number, naming the first difference.
QString differences(const std::vector<reports::Cell>& got, const expect::Row& want, const QString& where)
{
    if (got.size() != want.size())
        return QStringLiteral("%1: %2 cells, expected %3").arg(where).arg(got.size()).arg(want.size());
    for (std::size_t c = 0; c < got.size(); ++c) {
        const bool numberOk = want[c].value ? got[c].isNumber && got[c].number == *want[c].value : !got[c].isNumber;
        if (got[c].text != want[c].text || !numberOk)
            return QStringLiteral("%1, column %2: \"%3\" (%4), expected \"%5\" (%6)")
                .arg(where).arg(c).arg(got[c].text).arg(got[c].number, 0, 'g', 17).arg(want[c].text)
                .arg(want[c].value.value_or(0), 0, 'g', 17);
    }
    return {};
}

QString differences(const reports::TablePart& part, const expect::Table& want)
{
    if (part.rows.size() != want.rows.size())
        return QStringLiteral("%1 rows, expected %2").arg(part.rows.size()).arg(want.rows.size());
    for (std::size_t r = 0; r < part.rows.size(); ++r)
        if (QString d = differences(part.rows[r], want.rows[r], QStringLiteral("row %1").arg(r)); !d.isEmpty())
            return d;
    return differences(part.totals, want.totals, QStringLiteral("totals"));
}

// What a file holds as 16 significant digits, which is how libxlsxwriter writes a number
// (Excel itself keeps 15).
double asWrittenInXlsx(double v)
{
    return QByteArray::number(v, 'g', 16).toDouble();
}

// A CSV line split into its fields, quotes undone.
QStringList csvFields(const QString& line)
{
    QStringList fields;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == QLatin1Char('"') && i + 1 < line.size() && line[i + 1] == QLatin1Char('"'))
                field += c, ++i;
            else if (c == QLatin1Char('"'))
                quoted = false;
            else
                field += c;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            fields << field;
            field.clear();
        } else {
            field += c;
        }
    }
    fields << field;
    return fields;
}

QStringList textsOf(const expect::Row& row)
{
    QStringList t;
    for (const auto& c : row)
        t << c.text;
    return t;
}

// A figure as the pages print it: the integer digits grouped by threes with commas (the tests
// run in the C locale), an exponent form as it is.
QString grouped(const QString& figure)
{
    static const QRegularExpression parts(QStringLiteral("^(-?)([0-9]+)([.][0-9]+)?$"));
    const QRegularExpressionMatch m = parts.match(figure);
    if (!m.hasMatch())
        return figure;
    QString digits = m.captured(2);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return m.captured(1) + digits + m.captured(3);
}

// The row's cells as printed: figures grouped, texts as they are.
QStringList printedTextsOf(const expect::Row& row)
{
    QStringList t;
    for (const auto& c : row)
        t << (c.value ? grouped(c.text) : c.text);
    return t;
}

// n pay records of one month, employees E0001…, each with the amounts given and totals to match.
std::vector<reports::PayRow> payRows(int n, double basePay, double deduction)
{
    std::vector<reports::PayRow> rows;
    for (int i = 1; i <= n; ++i) {
        reports::PayRow r;
        r.number = QStringLiteral("E%1").arg(i, 4, 10, QLatin1Char('0'));
        r.name = QStringLiteral("員工%1").arg(i);
        r.serial = QStringLiteral("S%1").arg(i);
        r.month = 1 + i % 12;
        r.payable[0] = basePay;
        r.deductions[0] = deduction;
        r.payableTotal = basePay;
        r.deductionTotal = deduction;
        r.net = basePay - deduction;
        rows.push_back(r);
    }
    return rows;
}

} // namespace

class TestReports : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void periodHeading_data();
    void periodHeading();
    void printedText_data();
    void printedText();
    void registerCells_data();
    void registerCells();
    void yearCells_data();
    void yearCells();
    void columnHeads();
    void registerPdf_data();
    void registerPdf();
    void yearPdf();
    void totalsNeverAlone_data();
    void totalsNeverAlone();
    void breaksInTextsPrintAsSpaces();
    void xlsxReadBack_data();
    void xlsxReadBack();
    void csvReadBack();
    void csvKeepsFormulasText_data();
    void csvKeepsFormulasText();
    void notesBesideTheTable_data();
    void notesBesideTheTable();
    void amountsBeyondADoubleRefused_data();
    void amountsBeyondADoubleRefused();
    void unreadableValueNamed_data();
    void unreadableValueNamed();

private:
    reports::ReportTable registerOf(const QString& db, int year, int month)
    {
        return reports::payRegister(reports::readPayRows(connectionTo(db), year, month), year, month, kMadeOn);
    }
    reports::ReportTable yearOf(const QString& db, int year)
    {
        return reports::yearSummary(reports::readPayRows(connectionTo(db), year), year, kMadeOn);
    }
    // Every page of the table's PDF against its layout and the expected cells of each part.
    void checkPdf(const reports::ReportTable& table, const std::vector<expect::Table>& want);

    std::unique_ptr<testsupport::WorkDir> m_dir;
    QString m_demo, m_fixture, m_long, m_generated;
};

void TestReports::initTestCase()
{
    QLocale::setDefault(QLocale::c());
    m_dir = std::make_unique<testsupport::WorkDir>();
    m_demo = m_dir->path() + QStringLiteral("/demo.mdb");
    dbtool::createDemo(m_demo, true);

    m_fixture = m_dir->path() + QStringLiteral("/fixture.mdb");
    dbtool::createEmpty(m_fixture, true);
    // E002 is held by two employees: the first one's name is shown. A ten-character name, the
    // column's most, and one with the CSV's separator and quote in it.
    exec(m_fixture, QStringLiteral(
        "INSERT INTO t_user (u_name, u_number) VALUES ('王小明', 'E001'), ('李四', 'E002'), ('李四同號', 'E002'), "
        "('歐陽長名字員工姓名十', 'E003'), ('Lee,\"Jo\"', 'E004'), ('沒有薪資', 'E010')"));
    exec(m_fixture, QStringLiteral(
        "INSERT INTO m_money (m_sn, m_number, m_date, m_u1, m_u2, m_u3, m_u9, m_du1, m_du2, m_du6, m_du7) VALUES "
        // Extended precision: 1E16 + 1 - 1E16 is 1; a negative deduction raises the net.
        "('S1', 'E001', '2026-01-05 00:00:00', 1E16, 1, -1E16, NULL, -300, NULL, NULL, NULL), "
        "('S2', 'E001', '2026-01-31 23:30:00', 52000, 1500.5, NULL, NULL, 1000, 0.1, 0.2, NULL), "
        // A ten-digit amount and fractions that no double holds exactly.
        "('S3', 'E002', '2026-01-15 00:00:00', -1234567890.25, 0.1, 0.2, 0.3, 1E-5, NULL, NULL, 7), "
        // 1E15-sized amounts; no serial.
        "(NULL, 'E003', '2026-01-20 00:00:00', 999999999999999, 1E15, 123456789012345, -5E14, 1E15, NULL, NULL, NULL), "
        // Every amount empty.
        "('S0', 'E004', '2026-01-01 00:00:00', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL), "
        // No employee holds these numbers, one of them none at all: listed with no name.
        "('X1', 'E999', '2026-01-10 00:00:00', 300, NULL, NULL, NULL, 45, NULL, NULL, NULL), "
        "('X2', NULL, '2026-01-11 00:00:00', 12.5, NULL, NULL, NULL, NULL, NULL, NULL, NULL), "
        // Other months and years.
        "('D1', 'E001', '2025-12-31 23:59:59', 8, NULL, NULL, NULL, NULL, NULL, NULL, NULL), "
        "('F1', 'E001', '2026-02-01 00:00:00', 7, NULL, NULL, NULL, 1, NULL, NULL, NULL), "
        "('F2', 'E999', '2026-12-31 23:59:59', 70000.75, NULL, NULL, NULL, 2.5, NULL, NULL, NULL), "
        "('N1', 'E002', '2027-01-01 00:00:00', 6, NULL, NULL, NULL, NULL, NULL, NULL, NULL)"));
    // 2024: two records without a number and one whose number is empty, which is another one.
    exec(m_fixture, QStringLiteral(
        "INSERT INTO m_money (m_sn, m_number, m_date, m_u1, m_du1) VALUES "
        "('Y1', NULL, '2024-03-01 00:00:00', 5, 1), ('Y2', '', '2024-04-01 00:00:00', 60, 2), "
        "('Y3', NULL, '2024-05-01 00:00:00', 700, 3)"));

    // A month long enough for several pages: 75 records, two of them with ten-digit amounts
    // that widen their columns.
    m_long = m_dir->path() + QStringLiteral("/long.mdb");
    dbtool::createEmpty(m_long, true);
    QStringList users, pays;
    for (int n = 1; n <= 75; ++n) {
        users << QStringLiteral("('員工%1', 'L%2')").arg(n).arg(n, 3, 10, QLatin1Char('0'));
        const QString big = n % 40 == 7 ? QStringLiteral("-9876543210.75") : QString::number(30000 + n * 13);
        pays << QStringLiteral("('P%1', 'L%2', '2026-03-%3 00:00:00', %4, %5, 1500, %6)")
                    .arg(n).arg(n, 3, 10, QLatin1Char('0')).arg(1 + n % 28, 2, 10, QLatin1Char('0'))
                    .arg(big).arg(n * 7.25).arg(n % 3 ? QStringLiteral("NULL") : QStringLiteral("-1234567890"));
    }
    exec(m_long, QStringLiteral("INSERT INTO t_user (u_name, u_number) VALUES %1").arg(users.join(QLatin1Char(','))));
    exec(m_long, QStringLiteral("INSERT INTO m_money (m_sn, m_number, m_date, m_u1, m_u2, m_du1, m_du2) VALUES %1")
                     .arg(pays.join(QLatin1Char(','))));

    // 1,000 employees a month for a year: totals of eight and nine digits.
    m_generated = m_dir->path() + QStringLiteral("/generated.mdb");
    dbtool::createGenerated(m_generated, 1000, 12, true);
}

void TestReports::periodHeading_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<QString>("heading");
    QTest::newRow("month") << 2026 << 1 << QStringLiteral("2026 年 1 月（民國 115 年 1 月）");
    QTest::newRow("year") << 2026 << 0 << QStringLiteral("2026 年（民國 115 年）");
    QTest::newRow("first year of the era") << 1912 << 12 << QStringLiteral("1912 年 12 月（民國 1 年 12 月）");
    QTest::newRow("before the era") << 1911 << 0 << QStringLiteral("1911 年（民國前 1 年）");
}

void TestReports::periodHeading()
{
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(QString, heading);
    QCOMPARE(reports::periodHeading(year, month), heading);
}

void TestReports::printedText_data()
{
    QTest::addColumn<reports::Cell>("cell");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("printed");
    const int amount = int(reports::ColumnKind::Amount), text = int(reports::ColumnKind::Text);
    const QString c = QStringLiteral("C");
    QTest::newRow("a month's totals") << reports::amountCell(78774884) << amount << c << QStringLiteral("78,774,884");
    QTest::newRow("the demo's year") << reports::amountCell(1176000) << amount << c << QStringLiteral("1,176,000");
    QTest::newRow("negative, with decimals") << reports::amountCell(-1234567890.25) << amount << c
                                             << QStringLiteral("-1,234,567,890.25");
    QTest::newRow("four digits") << reports::amountCell(1000) << amount << c << QStringLiteral("1,000");
    QTest::newRow("three digits") << reports::amountCell(-999.5) << amount << c << QStringLiteral("-999.5");
    QTest::newRow("below one") << reports::amountCell(0.30000000000000004) << amount << c << QStringLiteral("0.3");
    QTest::newRow("fifteen digits") << reports::amountCell(999999999999999) << amount << c
                                    << QStringLiteral("999,999,999,999,999");
    QTest::newRow("exponent form, large") << reports::amountCell(1.0999998765e16) << amount << c
                                          << QStringLiteral("1.0999998765E16");
    QTest::newRow("exponent form, small") << reports::amountCell(1.5e-5) << amount << c << QStringLiteral("1.5E-5");
    QTest::newRow("a count") << reports::countCell(12000) << int(reports::ColumnKind::Count) << c << QStringLiteral("12,000");
    QTest::newRow("a blank amount") << reports::Cell{} << amount << c << QString();
    QTest::newRow("decimal comma") << reports::amountCell(-1234567.5) << amount << QStringLiteral("de_DE")
                                   << QStringLiteral("-1.234.567,5");
    QTest::newRow("an employee number of digits") << reports::textCell(QStringLiteral("20260001")) << text << c
                                                  << QStringLiteral("20260001");
    QTest::newRow("a tab") << reports::textCell(QStringLiteral("Chen\the")) << text << c << QStringLiteral("Chen he");
    QTest::newRow("line breaks") << reports::textCell(QStringLiteral("王\n小明\r")) << text << c << QStringLiteral("王 小明 ");
    QTest::newRow("CR LF is one break") << reports::textCell(QStringLiteral("Lee\r\nJo")) << text << c << QStringLiteral("Lee Jo");
    QTest::newRow("Unicode line and paragraph separators")
        << reports::textCell(QStringLiteral("A\u2028B\u2029C\u0085D")) << text << c << QStringLiteral("A B C D");
}

void TestReports::printedText()
{
    QFETCH(reports::Cell, cell);
    QFETCH(int, kind);
    QFETCH(QString, locale);
    QFETCH(QString, printed);
    QLocale::setDefault(QLocale(locale));
    // The cell made in the locale, as the reports make it.
    if (cell.isNumber && reports::ColumnKind(kind) == reports::ColumnKind::Amount)
        cell = reports::amountCell(cell.number);
    const QString got = reports::shownText(cell, reports::ColumnKind(kind));
    QLocale::setDefault(QLocale::c());
    QCOMPARE(got, printed);
}

void TestReports::registerCells_data()
{
    QTest::addColumn<QString>("db");
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("records");
    QTest::newRow("demo, January") << m_demo << 2026 << 1 << -1;
    QTest::newRow("demo, December") << m_demo << 2026 << 12 << -1;
    QTest::newRow("fixture, January") << m_fixture << 2026 << 1 << 7;
    QTest::newRow("fixture, a month without records") << m_fixture << 2026 << 7 << 0;
    QTest::newRow("long month") << m_long << 2026 << 3 << 75;
}

void TestReports::registerCells()
{
    QFETCH(QString, db);
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(int, records);
    const reports::ReportTable t = registerOf(db, year, month);
    const expect::Table want = expect::registerOf(expect::readStored(db), year, month);
    if (records >= 0)
        QCOMPARE(int(want.rows.size()), records);
    else
        QVERIFY(!want.rows.empty());
    QCOMPARE(t.title, QStringLiteral("薪資明細總表"));
    QCOMPARE(t.period, reports::periodHeading(year, month));
    // The date made, in the payslip's Gregorian short form.
    QCOMPARE(t.printedOn, QStringLiteral("製表日期：2026/12/12"));
    QCOMPARE(t.fileBase, QStringLiteral("薪資明細總表_%1-%2").arg(year).arg(month, 2, 10, QLatin1Char('0')));
    QCOMPARE(t.parts.size(), std::size_t(1));
    const QString d = differences(t.parts.front(), want);
    QVERIFY2(d.isEmpty(), qPrintable(d));
}

void TestReports::yearCells_data()
{
    QTest::addColumn<QString>("db");
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("employees");
    QTest::newRow("demo") << m_demo << 2026 << 11; // E012 has no pay record
    // E001 with three records in two months, E999 in January and December, and no E010.
    QTest::newRow("fixture") << m_fixture << 2026 << 6;
    QTest::newRow("fixture, the year before") << m_fixture << 2025 << 1;
    QTest::newRow("fixture, a null number and an empty one") << m_fixture << 2024 << 2;
}

void TestReports::yearCells()
{
    QFETCH(QString, db);
    QFETCH(int, year);
    QFETCH(int, employees);
    const reports::ReportTable t = yearOf(db, year);
    const auto [byEmployee, byMonth] = expect::yearOf(expect::readStored(db), year);
    QCOMPARE(int(byEmployee.rows.size()), employees);
    QCOMPARE(t.title, QStringLiteral("年度薪資彙總"));
    QCOMPARE(t.period, reports::periodHeading(year));
    QCOMPARE(t.fileBase, QStringLiteral("年度薪資彙總_%1").arg(year));
    QCOMPARE(t.parts.size(), std::size_t(2));
    QString d = differences(t.parts[0], byEmployee);
    QVERIFY2(d.isEmpty(), qPrintable(d));
    d = differences(t.parts[1], byMonth);
    QVERIFY2(d.isEmpty(), qPrintable(d));
}

void TestReports::columnHeads()
{
    // The registers head the two "其它" rows by what they hold, where the payroll screen's
    // labels say "其        它"; the other items as the screen names them, without its blanks.
    const auto heads = [](const reports::TablePart& part) {
        QStringList titles;
        for (const reports::Column& c : part.columns)
            titles << c.title;
        return titles;
    };
    const QStringList payable{"基本薪資", "加班時薪", "職務加給", "專業加給", "全勤津貼",
                              "績效獎金", "提案獎金", "補助津貼", "其它應支"};
    const QStringList deductions{"勞保費", "健保費", "借支", "福利金", "制服費", "公休日", "其它應扣"};
    const QStringList employee{"員工編號", "員工姓名"}, totals{"應支合計", "應扣合計", "實支金額"};
    const reports::ReportTable month = registerOf(m_demo, 2026, 1);
    QCOMPARE(heads(month.parts.front()), employee + payable + totals.mid(0, 1) + deductions + totals.mid(1));
    const reports::ReportTable year = yearOf(m_demo, 2026);
    QCOMPARE(heads(year.parts[0]), employee + QStringList(QStringLiteral("筆數")) + payable + deductions + totals);
    QStringList byMonth = employee;
    for (int m = 1; m <= 12; ++m)
        byMonth << QStringLiteral("%1 月").arg(m);
    QCOMPARE(heads(year.parts[1]), byMonth);
}

void TestReports::checkPdf(const reports::ReportTable& table, const std::vector<expect::Table>& want)
{
    const QString file = m_dir->path() + QStringLiteral("/check.pdf");
    reports::writePdf(table, file, file);
    const std::vector<Page> pages = readPdf(file);
    const reports::Layout layout = reports::layOut(table);
    QCOMPARE(pages.size(), layout.pages.size());
    // Nothing smaller than the column titles of the part set smallest.
    const double smallestPt = *std::min_element(layout.bodyPt.begin(), layout.bodyPt.end()) * reports::kTitlesPt / reports::kBodyPt;
    constexpr double yTolerance = 0.3;
    const double smallestWordMm = smallestPt * 25.4 / 72 * 0.98;
    std::vector<std::vector<int>> seen(want.size()); // the data rows met, in page order, per part
    std::vector<int> totalsSeen(want.size(), 0);
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const Page& page = pages[p];
        const reports::LaidPage& laid = layout.pages[p];
        const reports::TablePart& part = table.parts[std::size_t(laid.part)];
        const expect::Table& expected = want[std::size_t(laid.part)];
        const std::vector<double>& edges = layout.columnEdges[std::size_t(laid.part)];
        const QString where = QStringLiteral("page %1").arg(p + 1);
        // The columns within the margins of the page.
        QVERIFY2(edges.front() >= 10 - 1e-9 && edges.back() <= 287 + 1e-9, qPrintable(where));
        // A4 landscape; the heading on every page.
        QVERIFY2(std::abs(page.width - 297) < 0.5 && std::abs(page.height - 210) < 0.5, qPrintable(where));
        const QString joined = page.joined();
        for (const QString& heading : {table.title, table.period, table.printedOn, reports::pageText(int(p) + 1, int(pages.size()))})
            QVERIFY2(joined.contains(heading), qPrintable(where + QStringLiteral(": no ") + heading + QStringLiteral(" in ") + joined));

        // Every word below the heading lies whole inside one cell of one row of the page.
        std::map<std::pair<std::size_t, std::size_t>, std::vector<const Word*>> cells;
        const double tableTop = laid.rows.front().top;
        for (const Word& w : page.words) {
            QVERIFY2(w.y1 - w.y0 >= smallestWordMm, qPrintable(where + QStringLiteral(": small text ") + w.text));
            if (w.y1 <= tableTop)
                continue;
            bool placed = false;
            for (std::size_t r = 0; r < laid.rows.size() && !placed; ++r) {
                const reports::LaidRow& row = laid.rows[r];
                for (std::size_t c = 0; c + 1 < edges.size() && !placed; ++c) {
                    if (w.x0 >= edges[c] && w.x1 <= edges[c + 1] && w.y0 >= row.top - yTolerance
                        && w.y1 <= row.top + row.height + yTolerance) {
                        cells[{r, c}].push_back(&w);
                        placed = true;
                    }
                }
            }
            QVERIFY2(placed, qPrintable(QStringLiteral("%1: \"%2\" at %3–%4 × %5–%6 mm is outside every cell")
                                            .arg(where, w.text).arg(w.x0).arg(w.x1).arg(w.y0).arg(w.y1)));
        }
        // Each cell reads back, line by line, as the figure worked out from the stored rows.
        for (std::size_t r = 0; r < laid.rows.size(); ++r) {
            const reports::LaidRow& row = laid.rows[r];
            QVERIFY(row.top + row.height <= 200 + 1e-9);
            QStringList wantTexts;
            if (row.kind == reports::LaidRow::Kind::Titles) {
                for (const reports::Column& c : part.columns)
                    wantTexts << QString(c.title).remove(QLatin1Char(' '));
            } else if (row.kind == reports::LaidRow::Kind::Totals) {
                wantTexts = printedTextsOf(expected.totals);
                ++totalsSeen[std::size_t(laid.part)];
            } else {
                wantTexts = printedTextsOf(expected.rows[std::size_t(row.row)]);
                seen[std::size_t(laid.part)].push_back(row.row);
            }
            for (std::size_t c = 0; c + 1 < edges.size(); ++c) {
                auto words = cells[{r, c}];
                // A figure is one word: never broken across lines.
                if (row.kind != reports::LaidRow::Kind::Titles && part.columns[c].kind != reports::ColumnKind::Text)
                    QVERIFY2(words.size() <= 1, qPrintable(QStringLiteral("%1, row %2, column %3: a figure in %4 pieces")
                                                               .arg(where).arg(r).arg(c).arg(words.size())));
                std::sort(words.begin(), words.end(), [](const Word* a, const Word* b) {
                    return std::abs(a->y0 - b->y0) > 0.5 ? a->y0 < b->y0 : a->x0 < b->x0;
                });
                QString got;
                for (const Word* w : words)
                    got += w->text;
                QVERIFY2(got == wantTexts[qsizetype(c)],
                         qPrintable(QStringLiteral("%1, row %2, column %3: \"%4\", expected \"%5\"")
                                        .arg(where).arg(r).arg(c).arg(got, wantTexts[qsizetype(c)])));
            }
        }
    }
    // Every row once, in order, whole on one page; the totals once, last, never alone below
    // the titles.
    for (std::size_t p = 0; p < pages.size(); ++p)
        QVERIFY2(layout.pages[p].rows.size() > 2 || layout.pages[p].rows.back().kind != reports::LaidRow::Kind::Totals,
                 qPrintable(QStringLiteral("page %1: the totals alone").arg(p + 1)));
    for (std::size_t part = 0; part < want.size(); ++part) {
        std::vector<int> all(want[part].rows.size());
        std::iota(all.begin(), all.end(), 0);
        QCOMPARE(seen[part], all);
        QCOMPARE(totalsSeen[part], 1);
    }
}

void TestReports::registerPdf_data()
{
    QTest::addColumn<QString>("db");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("minPages");
    QTest::addColumn<bool>("designedSize"); // its figures fit at 8 pt
    QTest::newRow("demo") << m_demo << 1 << 1 << true;
    // Figures of 15 digits and more in most columns: they fit only in smaller text.
    QTest::newRow("fixture") << m_fixture << 1 << 1 << false;
    QTest::newRow("long month") << m_long << 3 << 3 << true;
    // The month's totals of eight digits, 78,774,884 and the like.
    QTest::newRow("1,000 employees") << m_generated << 1 << 27 << true;
}

void TestReports::registerPdf()
{
    QFETCH(QString, db);
    QFETCH(int, month);
    QFETCH(int, minPages);
    QFETCH(bool, designedSize);
    const reports::ReportTable t = registerOf(db, 2026, month);
    const reports::Layout layout = reports::layOut(t);
    QVERIFY(int(layout.pages.size()) >= minPages);
    QCOMPARE(layout.bodyPt.size(), std::size_t(1));
    if (designedSize)
        QCOMPARE(layout.bodyPt.front(), reports::kBodyPt);
    else
        QVERIFY2(layout.bodyPt.front() < reports::kBodyPt, qPrintable(QString::number(layout.bodyPt.front())));
    checkPdf(t, {expect::registerOf(expect::readStored(db), 2026, month)});
}

void TestReports::yearPdf()
{
    // The fixture's 1E15-sized figures, the demo's 1,176,000, and 1,000 employees' year whose
    // nine-digit totals set the columns' widths.
    for (const QString& db : {m_fixture, m_demo, m_generated}) {
        const auto [byEmployee, byMonth] = expect::yearOf(expect::readStored(db), 2026);
        checkPdf(yearOf(db, 2026), {byEmployee, byMonth});
        if (QTest::currentTestFailed())
            return qWarning("in %s", qPrintable(QFileInfo(db).fileName()));
    }
}

void TestReports::totalsNeverAlone_data()
{
    QTest::addColumn<bool>("year");
    QTest::newRow("register") << false;
    QTest::newRow("year's summary") << true;
}

void TestReports::totalsNeverAlone()
{
    // From one row to well past two pages' worth: at some count the rows fill a page exactly
    // and the totals would be all the next page held.
    QFETCH(bool, year);
    std::size_t mostPages = 0;
    for (int n = 1; n <= 100; ++n) {
        const auto rows = payRows(n, 52000, 1000);
        const reports::ReportTable t = year ? reports::yearSummary(rows, 2026, kMadeOn)
                                            : reports::payRegister(rows, 2026, 1, kMadeOn);
        const reports::Layout layout = reports::layOut(t);
        mostPages = std::max(mostPages, layout.pages.size());
        std::vector<int> seen(t.parts.size(), 0);
        for (std::size_t p = 0; p < layout.pages.size(); ++p) {
            const reports::LaidPage& page = layout.pages[p];
            const QString where = QStringLiteral("%1 rows, page %2").arg(n).arg(p + 1);
            QVERIFY2(page.rows.front().kind == reports::LaidRow::Kind::Titles, qPrintable(where));
            for (std::size_t r = 1; r < page.rows.size(); ++r) {
                const reports::LaidRow& row = page.rows[r];
                if (row.kind == reports::LaidRow::Kind::Totals) {
                    QVERIFY2(r == page.rows.size() - 1 && r >= 2, qPrintable(where + QStringLiteral(": the totals alone")));
                    QCOMPARE(seen[std::size_t(page.part)], n);
                } else {
                    QCOMPARE(row.row, seen[std::size_t(page.part)]++);
                }
            }
        }
    }
    QVERIFY(mostPages >= (year ? 5u : 3u));
}

void TestReports::breaksInTextsPrintAsSpaces()
{
    // A tab or a line break in a name or a number stays in its own cell, on the row's one line:
    // the figure beside it in its own.
    std::vector<reports::PayRow> rows = payRows(5, 40000, 0);
    const QStringList names{QStringLiteral("Chen\the"), QStringLiteral("王\n小明"), QStringLiteral("Lee\r\nJo"),
                            QStringLiteral("Ann\u2028Marie\t"), QStringLiteral("Bo")};
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i].name = names[qsizetype(i)];
    rows[4].number = QStringLiteral("E\t0005");
    const reports::ReportTable t = reports::payRegister(rows, 2026, 1, kMadeOn);
    const QString file = m_dir->path() + QStringLiteral("/breaks.pdf");
    reports::writePdf(t, file, file);
    const std::vector<Page> pages = readPdf(file);
    QCOMPARE(pages.size(), std::size_t(1));
    const reports::Layout layout = reports::layOut(t);
    const std::vector<double>& edges = layout.columnEdges.front();
    const QStringList printed{QStringLiteral("Chen he"), QStringLiteral("王 小明"), QStringLiteral("Lee Jo"),
                              QStringLiteral("Ann Marie"), QStringLiteral("Bo")};
    for (const reports::LaidRow& row : layout.pages.front().rows) {
        if (row.kind != reports::LaidRow::Kind::Data)
            continue;
        const QString where = QStringLiteral("row %1").arg(row.row);
        QStringList name, number, basePay;
        double line = -1;
        for (const Word& w : pages.front().words) {
            if (w.y0 < row.top - 0.3 || w.y1 > row.top + row.height + 0.3)
                continue;
            // One line: every word of the row on the same baseline.
            QVERIFY2(line < 0 || std::abs(w.y0 - line) < 0.3, qPrintable(where + QStringLiteral(": ") + w.text));
            line = w.y0;
            if (w.x0 >= edges[0] && w.x1 <= edges[1])
                number << w.text;
            else if (w.x0 >= edges[1] && w.x1 <= edges[2])
                name << w.text;
            else if (w.x0 >= edges[2] && w.x1 <= edges[3])
                basePay << w.text;
        }
        QCOMPARE(name.join(QLatin1Char(' ')), printed[row.row]);
        QCOMPARE(number.join(QLatin1Char(' ')), row.row == 4 ? QStringLiteral("E 0005") : rows[std::size_t(row.row)].number);
        QCOMPARE(basePay, QStringList{QStringLiteral("40,000")});
    }
}

void TestReports::xlsxReadBack_data()
{
    QTest::addColumn<bool>("year");
    QTest::newRow("register") << false;
    QTest::newRow("year") << true;
}

void TestReports::xlsxReadBack()
{
    QFETCH(bool, year);
    const reports::ReportTable t = year ? yearOf(m_fixture, 2026) : registerOf(m_fixture, 2026, 1);
    std::vector<expect::Table> want;
    if (year) {
        const auto [a, b] = expect::yearOf(expect::readStored(m_fixture), 2026);
        want = {a, b};
    } else {
        want = {expect::registerOf(expect::readStored(m_fixture), 2026, 1)};
    }
    const QString file = m_dir->path() + QStringLiteral("/check.xlsx");
    reports::writeXlsx(t, file, file);

    // openpyxl, an independent reader: every cell with its type and number format, the cached
    // results of the formulas, the frozen panes and the column widths.
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral(R"py(
import json, sys, openpyxl
out = []
formulas = openpyxl.load_workbook(sys.argv[1])
cached = openpyxl.load_workbook(sys.argv[1], data_only=True)
for ws in formulas.worksheets:
    cells = {}
    for row in ws.iter_rows():
        for c in row:
            if c.value is not None:
                cells[c.coordinate] = {"type": type(c.value).__name__, "value": c.value, "format": c.number_format,
                                       "cached": cached[ws.title][c.coordinate].value}
    widths = {k: d.width for k, d in ws.column_dimensions.items()}
    out.append({"name": ws.title, "freeze": ws.freeze_panes, "cells": cells, "widths": widths})
json.dump(out, sys.stdout)
)py"), file});
    QVERIFY(py.waitForFinished(120000));
    QVERIFY2(py.exitCode() == 0, py.readAllStandardError().constData());
    const QJsonArray sheets = QJsonDocument::fromJson(py.readAllStandardOutput()).array();
    QCOMPARE(sheets.size(), qsizetype(want.size()));
    const QStringList names = year ? QStringList{QStringLiteral("年度薪資彙總"), QStringLiteral("每月實支金額")}
                                   : QStringList{QStringLiteral("薪資明細總表")};
    for (qsizetype s = 0; s < sheets.size(); ++s) {
        const QJsonObject sheet = sheets[s].toObject();
        const QJsonObject cells = sheet[QLatin1String("cells")].toObject();
        const expect::Table& table = want[std::size_t(s)];
        const auto& columns = t.parts[std::size_t(s)].columns;
        QCOMPARE(sheet[QLatin1String("name")].toString(), names[s]);
        // The heading and the column titles stay in view.
        QCOMPARE(sheet[QLatin1String("freeze")].toString(), QStringLiteral("A3"));
        auto at = [&](std::size_t row, std::size_t column) {
            QString name;
            for (int c = int(column) + 1; c > 0; c = (c - 1) / 26)
                name.prepend(QChar('A' + (c - 1) % 26));
            return std::make_pair(name, cells[name + QString::number(row + 1)].toObject());
        };
        const QString heading = at(0, 0).second[QLatin1String("value")].toString();
        QVERIFY2(heading.contains(t.title) && heading.contains(t.period), qPrintable(heading));
        std::vector<double> widest(columns.size(), 0);
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const QJsonObject title = at(1, c).second;
            QCOMPARE(title[QLatin1String("type")].toString(), QStringLiteral("str"));
            QCOMPARE(title[QLatin1String("value")].toString(), columns[c].title);
        }
        auto checkRow = [&](const expect::Row& row, std::size_t r, bool totals) {
            for (std::size_t c = 0; c < row.size(); ++c) {
                const auto [name, cell] = at(r, c);
                const QString where = QStringLiteral("%1 %2%3").arg(names[s], name).arg(r + 1);
                double chars = 0;
                for (const QChar ch : row[c].text)
                    chars += ch.unicode() >= 0x1100 ? 2 : 1;
                widest[c] = std::max(widest[c], chars);
                if (!row[c].value) {
                    QVERIFY2(row[c].text.isEmpty() ? cell.isEmpty() : cell[QLatin1String("value")].toString() == row[c].text,
                             qPrintable(where));
                    continue;
                }
                const double expected = asWrittenInXlsx(*row[c].value);
                if (totals) {
                    // A formula over the rows above, its stored result our total.
                    const QString formula = cell[QLatin1String("value")].toString();
                    QVERIFY2(formula == QStringLiteral("=SUM(%1%2:%1%3)").arg(name).arg(3).arg(r), qPrintable(where + QLatin1Char(' ') + formula));
                    QCOMPARE(cell[QLatin1String("cached")].toDouble(), expected);
                } else {
                    const QString type = cell[QLatin1String("type")].toString();
                    QVERIFY2(type == QLatin1String("int") || type == QLatin1String("float"), qPrintable(where + QLatin1Char(' ') + type));
                    QVERIFY2(cell[QLatin1String("value")].toDouble() == expected,
                             qPrintable(where + QStringLiteral(": %1, expected %2").arg(cell[QLatin1String("value")].toDouble(), 0, 'g', 17).arg(expected, 0, 'g', 17)));
                    QVERIFY2(!cell[QLatin1String("format")].toString().isEmpty(), qPrintable(where));
                }
            }
        };
        for (std::size_t r = 0; r < table.rows.size(); ++r)
            checkRow(table.rows[r], r + 2, false);
        checkRow(table.totals, table.rows.size() + 2, true);
        // Columns as wide as their widest text, a Chinese character counted twice.
        const QJsonObject widths = sheet[QLatin1String("widths")].toObject();
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const QString letter = at(0, c).first;
            QVERIFY2(widths[letter].toDouble() >= widest[c], qPrintable(QStringLiteral("%1 %2: %3 < %4").arg(names[s], letter).arg(widths[letter].toDouble()).arg(widest[c])));
        }
    }
}

void TestReports::csvReadBack()
{
    const reports::ReportTable t = yearOf(m_fixture, 2026);
    const auto [byEmployee, byMonth] = expect::yearOf(expect::readStored(m_fixture), 2026);
    const QString file = m_dir->path() + QStringLiteral("/check.csv");
    reports::writeCsv(t, file, file);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    // CRLF line ends only, and no line end inside a field of this fixture.
    QCOMPARE(bytes.count("\n"), bytes.count("\r\n"));
    QCOMPARE(bytes.count("\r"), bytes.count("\r\n"));
    const QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"));
    qsizetype i = 0;
    QCOMPARE(csvFields(lines[i++]), (QStringList{t.title, t.period, t.printedOn}));
    const std::vector<const expect::Table*> parts{&byEmployee, &byMonth};
    for (std::size_t p = 0; p < parts.size(); ++p) {
        if (p > 0)
            QCOMPARE(lines[i++], QString());
        QCOMPARE(csvFields(lines[i++]), QStringList{t.parts[p].title});
        QStringList titles;
        for (const auto& c : t.parts[p].columns)
            titles << c.title;
        QCOMPARE(csvFields(lines[i++]), titles);
        for (const expect::Row& row : parts[p]->rows)
            QCOMPARE(csvFields(lines[i++]), textsOf(row));
        QCOMPARE(csvFields(lines[i++]), textsOf(parts[p]->totals));
    }
    QCOMPARE(lines[i++], QString());
    QCOMPARE(i, lines.size());
    // The name with the separator and a quote comes back whole.
    QVERIFY(bytes.contains("\"Lee,\"\"Jo\"\"\""));
}

void TestReports::csvKeepsFormulasText_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("written"); // the name's field as the CSV holds it
    QTest::newRow("formula") << QStringLiteral("=1+2") << QByteArray("'=1+2");
    QTest::newRow("plus") << QStringLiteral("+886-2-1234") << QByteArray("'+886-2-1234");
    QTest::newRow("minus") << QStringLiteral("-HYPERLINK(\"x\")") << QByteArray("\"'-HYPERLINK(\"\"x\"\")\"");
    QTest::newRow("at") << QStringLiteral("@SUM(A1)") << QByteArray("'@SUM(A1)");
    QTest::newRow("tab") << QStringLiteral("\t=1") << QByteArray("'\t=1");
    QTest::newRow("carriage return") << QStringLiteral("\r=1") << QByteArray("\"'\r=1\"");
    QTest::newRow("sign inside") << QStringLiteral("a=b+c") << QByteArray("a=b+c");
    QTest::newRow("apostrophe already") << QStringLiteral("'=1") << QByteArray("'=1");
    QTest::newRow("empty") << QString() << QByteArray();
}

void TestReports::csvKeepsFormulasText()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, written);
    // The name as the employee's name and as a number with no employee, beside a negative
    // amount, which stays a number.
    reports::ReportTable t;
    t.title = QStringLiteral("薪資明細總表");
    reports::TablePart part;
    part.columns = {{QStringLiteral("員工編號")}, {QStringLiteral("員工姓名")}, {QStringLiteral("基本薪資"), reports::ColumnKind::Amount}};
    part.rows.push_back({reports::textCell(name), reports::textCell(name), reports::amountCell(-5)});
    t.parts.push_back(part);
    const QByteArray csv = reports::csvText(t);
    const QList<QByteArray> lines = csv.mid(3).split('\n');
    QCOMPARE(lines.value(2), written + ',' + written + ",-5\r");
}

void TestReports::notesBesideTheTable_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month"); // 0: the year's summary
    QTest::addColumn<int>("namedAtMost");
    QTest::addColumn<QStringList>("notes");
    const QString twins = QStringLiteral("員工編號重複：編號 E002 有 2 位員工（李四、李四同號），表上印的是最先建立的「李四」");
    QTest::newRow("register") << 2026 << 1 << -1
                              << QStringList{QStringLiteral("2026 年 1 月有 2 筆薪資紀錄找不到員工編號相同的員工，表上姓名空白："
                                                            "序號 X2（編號（空白））、序號 X1（編號 E999）"),
                                             twins};
    QTest::newRow("year, every record") << 2026 << 0 << -1
                                        << QStringList{QStringLiteral("2026 年有 3 筆薪資紀錄找不到員工編號相同的員工，表上姓名空白："
                                                                      "序號 X2（編號（空白））、序號 F2（編號 E999）、序號 X1（編號 E999）"),
                                                       twins};
    QTest::newRow("year, the first named") << 2026 << 0 << 1
                                           << QStringList{QStringLiteral("2026 年有 3 筆薪資紀錄找不到員工編號相同的員工，表上姓名空白："
                                                                         "序號 X2（編號（空白）），另有 2 筆"),
                                                          twins};
    QTest::newRow("nothing to say") << 2025 << 12 << -1 << QStringList();
}

void TestReports::notesBesideTheTable()
{
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(int, namedAtMost);
    QFETCH(QStringList, notes);
    const reports::ReportTable t = month ? registerOf(m_fixture, year, month) : yearOf(m_fixture, year);
    QCOMPARE(reports::tableNotes(t, namedAtMost), notes);
    // Said beside the table: the table itself shows the first holder's name and blank ones.
    if (month == 1)
        QCOMPARE(reports::tableNotes(reports::payRegister(reports::readFirstPayRows(connectionTo(m_fixture), year, month, 40),
                                                          year, month, kMadeOn)),
                 notes);
}

void TestReports::amountsBeyondADoubleRefused_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month"); // 0: the year's summary
    QTest::addColumn<QString>("message");
    const QString tail = QStringLiteral("超出可計算的範圍，無法製表；請先修正這筆薪資紀錄的金額");
    QTest::newRow("a record's own total") << 2028 << 5 << QStringLiteral("薪資紀錄序號 C1（編號 E002）的應支合計") + tail;
    QTest::newRow("the register's totals row")
        << 2026 << 3 << QStringLiteral("合計列的基本薪資加總（加上薪資紀錄序號 B2（編號 E001）時）") + tail;
    QTest::newRow("an employee's year")
        << 2027 << 0 << QStringLiteral("員工編號 E001 全年的基本薪資加總（加上薪資紀錄序號 B4（編號 E001）時）") + tail;
    QTest::newRow("the year's totals row")
        << 2029 << 0 << QStringLiteral("合計列的基本薪資加總（加上員工編號 E002 的全年合計時）") + tail;
}

void TestReports::amountsBeyondADoubleRefused()
{
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(QString, message);
    // Each amount is a double; two of them, or a record's items together, go past the largest.
    const QString db = m_dir->path() + QStringLiteral("/huge.mdb");
    if (!QFile::exists(db)) {
        dbtool::createEmpty(db, true);
        exec(db, QStringLiteral("INSERT INTO t_user (u_name, u_number) VALUES ('王小明', 'E001'), ('李四', 'E002')"));
        exec(db, QStringLiteral("INSERT INTO m_money (m_sn, m_number, m_date, m_u1, m_u2) VALUES "
                                "('B1', 'E001', '2026-03-01 00:00:00', 1.5E308, NULL), ('B2', 'E001', '2026-03-02 00:00:00', 1.5E308, NULL), "
                                "('B3', 'E001', '2027-01-01 00:00:00', 1.5E308, NULL), ('B4', 'E001', '2027-02-01 00:00:00', 1.5E308, NULL), "
                                "('C1', 'E002', '2028-05-01 00:00:00', 1E308, 1E308), "
                                "('D1', 'E001', '2029-01-01 00:00:00', 1.5E308, NULL), ('D2', 'E002', '2029-01-01 00:00:00', 1.5E308, NULL)"));
    }
    try {
        month ? registerOf(db, year, month) : yearOf(db, year);
        QFAIL("an infinite amount was made");
    } catch (const data::DataError& e) {
        QCOMPARE(e.message(), message);
    }
}

void TestReports::unreadableValueNamed_data()
{
    QTest::addColumn<bool>("firstRows");
    QTest::newRow("the whole month") << false;
    QTest::newRow("the first rows") << true;
}

void TestReports::unreadableValueNamed()
{
    QFETCH(bool, firstRows);
    // The bad value is in the month's first record, stored last: its rowid is not its place.
    const QString db = m_dir->path() + QStringLiteral("/unreadable.mdb");
    if (!QFile::exists(db)) {
        QVERIFY(QFile::copy(m_long, db));
        exec(db, QStringLiteral("INSERT INTO m_money (m_sn, m_number, m_date, m_u1, m_u2) VALUES "
                                "('P0', 'L000', '2026-03-15 00:00:00', 1, 'abc')"));
    }
    const qint64 rowid = testsupport::scalar(db, QStringLiteral("SELECT rowid FROM m_money WHERE m_sn = 'P0'")).toLongLong();
    QVERIFY(rowid > 1);
    try {
        if (firstRows)
            reports::readFirstPayRows(connectionTo(db), 2026, 3, 40);
        else
            reports::readPayRows(connectionTo(db), 2026, 3);
        QFAIL("the unreadable value was read");
    } catch (const data::DataError& e) {
        QVERIFY2(e.message().startsWith(QStringLiteral("資料表 m_money 中 rowid %1 的欄位 m_u2 存有無法讀取的值「abc」").arg(rowid)),
                 qPrintable(e.message()));
    }
}

QTEST_MAIN(TestReports)
#include "test_reports.moc"
