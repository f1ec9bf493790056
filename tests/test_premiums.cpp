// Insurance premiums: the agencies' published examples, the grades of the shipped tables, the
// dependants, the employment insurance off, joiners and leavers, and the rates CSV refused where
// it is wrong. Expected figures are the agencies' (their examples and premium-share tables), the
// grades typed from their published grade tables, never read from the CSV under test.
#include "data/payroll/premiums.h"
#include "data/payroll/premiumstore.h"
#include "data/payroll/ratetables.h"
#include "data/dataset/openstore.h"
#include "data/values/errors.h"
#include "tools/sample/dbmaker.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sqlite3.h>

using namespace data;

namespace {

const QString kRatesDir = QStringLiteral(QUORVEL_RATES_DIR);

std::vector<SchemeTable> shipped()
{
    std::vector<SchemeTable> all;
    for (const char* year : {"2025", "2026"}) {
        auto tables = readRatesFile(kRatesDir + QStringLiteral("/%1.csv").arg(QLatin1String(year)));
        all.insert(all.end(), tables.begin(), tables.end());
    }
    return all;
}

// The grade tables as the agencies publish them (勞保局, 健保署), typed here on their own.
const std::vector<qint64> kPartTime2025 = {11100, 12540, 13500, 15840, 16500, 17280, 17880, 19047, 20008,
                                           21009, 22000, 23100, 24000, 25250, 26400, 27600};
const std::vector<qint64> kFrom30300 = {30300, 31800, 33300, 34800, 36300, 38200, 40100, 42000, 43900, 45800};
const std::vector<qint64> kFrom48200 = {48200, 50600, 53000, 55400, 57800, 60800, 63800, 66800, 69800, 72800};
const std::vector<qint64> kFrom76500 = {76500, 80200, 83900, 87600, 92100, 96600, 101100, 105600, 110100,
                                        115500, 120900, 126300, 131700, 137100, 142500, 147900, 150000};
const std::vector<qint64> kFrom156400 = {156400, 162800, 169200, 175600, 182000, 189500, 197000, 204500, 212000, 219500,
                                         228200, 236900, 245600, 254300, 263000, 273000, 283000, 293000, 303000, 313000};

std::vector<qint64> join(std::initializer_list<std::vector<qint64>> parts)
{
    std::vector<qint64> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<qint64> published(int year, Scheme scheme)
{
    const std::vector<qint64> bottom = year == 2025 ? std::vector<qint64>{28590, 28800} : std::vector<qint64>{29500};
    switch (scheme) {
    case Scheme::Labour: return join({bottom, kFrom30300});
    case Scheme::Occupational: return join({bottom, kFrom30300, kFrom48200});
    case Scheme::Health: return join({bottom, kFrom30300, kFrom48200, kFrom76500, kFrom156400});
    case Scheme::Pension:
        return join({{1500, 3000, 4500, 6000, 7500, 8700, 9900}, kPartTime2025, {28590},
                     year == 2025 ? std::vector<qint64>{28800} : std::vector<qint64>{29500}, kFrom30300, kFrom48200, kFrom76500});
    }
    return {};
}

const qint64 kAverageOccupational = 2100; // 0.21 %, 勞動部's average rate for 2025 and 2026

} // namespace

class TestPremiums : public QObject {
    Q_OBJECT
private slots:
    // The agencies' published examples; -1: the example does not give the figure.
    void publishedExamples_data()
    {
        QTest::addColumn<QDate>("month");
        QTest::addColumn<qint64>("salary");      // labour, health and pension at the same amount
        QTest::addColumn<bool>("employment");
        QTest::addColumn<int>("dependants");
        QTest::addColumn<qint64>("voluntary");   // hundredths of a percent
        QTest::addColumn<QDate>("joined");
        QTest::addColumn<QDate>("left");
        QTest::addColumn<QList<qint64>>("expected"); // labour, health, voluntary; employer labour, health, pension, occupational
        const QDate jan25(2025, 1, 1);
        const QDate jan26(2026, 1, 1);
        QTest::newRow("2025 bottom grade 28,590: labour 715") << jan25 << qint64(28590) << true << 0 << qint64(0) << QDate() << QDate()
                                                              << QList<qint64>{715, -1, -1, -1, -1, -1, -1};
        QTest::newRow("2026 29,500 no dependants: health 458") << jan26 << qint64(29500) << true << 0 << qint64(0) << QDate() << QDate()
                                                               << QList<qint64>{-1, 458, -1, -1, -1, -1, 62};
        QTest::newRow("2026 42,000 one dependant, voluntary 6 %, every share")
            << jan26 << qint64(42000) << true << 1 << qint64(600) << QDate() << QDate()
            << QList<qint64>{1050, 1302, 2520, 3675, 2032, 2520, -1};
        QTest::newRow("2026 above the labour top grade: 45,800 gives 1,145")
            << jan26 << qint64(45800) << true << 0 << qint64(0) << QDate() << QDate() << QList<qint64>{1145, -1, -1, -1, -1, -1, -1};
        QTest::newRow("2026 29,500 without employment insurance: 679")
            << jan26 << qint64(29500) << false << 0 << qint64(0) << QDate() << QDate() << QList<qint64>{679, -1, -1, -1, -1, -1, -1};
        QTest::newRow("2026 health grade 46, 204,500: 3,172")
            << jan26 << qint64(204500) << true << 0 << qint64(0) << QDate() << QDate() << QList<qint64>{-1, 3172, -1, -1, -1, -1, -1};
        QTest::newRow("2026 health top grade 313,000: 4,855")
            << jan26 << qint64(313000) << true << 0 << qint64(0) << QDate() << QDate() << QList<qint64>{-1, 4855, -1, -1, -1, -1, -1};
        QTest::newRow("pension 36,300 joined 25 February: 6 days, 436")
            << QDate(2026, 2, 1) << qint64(36300) << true << 0 << qint64(0) << QDate(2026, 2, 25) << QDate()
            << QList<qint64>{-1, -1, -1, -1, -1, 436, -1};
        QTest::newRow("pension 48,200 joined 4 July: 27 days, 2,603")
            << QDate(2026, 7, 1) << qint64(48200) << true << 0 << qint64(0) << QDate(2026, 7, 4) << QDate()
            << QList<qint64>{-1, -1, -1, -1, -1, 2603, -1};
        QTest::newRow("left 8 March: labour for 8 days, no health")
            << QDate(2026, 3, 1) << qint64(29500) << true << 0 << qint64(0) << QDate() << QDate(2026, 3, 8)
            << QList<qint64>{197, 0, -1, -1, 0, -1, -1};
    }
    void publishedExamples()
    {
        QFETCH(QDate, month);
        QFETCH(qint64, salary);
        QFETCH(bool, employment);
        QFETCH(int, dependants);
        QFETCH(qint64, voluntary);
        QFETCH(QDate, joined);
        QFETCH(QDate, left);
        QFETCH(QList<qint64>, expected);
        const auto tables = shipped();
        InsuredData d;
        d.labour = d.occupational = d.health = d.pension = true;
        d.employment = employment;
        d.labourSalary = d.healthAmount = d.pensionWage = salary;
        d.dependants = dependants;
        d.voluntaryRate = voluntary;
        const Premiums p = computePremiums(d, tablesInForce(tables, month), kAverageOccupational,
                                           presenceInMonth(month, joined, left));
        const QList<qint64> got{p.labourEmployee, p.healthEmployee, p.pensionVoluntary, p.labourEmployer,
                                p.healthEmployer, p.pensionEmployer, p.occupationalEmployer};
        for (qsizetype k = 0; k < expected.size(); ++k)
            if (expected[k] >= 0)
                QCOMPARE(got[k], expected[k]);
    }

