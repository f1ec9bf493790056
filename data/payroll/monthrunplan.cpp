// The run's list: who gets a record, what is carried, the date and the serial, the totals.
#include "data/payroll/monthrun.h"
#include "data/payroll/monthrun_p.h"

#include "data/values/errors.h"
#include "data/values/fieldkind.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <map>

namespace data {

namespace {

const PayItem kItems[kPayItemCount] = {
    {"m_i1", "m_u1", "基本薪資", false, true},   {"m_i2", "m_u2", "加班時薪", false, false},
    {"m_i3", "m_u3", "職務加給", false, true},   {"m_i4", "m_u4", "專業加給", false, true},
    {"m_i5", "m_u5", "全勤津貼", false, true},   {"m_i6", "m_u6", "績效獎金", false, false},
    {"m_i7", "m_u7", "提案獎金", false, false},  {"m_i8", "m_u8", "補助津貼", false, true},
    {"m_i9", "m_u9", "其它", false, false},      {"m_di1", "m_du1", "勞保費", true, true},
    {"m_di2", "m_du2", "健保費", true, true},    {"m_di3", "m_du3", "借支", true, false},
    {"m_di4", "m_du4", "福利金", true, true},    {"m_di5", "m_du5", "制服費", true, false},
    {"m_di6", "m_du6", "公休日", true, false},   {"m_di7", "m_du7", "其它", true, false},
};

struct Source {
    QString number, serial;
    QDate date;
    std::array<QVariant, kPayItemCount> approved;
};

QString approvedList()
{
    QStringList names;
    for (const PayItem& item : kItems)
        names << QLatin1String(item.approved);
    return names.join(QStringLiteral(", "));
}

// The serial digits after a month's YYMM, or empty when the serial is not of that pattern.
QString patternDigits(const QString& serial, const QDate& month)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    const QString yymm = month.toString(QStringLiteral("yyMM"));
    if (!serial.startsWith(yymm) || serial.size() == yymm.size())
        return {};
    const QString rest = serial.mid(yymm.size());
    return digits.match(rest).hasMatch() ? rest : QString();
}

} // namespace

namespace run {

void query(StoreConnection& store, const QString& sql, const Params& params,
           const std::function<void(const RawValue*)>& take)
{
    struct Sink : ResultSink {
        const std::function<void(const RawValue*)>* take;
        void columns(const std::vector<StoreColumn>&) override {}
        void row(qint64, const RawValue* v) override { (*take)(v); }
    } sink;
    sink.take = &take;
    store.runQuery(sql, params, sink);
}

QVariant value(const RawValue& v)
{
    switch (v.type) {
    case RawValue::Integer: return QVariant(qint64(v.i));
    case RawValue::Real: return QVariant(v.d);
    case RawValue::Text: return QVariant(QString::fromUtf8(v.text, v.size));
    default: return {};
    }
}

QString text(const RawValue& v) { return value(v).toString(); }

QString stored(const QDate& date) { return toStoredDateTime(QDateTime(date, QTime(0, 0), Qt::UTC)); }

Params monthRange(const QDate& month)
{
    return {{QStringLiteral("lo"), stored(month)}, {QStringLiteral("hi"), stored(month.addMonths(1))}};
}

void ensureTables(StoreConnection& store)
{
    if (store.isReadOnly())
        throw StoreError(store.readOnlyReason());
    store.ensureTable(QStringLiteral("q_changes"), changeColumns());
    store.ensureTable(QStringLiteral("q_runs"), runColumns());
    store.ensureTable(QStringLiteral("q_runrecords"), runRecordColumns());
}

bool hasTable(StoreConnection& store, const QString& table)
{
    try {
        query(store, QStringLiteral("SELECT 1 FROM %1 WHERE 1=0").arg(table), {}, [](const RawValue*) {});
        return true;
    } catch (const StoreBusyError&) {
        throw;
    } catch (const StoreError&) {
        return false;
    }
}

} // namespace run

std::span<const PayItem, kPayItemCount> payItems() { return std::span<const PayItem, kPayItemCount>(kItems); }

FixedItems defaultFixedItems()
{
    FixedItems fixed{};
    for (int i = 0; i < kPayItemCount; ++i)
        fixed[size_t(i)] = kItems[i].fixedByDefault;
    return fixed;
}

