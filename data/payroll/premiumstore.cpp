#include "data/payroll/premiumstore.h"
#include "data/payroll/changes.h"
#include "data/store/tables.h"
#include "data/values/errors.h"
#include "data/values/fieldkind.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <map>
#include <set>

namespace data {
namespace {

using Cells = std::vector<QVariant>;

// A query's rows as stored values: null, qint64, double or text.
struct Rows : ResultSink {
    std::vector<Cells> rows;
    void columns(const std::vector<StoreColumn>&) override {}
    void row(qint64, const RawValue* v) override
    {
        Cells cells;
        for (size_t c = 0; c < width; ++c) {
            switch (v[c].type) {
            case RawValue::Null: cells.emplace_back(); break;
            case RawValue::Integer: cells.emplace_back(v[c].i); break;
            case RawValue::Real: cells.emplace_back(v[c].d); break;
            case RawValue::Text: cells.emplace_back(QString::fromUtf8(v[c].text, v[c].size)); break;
            case RawValue::Blob: cells.emplace_back(QString()); break;
            }
        }
        rows.push_back(std::move(cells));
    }
    size_t width = 0;
};

std::vector<Cells> query(StoreConnection& store, std::span<const ColumnDef> columns, const QString& tail,
                         const std::vector<std::pair<QString, QString>>& params = {})
{
    QStringList names;
    for (const auto& c : columns)
        names << QLatin1String(c.name);
    Rows sink;
    sink.width = columns.size();
    store.runQuery(QStringLiteral("SELECT %1 %2").arg(names.join(u','), tail), params, sink);
    return std::move(sink.rows);
}

QStringList columnNames(std::span<const ColumnDef> columns)
{
    QStringList out;
    for (const auto& c : columns)
        out << QLatin1String(c.name);
    return out;
}

QString storedDate(QDate date) { return toStoredDateTime(QDateTime(date, QTime(0, 0), Qt::UTC)); }

QDate dateOf(const QVariant& stored)
{
    const auto dt = fromStoredDateTime(stored.toString());
    return dt ? dt->date() : QDate();
}

qint64 integerOf(const QVariant& v) { return v.typeId() == QMetaType::Double ? qint64(v.toDouble()) : v.toLongLong(); }

QString csvField(const QString& text)
{
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n'))
        return text;
    return u'"' + QString(text).replace(QStringLiteral("\""), QStringLiteral("\"\"")) + u'"';
}

// A scheme's table as rows (kind, key, value), the rates CSV's own form.
std::vector<std::array<QString, 3>> rowsOf(const SchemeTable& t)
{
    std::vector<std::array<QString, 3>> out;
    const auto rate = [](qint64 v) { return percentText(v, kRateUnit / 100); };
    const auto share = [](qint64 v) { return percentText(v, kShareUnit / 100); };
    out.push_back({QStringLiteral("source"), QString(), t.source});
    switch (t.scheme) {
    case Scheme::Labour:
        out.push_back({QStringLiteral("rate"), QStringLiteral("ordinary"), rate(t.rate)});
        out.push_back({QStringLiteral("rate"), QStringLiteral("employment"), rate(t.employmentRate)});
        break;
    case Scheme::Occupational: out.push_back({QStringLiteral("rate"), QStringLiteral("average"), rate(t.rate)}); break;
    case Scheme::Health:
        out.push_back({QStringLiteral("rate"), QStringLiteral("premium"), rate(t.rate)});
        out.push_back({QStringLiteral("factor"), QStringLiteral("employer"), percentText(t.employerFactor, kFactorUnit)});
        out.push_back({QStringLiteral("limit"), QStringLiteral("dependants"), QString::number(t.dependantsLimit)});
        break;
    case Scheme::Pension:
        out.push_back({QStringLiteral("rate"), QStringLiteral("employer"), rate(t.rate)});
        out.push_back({QStringLiteral("rate"), QStringLiteral("voluntary"), rate(t.voluntaryMax)});
        break;
    }
    if (t.employeeShare)
        out.push_back({QStringLiteral("share"), QStringLiteral("employee"), share(t.employeeShare)});
    if (t.employerShare)
        out.push_back({QStringLiteral("share"), QStringLiteral("employer"), share(t.employerShare)});
    if (t.governmentShare)
        out.push_back({QStringLiteral("share"), QStringLiteral("government"), share(t.governmentShare)});
    for (size_t k = 0; k < t.grades.size(); ++k)
        out.push_back({QStringLiteral("grade"), QString::number(k + 1), QString::number(t.grades[k])});
    for (size_t k = 0; k < t.partTimeGrades.size(); ++k)
        out.push_back({QStringLiteral("parttime"), QString::number(k + 1), QString::number(t.partTimeGrades[k])});
    return out;
}

// Adds a table's rows, each on the record.
void insertTable(StoreConnection& store, const SchemeTable& t)
{
    const QStringList columns = columnNames(rateColumns()).mid(1);
    const QString table = QLatin1String(kRatesTable);
    for (const auto& [kind, key, value] : rowsOf(t)) {
        const Cells cells{schemeKey(t.scheme), storedDate(t.effective), kind, key, value};
        std::vector<ColumnValue> values;
        for (qsizetype c = 0; c < columns.size(); ++c)
            values.push_back({columns[c], cells[size_t(c)]});
        const qint64 rowid = store.insertRow(table, values);
        recordChange(store, table, ChangeAction::Insert, rowid, columns, {}, cells);
    }
}

std::vector<SchemeTable> tablesOf(const std::vector<Cells>& rows)
{
    RateRows split;
    split.reserve(rows.size());
    for (const Cells& r : rows)
        split.emplace_back(int(r[0].toLongLong()), QStringList{r[1].toString(), r[2].toString().left(10), r[3].toString(),
                                                               r[4].toString(), r[5].toString()});
    return parseRateRows(split, QStringLiteral("（資料庫中的 q_rates，以 r_sn 為行號）"));
}

bool missingTable(const StoreError& e, const char* table) { return e.message().contains(QLatin1String(table)); }

} // namespace

QString shippedRatesFolder()
{
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString beside = QFileInfo(program).absolutePath() + QStringLiteral("/../share/quorvel/rates");
    if (QFileInfo(beside).isDir())
        return QDir(beside).canonicalPath();
    return QStringLiteral("/usr/share/quorvel/rates");
}

std::vector<SchemeTable> loadRates(StoreConnection& store, const QString& shippedFolder)
{
    const QString order = QStringLiteral("FROM q_rates ORDER BY r_sn");
    std::vector<Cells> rows;
    if (store.isReadOnly()) {
        // A desk that may only read uses the tables there, else the shipped ones, storing nothing.
        try {
            rows = query(store, rateColumns(), order);
        } catch (const StoreError& e) {
            if (!missingTable(e, kRatesTable))
                throw;
        }
    } else {
        store.ensureTable(QLatin1String(kRatesTable), rateColumns());
        rows = query(store, rateColumns(), order);
    }
    if (!rows.empty())
        return tablesOf(rows);
    const QDir folder(shippedFolder);
    const QStringList files = folder.entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name);
    if (files.isEmpty())
        throw DataError(QStringLiteral("找不到隨程式安裝的費率表（%1 中沒有 .csv 檔）").arg(QDir::toNativeSeparators(shippedFolder)));
    std::vector<SchemeTable> shipped;
    for (const QString& f : files) {
        auto tables = readRatesFile(folder.filePath(f));
        shipped.insert(shipped.end(), tables.begin(), tables.end());
    }
    if (store.isReadOnly())
        return shipped;
    store.ensureTable(QLatin1String(kChangeTable), changeColumns());
    store.transaction([&] {
        // Another desk may have loaded them since the look above.
        if (!query(store, rateColumns(), order).empty())
            return;
        for (const SchemeTable& t : shipped)
            insertTable(store, t);
    });
    return tablesOf(query(store, rateColumns(), order));
}