    // Each shipped table holds the agencies' grades, and every boundary picks the grade: the
    // grade itself calls for it, a dollar more for the next; below the first, the first; above the
    // top, the top.
    void gradeBoundaries_data()
    {
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("scheme");
        for (int year : {2025, 2026})
            for (Scheme s : kSchemes)
                QTest::addRow("%d %s", year, qPrintable(schemeKey(s))) << year << int(s);
    }
    void gradeBoundaries()
    {
        QFETCH(int, year);
        QFETCH(int, scheme);
        const auto tables = shipped();
        const SchemeTable* t = tableInForce(tables, Scheme(scheme), QDate(year, 6, 1));
        QVERIFY(t);
        QCOMPARE(t->effective, QDate(year, 1, 1));
        QVERIFY(!t->source.isEmpty());
        const std::vector<qint64> grades = published(year, Scheme(scheme));
        QCOMPARE(t->grades, grades);
        QCOMPARE(gradeFor(t->grades, 0), grades.front());
        for (size_t k = 0; k < grades.size(); ++k) {
            QCOMPARE(gradeFor(t->grades, grades[k]), grades[k]);
            QCOMPARE(gradeFor(t->grades, grades[k] + 1), k + 1 < grades.size() ? grades[k + 1] : grades.back());
            QVERIFY(isGrade(*t, grades[k]));
            QVERIFY(!isGrade(*t, grades[k] + 1));
        }
        QCOMPARE(gradeFor(t->grades, 10000000), grades.back());
    }