FixedItems readFixedItems(StoreConnection& store)
{
    FixedItems fixed = defaultFixedItems();
    if (!run::hasTable(store, QStringLiteral("q_fixeditems")))
        return fixed;
    run::query(store, QStringLiteral("SELECT q_item, q_fixed FROM q_fixeditems"), {}, [&](const RawValue* v) {
        const QString item = run::text(v[0]);
        for (int i = 0; i < kPayItemCount; ++i)
            if (item == QLatin1String(kItems[i].approved))
                fixed[size_t(i)] = run::value(v[1]).toLongLong() != 0;
    });
    return fixed;
}

void writeFixedItems(StoreConnection& store, const FixedItems& fixed)
{
    if (store.isReadOnly())
        throw StoreError(store.readOnlyReason());
    const QString table = QStringLiteral("q_fixeditems");
    store.ensureTable(table, fixedItemColumns());
    store.transaction([&] {
        // Every row rewritten: a marking kept by another desk meanwhile is replaced whole, as a
        // clerk who saw and set all sixteen expects.
        std::vector<std::pair<qint64, std::vector<ColumnValue>>> rows;
        struct Sink : ResultSink {
            std::vector<std::pair<qint64, std::vector<ColumnValue>>>* rows;
            void columns(const std::vector<StoreColumn>&) override {}
            void row(qint64 rowid, const RawValue* v) override
            {
                rows->push_back({rowid, {{QStringLiteral("q_item"), run::value(v[0])}, {QStringLiteral("q_fixed"), run::value(v[1])}}});
            }
        } sink;
        sink.rows = &rows;
        store.readTable(table, sink);
        for (const auto& [rowid, original] : rows)
            store.deleteRow(table, rowid, original);
        for (int i = 0; i < kPayItemCount; ++i)
            store.insertRow(table, {{QStringLiteral("q_item"), QString::fromLatin1(kItems[i].approved)},
                                    {QStringLiteral("q_fixed"), qint64(fixed[size_t(i)] ? 1 : 0)}});
    });
}

QDate parseMonth(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^([0-9]{4})-([0-9]{2})$"));
    const auto m = form.match(text.trimmed());
    if (!m.hasMatch())
        return {};
    const QDate d(m.captured(1).toInt(), m.captured(2).toInt(), 1);
    return d.isValid() && d.year() >= 1900 ? d : QDate();
}

QString monthText(const QDate& month) { return month.toString(QStringLiteral("yyyy-MM")); }

QDate nextRunMonth(StoreConnection& store)
{
    QDate latest;
    run::query(store, QStringLiteral("SELECT max(m_date) FROM m_money"), {}, [&](const RawValue* v) {
        if (const auto d = fromStoredDateTime(run::text(v[0])))
            latest = d->date();
    });
    if (!latest.isValid())
        return QDate(QDate::currentDate().year(), QDate::currentDate().month(), 1);
    return QDate(latest.year(), latest.month(), 1).addMonths(1);
}

QStringList heldSerials(StoreConnection& store, const QString& lo, const QString& hi)
{
    QStringList held;
    run::query(store, QStringLiteral("SELECT DISTINCT m_sn FROM m_money WHERE m_sn >= :lo AND m_sn <= :hi"),
               {{QStringLiteral("lo"), lo}, {QStringLiteral("hi"), hi}}, [&](const RawValue* v) { held << run::text(v[0]); });
    return held;
}

void giveSerials(StoreConnection& store, MonthRunPlan& plan)
{
    // Given first as if none were held, then again knowing which of those are: only the range
    // they span is read (the serial index), not every serial of every year.
    assignSerials(plan, {});
    QStringList given;
    for (const RunRow& r : plan.rows)
        if (r.ticked && !r.serial.isEmpty())
            given << r.serial;
    if (given.isEmpty())
        return;
    const auto [lo, hi] = std::minmax_element(given.begin(), given.end());
    assignSerials(plan, heldSerials(store, *lo, *hi));
}