QStringList importRates(StoreConnection& store, const QString& csvPath, const QString& shippedFolder)
{
    const std::vector<SchemeTable> tables = readRatesFile(csvPath);
    loadRates(store, shippedFolder);
    store.ensureTable(QLatin1String(kChangeTable), changeColumns());
    QStringList out;
    const QString table = QLatin1String(kRatesTable);
    const QStringList columns = columnNames(rateColumns()).mid(1);
    store.transaction([&] {
        out.clear();
        for (const SchemeTable& t : tables) {
            const auto old = query(store, rateColumns(), QStringLiteral("FROM q_rates WHERE r_scheme = :scheme AND r_effective = :effective"),
                                   {{QStringLiteral("scheme"), schemeKey(t.scheme)}, {QStringLiteral("effective"), storedDate(t.effective)}});
            const auto rows = rowsOf(t);
            const bool same = old.size() == rows.size() && std::equal(rows.begin(), rows.end(), old.begin(), [](const auto& row, const Cells& r) {
                return row[0] == r[3].toString() && row[1] == r[4].toString() && row[2] == r[5].toString();
            });
            const QString what = QStringLiteral("%1 %2 生效").arg(schemeName(t.scheme), t.effective.toString(QStringLiteral("yyyy-MM-dd")));
            if (same) {
                out << QStringLiteral("%1：與原有的表相同，未變更").arg(what);
                continue;
            }
            for (const Cells& r : old) {
                const Cells before(r.begin() + 1, r.end());
                std::vector<ColumnValue> original;
                for (qsizetype c = 0; c < columns.size(); ++c)
                    original.push_back({columns[c], before[size_t(c)]});
                store.deleteRow(table, r[0].toLongLong(), original);
                recordChange(store, table, ChangeAction::Delete, r[0].toLongLong(), columns, before, {});
            }
            insertTable(store, t);
            out << (old.empty() ? QStringLiteral("%1：新增（%2 級）").arg(what).arg(t.grades.size())
                                : QStringLiteral("%1：取代原有的表（%2 級）").arg(what).arg(t.grades.size()))
                       + QStringLiteral("；出處：") + t.source;
        }
    });
    return out;
}

