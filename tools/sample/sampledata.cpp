#include "tools/sample/sampledata.h"
#include "tools/sample/dbrows.h"
#include "tools/sample/payrun.h"

#include <array>
#include <vector>

namespace dbtool {
namespace {

const std::array<const char*, 10> kNumerals = {"一", "二", "三", "四", "五", "六", "七", "八", "九", "十"};

// ---------------------------------------------------------------- demo data

struct DemoPerson {
    const char *name, *title;
    int grade, rank;
    int joinYear, joinMonth, joinDay;
    double overtime1, overtime2, overtime3;
    double base, position, professional;
    int dependants;
};

const std::array<DemoPerson, 12> kDemo = {{
    {"陳美玲", "總經理", 9, 3, 2008, 3, 3, 0, 0, 0, 98000, 15000, 0, 2},
    {"林志明", "會計", 5, 2, 2012, 7, 16, 6, 2, 0, 42000, 2000, 3000, 1},
    {"王俊傑", "業務經理", 7, 1, 2014, 1, 6, 10, 4, 0, 62000, 8000, 0, 2},
    {"張雅婷", "業務專員", 3, 2, 2019, 9, 2, 12, 6, 2, 34000, 0, 0, 0},
    {"李建宏", "工程師", 5, 3, 2017, 4, 10, 16, 8, 4, 52000, 0, 4000, 1},
    {"黃淑芬", "出納", 4, 1, 2015, 11, 23, 4, 0, 0, 38000, 1500, 2000, 3},
    {"吳家豪", "倉管人員", 2, 2, 2021, 2, 22, 20, 10, 6, 31000, 0, 0, 0},
    {"劉怡君", "人事專員", 4, 2, 2018, 6, 11, 5, 1, 0, 40000, 1000, 1500, 1},
    {"蔡宗翰", "資深工程師", 6, 2, 2013, 8, 19, 14, 6, 3, 68000, 3000, 6000, 2},
    {"楊佩珊", "行政助理", 2, 1, 2023, 3, 1, 3, 0, 0, 30000, 0, 0, 0},
    {"許文雄", "司機", 3, 3, 2010, 10, 4, 24, 12, 8, 36000, 0, 0, 1},
    {"鄭雅琪", "品管專員", 3, 1, 2026, 12, 28, 0, 0, 0, 33000, 0, 1000, 0},
}};

Employee demoEmployee(const DemoPerson& p, int index)
{
    Employee e;
    e.name = p.name;
    e.number = QStringLiteral("E%1").arg(index + 1, 3, 10, QLatin1Char('0')).toLatin1();
    e.title = p.title;
    e.grade = QByteArray(kNumerals[std::size_t(p.grade - 1)]) + "等";
    e.rank = QByteArray(kNumerals[std::size_t(p.rank - 1)]) + "級";
    e.joined = storedDate(p.joinYear, p.joinMonth, p.joinDay);
    e.overtime1 = p.overtime1;
    e.overtime2 = p.overtime2;
    e.overtime3 = p.overtime3;
    e.baseSalary = p.base;
    e.positionAllowance = p.position;
    e.professionalAllowance = p.professional;
    e.dependants = p.dependants;
    return e;
}

} // namespace

void fillDemo(data::SqliteDb& db)
{
    constexpr int kYear = 2026;
    std::vector<Employee> staff;
    EmployeeInsert users(db);
    for (std::size_t i = 0; i < kDemo.size(); ++i) {
        staff.push_back(demoEmployee(kDemo[i], int(i)));
        users.add(staff.back());
    }
    // The last one joined at the end of the year and has no pay record yet.
    staff.pop_back();

    Rng rng(20260101);
    PayInsert pay(db);
    for (int month = 1; month <= 12; ++month) {
        int seq = 0;
        for (const Employee& e : staff) {
            PayRecord r = payFor(e, kYear, month, rng, true);
            r.serial = QStringLiteral("%1%2%3")
                           .arg(kYear % 100, 2, 10, QLatin1Char('0'))
                           .arg(month, 2, 10, QLatin1Char('0'))
                           .arg(++seq, 4, 10, QLatin1Char('0'))
                           .toLatin1();
            pay.add(r);
        }
    }
}

// ---------------------------------------------------------------- generated data

namespace {

const std::array<const char*, 24> kSurnames = {
    "陳", "林", "黃", "張", "李", "王", "吳", "劉", "蔡", "楊", "許", "鄭",
    "謝", "郭", "洪", "曾", "邱", "廖", "賴", "周", "徐", "蘇", "葉", "莊",
};
const std::array<const char*, 32> kGiven = {
    "美", "玲", "志", "明", "俊", "傑", "雅", "婷", "建", "宏", "淑", "芬", "家", "豪", "怡", "君",
    "宗", "翰", "佩", "珊", "文", "雄", "琪", "偉", "欣", "嘉", "冠", "廷", "詩", "涵", "承", "恩",
};
const std::array<const char*, 12> kTitles = {
    "會計", "出納", "業務專員", "業務經理", "工程師", "資深工程師",
    "行政助理", "人事專員", "倉管人員", "品管專員", "司機", "採購專員",
};

void fillUnused(PayRecord& r, int approved, int actual, Rng& rng)
{
    auto& a = r.amounts[std::size_t(approved)];
    if (a && *a != 0)
        return;
    a = rng.range(1, 30) * 10.0;
    r.amounts[std::size_t(actual)] = a;
}

} // namespace

void fillGenerated(data::SqliteDb& db, int employees, int months)
{
    Rng rng(1000003);
    std::vector<Employee> staff(static_cast<std::size_t>(employees));
    // The last month is December 2026; count back from there.
    const int firstMonthIndex = 2026 * 12 + 11 - (months - 1);
    const int firstYear = firstMonthIndex / 12;

    EmployeeInsert users(db);
    for (int i = 0; i < employees; ++i) {
        Employee& e = staff[std::size_t(i)];
        e.name = QByteArray(rng.pick(kSurnames)) + rng.pick(kGiven) + rng.pick(kGiven);
        e.number = QStringLiteral("E%1").arg(i + 1, 6, 10, QLatin1Char('0')).toLatin1();
        e.title = rng.pick(kTitles);
        const int grade = rng.range(1, 9);
        e.grade = QByteArray(kNumerals[std::size_t(grade - 1)]) + "等";
        e.rank = QByteArray(kNumerals[std::size_t(rng.range(0, 2))]) + "級";
        e.joined = storedDate(rng.range(firstYear - 15, firstYear), rng.range(1, 12), rng.range(1, 28));
        e.overtime1 = rng.range(0, 40) / 2.0;
        e.overtime2 = rng.range(0, 20) / 2.0;
        e.overtime3 = rng.range(0, 8) / 2.0;
        e.baseSalary = 28000 + grade * 4000 + rng.range(0, 40) * 100;
        e.positionAllowance = rng.range(1, 10) * 500.0;
        e.professionalAllowance = rng.range(1, 8) * 500.0;
        e.dependants = rng.range(0, 3);
        users.add(e);
    }

    PayInsert pay(db);
    qint64 serial = 0;
    for (int m = 0; m < months; ++m) {
        const int year = (firstMonthIndex + m) / 12;
        const int month = (firstMonthIndex + m) % 12 + 1;
        for (Employee& e : staff) {
            // A yearly raise keeps salaries moving over a long history.
            if (month == 1 && m > 0)
                e.baseSalary = roundTo(e.baseSalary * (1 + rng.range(0, 3) / 100.0), 100);
            PayRecord r = payFor(e, year, month, rng, false);
            // Every item in use: the benchmarks should sum real numbers, not mostly zeros.
            for (int n = 0; n < 9; ++n)
                fillUnused(r, I1 + n, U1 + n, rng);
            for (int n = 0; n < 7; ++n)
                fillUnused(r, DI1 + n, DU1 + n, rng);
            r.serial = QStringLiteral("%1").arg(++serial, 9, 10, QLatin1Char('0')).toLatin1();
            pay.add(r);
        }
    }
}

} // namespace dbtool