MonthRunPlan planMonthRun(StoreConnection& store, const MonthRunRequest& request)
{
    if (!request.month.isValid())
        throw DataError(QStringLiteral("新月份不是有效的月份；請寫成 2026-02 這樣的年-月"));
    MonthRunPlan plan;
    plan.month = QDate(request.month.year(), request.month.month(), 1);
    plan.from = request.from.isValid() ? QDate(request.from.year(), request.from.month(), 1) : plan.month.addMonths(-1);
    if (plan.from >= plan.month)
        throw DataError(QStringLiteral("來源月份 %1 不在新月份 %2 之前；請選新月份之前的月份")
                            .arg(monthText(plan.from), monthText(plan.month)));
    plan.fixed = request.fixedFromStore ? readFixedItems(store) : request.fixed;
    plan.firstSerial = request.firstSerial.trimmed();

    // The source month: one record a number, the latest of the month where there are several.
    std::map<QString, Source> sources;
    run::query(store,
               QStringLiteral("SELECT m_date, m_number, m_sn, %1 FROM m_money WHERE m_date >= :lo AND m_date < :hi ORDER BY m_date")
                   .arg(approvedList()),
               run::monthRange(plan.from), [&](const RawValue* v) {
                   Source s;
                   s.number = run::text(v[1]);
                   s.serial = run::text(v[2]);
                   if (const auto d = fromStoredDateTime(run::text(v[0])))
                       s.date = d->date();
                   for (int i = 0; i < kPayItemCount; ++i) {
                       const QVariant a = run::value(v[3 + i]);
                       s.approved[size_t(i)] = a.isValid() ? QVariant(a.toDouble()) : QVariant();
                   }
                   sources[s.number] = std::move(s);
               });
    if (sources.empty())
        throw DataError(QStringLiteral("來源月份 %1 沒有任何薪資紀錄；請選有薪資紀錄的月份").arg(monthText(plan.from)));

    QHash<QString, QString> made; // number -> serial of its record in the new month
    run::query(store, QStringLiteral("SELECT m_number, m_sn FROM m_money WHERE m_date >= :lo AND m_date < :hi"), run::monthRange(plan.month),
               [&](const RawValue* v) { made.insert(run::text(v[0]), run::text(v[1])); });

    struct Staff {
        QStringList names;
        QDate joined; // the earliest of the number
    };
    std::map<QString, Staff> staff;
    run::query(store, QStringLiteral("SELECT u_number, u_name, u_indate FROM t_user ORDER BY u_sn"), {}, [&](const RawValue* v) {
        Staff& s = staff[run::text(v[0])];
        s.names << run::text(v[1]);
        if (const auto d = fromStoredDateTime(run::text(v[2])); d && (!s.joined.isValid() || d->date() < s.joined))
            s.joined = d->date();
    });

    const QDate lastDay(plan.month.year(), plan.month.month(), plan.month.daysInMonth());
    std::map<QString, RunRow> rows;
    for (const auto& [number, source] : sources) {
        RunRow r;
        r.number = number;
        r.sourceSerial = source.serial;
        const int day = source.date.isValid() ? std::min(source.date.day(), plan.month.daysInMonth()) : 1;
        r.date = QDate(plan.month.year(), plan.month.month(), day);
        r.approved = source.approved;
        for (int i = 0; i < kPayItemCount; ++i)
            if (plan.fixed[size_t(i)])
                r.actual[size_t(i)] = r.approved[size_t(i)];
        const auto s = staff.find(number);
        r.mark = s == staff.end() ? RunMark::NoEmployee : RunMark::None;
        rows[number] = std::move(r);
    }
    for (const auto& [number, s] : staff) {
        if (rows.count(number) || !s.joined.isValid() || s.joined > lastDay)
            continue;
        RunRow r;
        r.number = number;
        r.mark = RunMark::Newcomer;
        r.date = plan.month;
        rows[number] = std::move(r);
    }
    for (auto& [number, r] : rows) {
        if (const auto s = staff.find(number); s != staff.end()) {
            r.name = s->second.names.value(0);
            if (s->second.names.size() > 1)
                r.twins = s->second.names;
        }
        if (made.contains(number)) {
            r.mark = RunMark::AlreadyMade;
            r.madeSerial = made.value(number);
        }
        r.ticked = r.mark != RunMark::AlreadyMade && r.mark != RunMark::NoEmployee;
        plan.rows.push_back(std::move(r));
    }

    plan.patternSerials = std::all_of(sources.begin(), sources.end(),
                                      [&](const auto& s) { return !patternDigits(s.second.serial, plan.from).isEmpty(); });
    giveSerials(store, plan);
    return plan;
}