std::vector<InsuredRecord> readInsured(StoreConnection& store)
{
    std::vector<Cells> rows;
    try {
        rows = query(store, insuredColumns(), QStringLiteral("FROM q_insured ORDER BY i_number, i_from"));
    } catch (const StoreError& e) {
        if (missingTable(e, kInsuredTable))
            return {};
        throw;
    }
    std::vector<InsuredRecord> out;
    for (const Cells& r : rows) {
        InsuredRecord rec;
        rec.key = r[0].toLongLong();
        rec.number = r[1].toString();
        rec.from = dateOf(r[2]);
        InsuredData& d = rec.data;
        d.labour = integerOf(r[3]) != 0;
        d.employment = integerOf(r[4]) != 0;
        d.occupational = integerOf(r[5]) != 0;
        d.labourSalary = integerOf(r[6]);
        d.health = integerOf(r[7]) != 0;
        d.healthAmount = integerOf(r[8]);
        d.dependants = int(integerOf(r[9]));
        d.pension = integerOf(r[10]) != 0;
        d.pensionWage = integerOf(r[11]);
        d.voluntaryRate = qRound64(r[12].toDouble() * 100);
        out.push_back(std::move(rec));
    }
    return out;
}

const InsuredRecord* insuredInForce(const std::vector<InsuredRecord>& records, const QString& number, QDate month)
{
    const QDate first(month.year(), month.month(), 1);
    const InsuredRecord* best = nullptr;
    for (const auto& r : records)
        if (r.number == number && r.from <= first && (!best || r.from > best->from))
            best = &r;
    return best;
}