    void sharesAndRatesOfTheYear_data()
    {
        QTest::addColumn<int>("year");
        QTest::newRow("2025") << 2025;
        QTest::newRow("2026") << 2026;
    }
    void sharesAndRatesOfTheYear()
    {
        QFETCH(int, year);
        const auto tables = shipped();
        const TablesInForce t = tablesInForce(tables, QDate(year, 1, 1));
        QVERIFY(t.labour && t.occupational && t.health && t.pension);
        // 勞工保險條例 §13, 就業保險法 §8, 全民健康保險法 §18 and §27, 勞工退休金條例 §14.
        QCOMPARE(percentText(t.labour->rate, kRateUnit / 100), QStringLiteral("11.5"));
        QCOMPARE(percentText(t.labour->employmentRate, kRateUnit / 100), QStringLiteral("1"));
        QCOMPARE(t.labour->employeeShare + t.labour->employerShare + t.labour->governmentShare, 100 * (kShareUnit / 100));
        QCOMPARE(percentText(t.health->rate, kRateUnit / 100), QStringLiteral("5.17"));
        QCOMPARE(t.health->employerFactor, 156);
        QCOMPARE(t.health->dependantsLimit, 3);
        QCOMPARE(percentText(t.pension->rate, kRateUnit / 100), QStringLiteral("6"));
        QCOMPARE(percentText(t.pension->voluntaryMax, kRateUnit / 100), QStringLiteral("6"));
        QCOMPARE(percentText(t.occupational->rate, kRateUnit / 100), QStringLiteral("0.21"));
    }

    // 全民健康保險法 §18: the dependants' premiums are the insured person's, three at most.
    void dependants_data()
    {
        QTest::addColumn<int>("dependants");
        QTest::addColumn<qint64>("health");
        QTest::newRow("none") << 0 << qint64(458);
        QTest::newRow("one") << 1 << qint64(916);
        QTest::newRow("two") << 2 << qint64(1374);
        QTest::newRow("three") << 3 << qint64(1832);
        QTest::newRow("four counts three") << 4 << qint64(1832);
        QTest::newRow("five counts three") << 5 << qint64(1832);
    }
    void dependants()
    {
        QFETCH(int, dependants);
        QFETCH(qint64, health);
        const auto tables = shipped();
        InsuredData d;
        d.health = true;
        d.healthAmount = 29500;
        d.dependants = dependants;
        const Premiums p = computePremiums(d, tablesInForce(tables, QDate(2026, 1, 1)), kAverageOccupational);
        QCOMPARE(p.healthEmployee, health);
        QCOMPARE(p.healthEmployer, qint64(1428)); // the employer's share counts the average, not the employee's
    }

    // Labour insurance and pension count a 30-day month; health insurance the month's last day.
    void presence_data()
    {
        QTest::addColumn<QDate>("month");
        QTest::addColumn<QDate>("joined");
        QTest::addColumn<QDate>("left");
        QTest::addColumn<int>("days");
        QTest::addColumn<bool>("healthCharged");
        QTest::newRow("whole month") << QDate(2026, 5, 1) << QDate(2020, 1, 6) << QDate() << 30 << true;
        QTest::newRow("joined the 16th of a 31-day month") << QDate(2026, 5, 1) << QDate(2026, 5, 16) << QDate() << 15 << true;
        QTest::newRow("joined the 31st") << QDate(2026, 1, 1) << QDate(2026, 1, 31) << QDate() << 1 << true;
        QTest::newRow("joined 1 February counts 30") << QDate(2026, 2, 1) << QDate(2026, 2, 1) << QDate() << 30 << true;
        QTest::newRow("left the last day of February counts 30") << QDate(2026, 2, 1) << QDate() << QDate(2026, 2, 28) << 30 << true;
        QTest::newRow("left the 15th") << QDate(2026, 4, 1) << QDate() << QDate(2026, 4, 15) << 15 << false;
        QTest::newRow("joined and left within the month") << QDate(2026, 4, 1) << QDate(2026, 4, 10) << QDate(2026, 4, 19) << 10 << false;
        QTest::newRow("joined after the month") << QDate(2026, 4, 1) << QDate(2026, 5, 2) << QDate() << 0 << false;
        QTest::newRow("left before the month") << QDate(2026, 4, 1) << QDate() << QDate(2026, 3, 31) << 0 << false;
    }
    void presence()
    {
        QFETCH(QDate, month);
        QFETCH(QDate, joined);
        QFETCH(QDate, left);
        QFETCH(int, days);
        QFETCH(bool, healthCharged);
        const MonthPresence p = presenceInMonth(month, joined, left);
        QCOMPARE(p.days, days);
        QCOMPARE(p.healthCharged, healthCharged);
    }