void assignSerials(MonthRunPlan& plan, const QStringList& heldList)
{
    const QSet<QString> held(heldList.begin(), heldList.end());
    QSet<QString> given;
    QStringList clashes;
    plan.serialProblem.clear();
    for (RunRow& r : plan.rows)
        r.serial.clear();
    const auto give = [&](RunRow& r, const QString& serial) {
        r.serial = serial;
        if (held.contains(serial) || given.contains(serial))
            clashes << serial;
        given.insert(serial);
    };
    if (!plan.firstSerial.isEmpty()) {
        static const QRegularExpression split(QStringLiteral("^(.*?)([0-9]+)$"));
        const auto m = split.match(plan.firstSerial);
        if (!m.hasMatch()) {
            plan.serialProblem = QStringLiteral("第一個薪資編號「%1」要以數字結尾，後面的才能依序遞增").arg(plan.firstSerial);
            return;
        }
        const QString prefix = m.captured(1);
        const int width = int(m.captured(2).size());
        qulonglong n = m.captured(2).toULongLong();
        for (RunRow& r : plan.rows) {
            if (!r.ticked)
                continue;
            const QString serial = prefix + QStringLiteral("%1").arg(n++, width, 10, QLatin1Char('0'));
            if (serial.size() > 9) {
                plan.serialProblem = QStringLiteral("從「%1」遞增的薪資編號「%2」超過 9 個字；請輸入較短的第一個薪資編號").arg(plan.firstSerial, serial);
                return;
            }
            give(r, serial);
        }
    } else if (plan.patternSerials) {
        const QString yymm = plan.month.toString(QStringLiteral("yyMM"));
        int width = 1;
        qulonglong last = 0;
        for (const RunRow& r : plan.rows) {
            const QString digits = patternDigits(r.sourceSerial, plan.from);
            if (!digits.isEmpty()) {
                width = std::max(width, int(digits.size()));
                last = std::max(last, digits.toULongLong());
            }
        }
        // A newcomer, or a record carried without one, continues after the month's last digits.
        for (RunRow& r : plan.rows) {
            if (!r.ticked)
                continue;
            const QString digits = patternDigits(r.sourceSerial, plan.from);
            give(r, yymm + (digits.isEmpty() ? QStringLiteral("%1").arg(++last, width, 10, QLatin1Char('0')) : digits));
        }
    } else if (std::any_of(plan.rows.begin(), plan.rows.end(), [](const RunRow& r) { return r.ticked; })) {
        plan.serialProblem = QStringLiteral("來源月份 %1 的薪資編號不是「年月（YYMM）加數字」的樣式；請輸入第一個薪資編號，其餘依序遞增")
                                 .arg(monthText(plan.from));
        return;
    }
    if (!clashes.isEmpty())
        plan.serialProblem = QStringLiteral("薪資編號 %1 已有薪資紀錄使用；請輸入第一個薪資編號，其餘依序遞增")
                                 .arg(clashes.join(QStringLiteral("、")));
}

RunTotals totalsOf(const MonthRunPlan& plan)
{
    RunTotals t;
    std::array<long double, kPayItemCount> approved{}, actual{};
    for (const RunRow& r : plan.rows) {
        if (!r.ticked)
            continue;
        ++t.records;
        if (r.mark == RunMark::Newcomer)
            ++t.newcomers;
        for (size_t i = 0; i < size_t(kPayItemCount); ++i) {
            approved[i] += r.approved[i].toDouble();
            actual[i] += r.actual[i].toDouble();
        }
    }
    long double payable = 0, deductions = 0;
    for (size_t i = 0; i < size_t(kPayItemCount); ++i) {
        t.approved[i] = double(approved[i]);
        t.actual[i] = double(actual[i]);
        (kItems[i].deduction ? deductions : payable) += actual[i];
    }
    t.payable = double(payable);
    t.deductions = double(deductions);
    return t;
}

QString markText(const RunRow& row)
{
    QStringList parts;
    switch (row.mark) {
    case RunMark::Newcomer: parts << QStringLiteral("新進"); break;
    case RunMark::AlreadyMade: parts << QStringLiteral("已開立 %1").arg(row.madeSerial); break;
    case RunMark::NoEmployee: parts << QStringLiteral("無此員工"); break;
    case RunMark::None: break;
    }
    if (!row.twins.isEmpty())
        parts << QStringLiteral("共用編號（%1）").arg(row.twins.join(QStringLiteral("、")));
    return parts.join(QLatin1Char(' '));
}

} // namespace data