std::vector<std::pair<QString, Premiums>> premiumsForMonth(const std::vector<SchemeTable>& tables,
                                                           const std::vector<InsuredRecord>& records, QDate month,
                                                           qint64 occupationalRate)
{
    const QDate first(month.year(), month.month(), 1);
    const TablesInForce inForce = tablesInForce(tables, first);
    // The latest row from the month or before of each employee, in one pass over rows kept by
    // employee and month (readInsured's order), and any order besides.
    std::map<QString, const InsuredRecord*> latest;
    for (const InsuredRecord& r : records) {
        if (r.from > first)
            continue;
        auto& slot = latest[r.number];
        if (!slot || r.from > slot->from)
            slot = &r;
    }
    std::vector<std::pair<QString, Premiums>> out;
    out.reserve(latest.size());
    for (const auto& [number, record] : latest) {
        try {
            out.emplace_back(number, computePremiums(record->data, inForce, occupationalRate));
        } catch (const DataError& e) {
            throw DataError(QStringLiteral("員工 %1：%2").arg(number, e.message()));
        }
    }
    return out;
}

QString insuredCsvHeading()
{
    return QStringLiteral("員工編號,起始月份,勞保,就保,職保,勞保投保薪資,健保,健保投保金額,眷屬人數,勞退,勞退提繳工資,自提率");
}

namespace {

Cells cellsOf(const InsuredRecord& r)
{
    const InsuredData& d = r.data;
    return {r.number,
            storedDate(r.from),
            qint64(d.labour),
            qint64(d.employment),
            qint64(d.occupational),
            d.labourSalary,
            qint64(d.health),
            d.healthAmount,
            qint64(d.dependants),
            qint64(d.pension),
            d.pensionWage,
            double(d.voluntaryRate) / 100.0};
}

} // namespace