    // A joiner on 16 May 2026 at 29,500: labour insurance for 15 of 30 days, each part rounded,
    // health insurance for the whole month.
    void midMonthJoiner()
    {
        const auto tables = shipped();
        InsuredData d;
        d.labour = d.employment = d.health = d.pension = d.occupational = true;
        d.labourSalary = d.healthAmount = d.pensionWage = 29500;
        const Premiums p = computePremiums(d, tablesInForce(tables, QDate(2026, 5, 1)), kAverageOccupational,
                                           presenceInMonth(QDate(2026, 5, 1), QDate(2026, 5, 16), QDate()));
        QCOMPARE(p.labourEmployee, qint64(339 + 30)); // 29,500 × 11.5 % × 20 % × 15/30 = 339.25; × 1 % … = 29.5
        QCOMPARE(p.employmentEmployee, qint64(30));
        QCOMPARE(p.healthEmployee, qint64(458));
        QCOMPARE(p.pensionEmployer, qint64(885));   // 29,500 × 6 % × 15/30
        QCOMPARE(p.occupationalEmployer, qint64(31)); // 29,500 × 0.21 % × 15/30 = 30.975
    }

    // The occupational insurance shares the labour insurance's declared amount above its top.
    void occupationalAboveLabourTop()
    {
        const auto tables = shipped();
        InsuredData d;
        d.labour = d.employment = d.occupational = true;
        d.labourSalary = 72800;
        const Premiums p = computePremiums(d, tablesInForce(tables, QDate(2026, 1, 1)), kAverageOccupational);
        QCOMPARE(p.labourEmployee, qint64(1145));
        QCOMPARE(p.occupationalEmployer, qint64(153)); // 72,800 × 0.21 % = 152.88
    }

    // A change dated from July keeps June's figures for June.
    void changeDatedMidYear()
    {
        InsuredRecord january{1, QStringLiteral("E001"), QDate(2026, 1, 1), {}};
        january.data.labourSalary = 42000;
        InsuredRecord july{2, QStringLiteral("E001"), QDate(2026, 7, 1), {}};
        july.data.labourSalary = 45800;
        const InsuredRecord other{3, QStringLiteral("E002"), QDate(2026, 3, 1), {}};
        const std::vector<InsuredRecord> records{july, other, january};
        QCOMPARE(insuredInForce(records, QStringLiteral("E001"), QDate(2026, 6, 30))->data.labourSalary, qint64(42000));
        QCOMPARE(insuredInForce(records, QStringLiteral("E001"), QDate(2026, 7, 1))->data.labourSalary, qint64(45800));
        QCOMPARE(insuredInForce(records, QStringLiteral("E001"), QDate(2027, 2, 1))->data.labourSalary, qint64(45800));
        QVERIFY(!insuredInForce(records, QStringLiteral("E001"), QDate(2025, 12, 1)));
        QVERIFY(!insuredInForce(records, QStringLiteral("E002"), QDate(2026, 2, 1)));

        // The month's premiums take each employee's row in force: 42,000 in June, 45,800 in July.
        const auto tables = shipped();
        std::vector<InsuredRecord> insured = records;
        for (auto& r : insured)
            r.data.labour = r.data.employment = r.number == QLatin1String("E001");
        const auto inJune = premiumsForMonth(tables, insured, QDate(2026, 6, 1), kAverageOccupational);
        QCOMPARE(inJune.size(), size_t(2));
        QCOMPARE(inJune[0].first, QStringLiteral("E001"));
        QCOMPARE(inJune[0].second.labourEmployee, qint64(1050));
        QCOMPARE(inJune[1].second.employeeTotal(), qint64(0));
        const auto inJuly = premiumsForMonth(tables, insured, QDate(2026, 7, 1), kAverageOccupational);
        QCOMPARE(inJuly[0].second.labourEmployee, qint64(1145));
    }

    // The tables come from the database once loaded there; a desk that may only read gets the
    // shipped ones and writes nothing.
    void tablesFromTheDatabase()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("pexlyacc.mdb"));
        dbtool::createDemo(file, false);
        QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
        {
            const auto store = openStore(QStringLiteral("Data Source=") + file);
            QVERIFY(store->isReadOnly());
            const auto tables = loadRates(*store, kRatesDir);
            QCOMPARE(tables.size(), size_t(8));
        }
        QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master WHERE name = 'q_rates'", -1, &st, nullptr);
        QCOMPARE(sqlite3_step(st), SQLITE_ROW);
        QCOMPARE(sqlite3_column_int(st, 0), 0);
        sqlite3_finalize(st);
        sqlite3_close(db);