QString importInsured(StoreConnection& store, const QString& csvPath, const QString& shippedFolder)
{
    QFile file(csvPath);
    if (!file.open(QIODevice::ReadOnly))
        throw DataError(QStringLiteral("無法讀取投保資料檔 %1：%2").arg(csvPath, file.errorString()));
    QString text = QString::fromUtf8(file.readAll());
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    const std::vector<SchemeTable> tables = loadRates(store, shippedFolder);

    std::set<QString> employees;
    {
        Rows sink;
        sink.width = 1;
        store.runQuery(QStringLiteral("SELECT u_number FROM t_user"), {}, sink);
        for (const Cells& r : sink.rows)
            employees.insert(r[0].toString());
    }

    std::vector<InsuredRecord> incoming;
    std::map<std::pair<QString, qint64>, int> seen; // employee, month -> line
    const QStringList lines = text.split(u'\n');
    bool headed = false;
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const int line = int(n + 1);
        QString raw = lines.at(n);
        if (raw.endsWith(u'\r'))
            raw.chop(1);
        if (raw.trimmed().isEmpty())
            continue;
        const auto fields = splitCsvLine(raw);
        const auto refuse = [&](const QString& who, const QString& why) {
            throw DataError(QStringLiteral("投保資料檔 %1 第 %2 行%3：%4；沒有匯入任何資料")
                                .arg(csvPath)
                                .arg(line)
                                .arg(who.isEmpty() ? QString() : QStringLiteral("（員工 %1）").arg(who), why));
        };
        if (!fields)
            refuse(QString(), QStringLiteral("引號未成對"));
        if (!headed) {
            if (fields->join(u',') != insuredCsvHeading())
                refuse(QString(), QStringLiteral("標題列應為 %1").arg(insuredCsvHeading()));
            headed = true;
            continue;
        }
        if (fields->size() != 12)
            refuse(QString(), QStringLiteral("應有 12 欄，此行有 %1 欄").arg(fields->size()));
        const QStringList& f = *fields;
        InsuredRecord rec;
        rec.number = f[0];
        if (rec.number.isEmpty())
            refuse(QString(), QStringLiteral("沒有員工編號"));
        if (!employees.count(rec.number))
            refuse(rec.number, QStringLiteral("員工資料中沒有這個員工編號"));
        const QDate month = QDate::fromString(f[1] + QStringLiteral("-01"), QStringLiteral("yyyy-MM-dd"));
        if (!month.isValid())
            refuse(rec.number, QStringLiteral("起始月份「%1」不是月份（應寫成 2026-07）").arg(f[1]));
        rec.from = month;
        const auto flag = [&](int c) {
            const QString& v = f[c];
            if (v == QStringLiteral("是") || v == QLatin1String("1") || v.compare(QLatin1String("Y"), Qt::CaseInsensitive) == 0)
                return true;
            if (v == QStringLiteral("否") || v == QLatin1String("0") || v.compare(QLatin1String("N"), Qt::CaseInsensitive) == 0)
                return false;
            refuse(rec.number, QStringLiteral("「%1」欄應填 是 或 否，收到「%2」").arg(insuredCsvHeading().split(u',')[c], v));
            return false;
        };
        const auto amount = [&](int c, bool needed) -> qint64 {
            const QString& v = f[c];
            if (v.isEmpty() && !needed)
                return 0;
            bool ok = false;
            const qint64 a = v.toLongLong(&ok);
            if (!ok || a < 0 || a > 99999999)
                refuse(rec.number, QStringLiteral("「%1」應為整數元，收到「%2」").arg(insuredCsvHeading().split(u',')[c], v));
            return a;
        };
        InsuredData& d = rec.data;
        d.labour = flag(2);
        d.employment = flag(3);
        d.occupational = flag(4);
        d.labourSalary = amount(5, d.labour || d.employment || d.occupational);
        d.health = flag(6);
        d.healthAmount = amount(7, d.health);
        bool ok = false;
        d.dependants = f[8].isEmpty() ? 0 : f[8].toInt(&ok);
        if (!f[8].isEmpty() && !ok)
            refuse(rec.number, QStringLiteral("眷屬人數「%1」不是整數").arg(f[8]));
        if (d.dependants < 0)
            refuse(rec.number, QStringLiteral("眷屬人數 %1 不能小於 0").arg(d.dependants));
        d.pension = flag(9);
        d.pensionWage = amount(10, d.pension);
        const auto voluntary = f[11].isEmpty() ? std::optional<qint64>(0) : parsePercent(f[11], kShareUnit / 100);
        if (!voluntary)
            refuse(rec.number, QStringLiteral("自提率「%1」不是百分比數字").arg(f[11]));
        d.voluntaryRate = *voluntary;

        const QString monthText = month.toString(QStringLiteral("yyyy-MM"));
        const auto inForce = [&](Scheme s) -> const SchemeTable& {
            const SchemeTable* t = tableInForce(tables, s, month);
            if (!t)
                refuse(rec.number, QStringLiteral("%1 沒有施行中的%2費率表").arg(monthText, schemeName(s)));
            return *t;
        };
        const auto checkGrade = [&](bool applies, qint64 value, std::initializer_list<Scheme> schemes, const QString& what) {
            if (!applies)
                return;
            bool found = false;
            for (Scheme s : schemes)
                found = found || isGrade(inForce(s), value);
            if (!found)
                refuse(rec.number, QStringLiteral("%1 %2 元不是 %3 施行中的%4分級表的級距").arg(what).arg(value).arg(monthText, schemeName(*schemes.begin())));
        };
        if (d.labour || d.employment) {
            // Above the labour insurance's top grade the amount is the occupational insurance's.
            std::initializer_list<Scheme> schemes = {Scheme::Labour, Scheme::Occupational};
            checkGrade(true, d.labourSalary, d.occupational ? schemes : std::initializer_list<Scheme>{Scheme::Labour},
                       QStringLiteral("勞保投保薪資"));
        } else {
            checkGrade(d.occupational, d.labourSalary, {Scheme::Occupational}, QStringLiteral("勞保投保薪資"));
        }
        checkGrade(d.health, d.healthAmount, {Scheme::Health}, QStringLiteral("健保投保金額"));
        checkGrade(d.pension, d.pensionWage, {Scheme::Pension}, QStringLiteral("勞退提繳工資"));
        if (d.pension) {
            const SchemeTable& t = inForce(Scheme::Pension);
            if (d.voluntaryRate * (kRateUnit / kShareUnit) > t.voluntaryMax)
                refuse(rec.number, QStringLiteral("自提率 %1% 不在 0 至 %2% 之間")
                                       .arg(percentText(d.voluntaryRate, kShareUnit / 100), percentText(t.voluntaryMax, kRateUnit / 100)));
        } else if (d.voluntaryRate != 0) {
            refuse(rec.number, QStringLiteral("勞退不適用時不能有自提率"));
        }
        const auto slot = std::pair{rec.number, month.toJulianDay()};
        if (const auto twice = seen.find(slot); twice != seen.end())
            refuse(rec.number, QStringLiteral("%1 已在第 %2 行").arg(monthText).arg(twice->second));
        seen.emplace(slot, line);
        incoming.push_back(std::move(rec));
    }
    if (!headed)
        throw DataError(QStringLiteral("投保資料檔 %1 是空的；沒有匯入任何資料").arg(csvPath));

    store.ensureTable(QLatin1String(kInsuredTable), insuredColumns());
    store.ensureTable(QLatin1String(kChangeTable), changeColumns());
    const QString table = QLatin1String(kInsuredTable);
    const QStringList columns = columnNames(insuredColumns()).mid(1);
    int added = 0;
    int replaced = 0;
    store.transaction([&] {
        added = replaced = 0;
        const std::vector<InsuredRecord> existing = readInsured(store);
        for (const InsuredRecord& rec : incoming) {
            const Cells after = cellsOf(rec);
            std::vector<ColumnValue> values;
            for (qsizetype c = 0; c < columns.size(); ++c)
                values.push_back({columns[c], after[size_t(c)]});
            const auto old = std::find_if(existing.begin(), existing.end(),
                                          [&](const InsuredRecord& e) { return e.number == rec.number && e.from == rec.from; });
            if (old == existing.end()) {
                const qint64 rowid = store.insertRow(table, values);
                recordChange(store, table, ChangeAction::Insert, rowid, columns, {}, after);
                ++added;
                continue;
            }
            const Cells before = cellsOf(*old);
            std::vector<ColumnValue> original;
            for (qsizetype c = 0; c < columns.size(); ++c)
                original.push_back({columns[c], before[size_t(c)]});
            store.updateRow(table, old->key, original, values);
            recordChange(store, table, ChangeAction::Update, old->key, columns, before, after);
            ++replaced;
        }
    });
    return QStringLiteral("已匯入投保資料 %1 筆：新增 %2 筆，取代 %3 筆").arg(incoming.size()).arg(added).arg(replaced);
}

QByteArray insuredCsv(StoreConnection& store)
{
    QString out = insuredCsvHeading() + u'\n';
    const auto yes = [](bool b) { return b ? QStringLiteral("是") : QStringLiteral("否"); };
    for (const InsuredRecord& r : readInsured(store)) {
        const InsuredData& d = r.data;
        out += QStringList{csvField(r.number), r.from.toString(QStringLiteral("yyyy-MM")), yes(d.labour), yes(d.employment),
                           yes(d.occupational), QString::number(d.labourSalary), yes(d.health), QString::number(d.healthAmount),
                           QString::number(d.dependants), yes(d.pension), QString::number(d.pensionWage),
                           percentText(d.voluntaryRate, kShareUnit / 100)}
                   .join(u',')
             + u'\n';
    }
    return out.toUtf8();
}

} // namespace data