        const auto store = openStore(QStringLiteral("Data Source=") + file);
        const auto loaded = loadRates(*store, kRatesDir);
        QCOMPARE(loaded.size(), size_t(8));
        // Read back from the database as shipped: the same figures.
        const auto stored = loadRates(*store, QStringLiteral("/nonexistent"));
        const TablesInForce t = tablesInForce(stored, QDate(2026, 3, 1));
        QVERIFY(t.health);
        QCOMPARE(t.health->grades, published(2026, Scheme::Health));
        QCOMPARE(t.health->employerFactor, 156);
        QCOMPARE(t.labour->partTimeGrades.back(), qint64(28590));
        QCOMPARE(t.labour->source, shipped()[4].source);
    }

    void refusals_data()
    {
        QTest::addColumn<int>("dependants");
        QTest::addColumn<qint64>("voluntary");
        QTest::addColumn<QDate>("month");
        QTest::addColumn<QString>("message");
        QTest::newRow("dependants below 0") << -1 << qint64(0) << QDate(2026, 1, 1) << QStringLiteral("眷屬人數 -1 不能小於 0");
        QTest::newRow("voluntary above 6 %") << 0 << qint64(650) << QDate(2026, 1, 1) << QStringLiteral("勞退自提率 6.5% 不在 0 至 6% 之間");
        QTest::newRow("a month with no table in force") << 0 << qint64(0) << QDate(2024, 12, 1) << QStringLiteral("沒有施行中的勞保（含就保）費率表");
    }
    void refusals()
    {
        QFETCH(int, dependants);
        QFETCH(qint64, voluntary);
        QFETCH(QDate, month);
        QFETCH(QString, message);
        const auto tables = shipped();
        InsuredData d;
        d.labour = d.health = d.pension = true;
        d.labourSalary = d.healthAmount = d.pensionWage = 29500;
        d.dependants = dependants;
        d.voluntaryRate = voluntary;
        try {
            computePremiums(d, tablesInForce(tables, month), kAverageOccupational);
            QFAIL("not refused");
        } catch (const DataError& e) {
            QVERIFY2(e.message().contains(message), qPrintable(e.message()));
        }
    }

    // A wrong table is refused whole, naming the line.
    void badCsv_data()
    {
        QTest::addColumn<QString>("rows");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing grade") << QStringLiteral("labour,2026-01-01,grade,1,29500\nlabour,2026-01-01,grade,3,31800")
                                       << QStringLiteral("第 8 行：勞保（含就保）缺第 2 級");
        QTest::newRow("grade out of order") << QStringLiteral("labour,2026-01-01,grade,1,30300\nlabour,2026-01-01,grade,2,29500")
                                            << QStringLiteral("第 8 行：勞保（含就保）第 2 級 29500 元未高於第 1 級 30300 元");
        QTest::newRow("rate above 100 %") << QStringLiteral("labour,2026-01-01,grade,1,29500\nlabour,2026-01-01,rate,employment,100.5")
                                          << QStringLiteral("第 8 行：勞保（含就保） employment 為 100.5%，超過 100%");
        QTest::newRow("a date that is not a date") << QStringLiteral("labour,2026-02-30,grade,1,29500")
                                                   << QStringLiteral("第 7 行：生效日「2026-02-30」不是日期");
        QTest::newRow("a scheme without grades") << QString() << QStringLiteral("第 3 行：勞保（含就保）（2026-01-01 生效）缺級距");
        QTest::newRow("a rate that is no number") << QStringLiteral("labour,2026-01-01,grade,1,29500\nlabour,2026-01-01,rate,employment,1%")
                                                  << QStringLiteral("第 8 行：「1%」不是百分比數字");
    }
    void badCsv()
    {
        QFETCH(QString, rows);
        QFETCH(QString, message);
        const QString text = QStringLiteral("# test\nscheme,effective,kind,key,value\n"
                                            "labour,2026-01-01,source,,test\n"
                                            "labour,2026-01-01,rate,ordinary,11.5\n"
                                            "labour,2026-01-01,share,employee,20\n"
                                            "labour,2026-01-01,share,employer,70\n")
                             + rows + u'\n';
        try {
            parseRatesCsv(text.toUtf8(), QStringLiteral("t.csv"));
            QFAIL("not refused");
        } catch (const DataError& e) {
            QVERIFY2(e.message().contains(message), qPrintable(e.message()));
        }
    }
};

QTEST_GUILESS_MAIN(TestPremiums)
#include "test_premiums.moc"
