#include "data/payroll/ratetables.h"
#include "data/values/errors.h"

#include <QFile>
#include <QStringList>
#include <algorithm>
#include <map>

namespace data {

std::optional<QStringList> splitCsvLine(const QString& line)
{
    QStringList out;
    QString field;
    bool quoted = false;
    for (qsizetype k = 0; k < line.size(); ++k) {
        const QChar c = line.at(k);
        if (quoted) {
            if (c == u'"' && k + 1 < line.size() && line.at(k + 1) == u'"') {
                field += c;
                ++k;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            out << field.trimmed();
            field.clear();
        } else {
            field += c;
        }
    }
    if (quoted)
        return std::nullopt;
    out << field.trimmed();
    return out;
}

namespace {

struct Draft {
    SchemeTable table;
    int firstLine = 0;
    bool hasRate = false;
    bool hasFactor = false;
    bool hasLimit = false;
    std::map<int, std::pair<qint64, int>> grades;   // number -> amount, line
    std::map<int, std::pair<qint64, int>> partTime;
};

[[noreturn]] void refuse(const QString& what, int line, const QString& why)
{
    throw DataError(QStringLiteral("費率表 %1 第 %2 行：%3").arg(what).arg(line).arg(why));
}

// The grades in number order, checked: numbered from 1 without a gap, amounts rising.
std::vector<qint64> orderedGrades(const std::map<int, std::pair<qint64, int>>& grades, const QString& what,
                                  const QString& scheme, const QString& kindName)
{
    std::vector<qint64> out;
    int expected = 1;
    for (const auto& [number, amountLine] : grades) {
        if (number != expected)
            refuse(what, amountLine.second, QStringLiteral("%1%2缺第 %3 級").arg(scheme, kindName).arg(expected));
        if (!out.empty() && amountLine.first <= out.back())
            refuse(what, amountLine.second, QStringLiteral("%1%2第 %3 級 %4 元未高於第 %5 級 %6 元（級距未依序）")
                                                .arg(scheme, kindName).arg(number).arg(amountLine.first)
                                                .arg(number - 1).arg(out.back()));
        out.push_back(amountLine.first);
        ++expected;
    }
    return out;
}

} // namespace

QString schemeKey(Scheme scheme)
{
    switch (scheme) {
    case Scheme::Labour: return QStringLiteral("labour");
    case Scheme::Occupational: return QStringLiteral("occupational");
    case Scheme::Health: return QStringLiteral("health");
    case Scheme::Pension: return QStringLiteral("pension");
    }
    return {};
}

std::optional<Scheme> schemeFromKey(const QString& key)
{
    for (Scheme s : kSchemes)
        if (schemeKey(s) == key)
            return s;
    return std::nullopt;
}

QString schemeName(Scheme scheme)
{
    switch (scheme) {
    case Scheme::Labour: return QStringLiteral("勞保（含就保）");
    case Scheme::Occupational: return QStringLiteral("職保");
    case Scheme::Health: return QStringLiteral("健保");
    case Scheme::Pension: return QStringLiteral("勞退");
    }
    return {};
}

std::optional<qint64> parsePercent(const QString& text, qint64 unitsPerPercent)
{
    const QString t = text.trimmed();
    const qsizetype dot = t.indexOf(u'.');
    const QString whole = dot < 0 ? t : t.left(dot);
    QString fraction = dot < 0 ? QString() : t.mid(dot + 1);
    if (whole.isEmpty() && fraction.isEmpty())
        return std::nullopt;
    const auto digits = [](const QString& s) {
        return std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    };
    if (!digits(whole) || !digits(fraction) || whole.size() > 9)
        return std::nullopt;
    qint64 places = 0;
    for (qint64 u = unitsPerPercent; u > 1; u /= 10)
        ++places;
    while (fraction.endsWith(u'0'))
        fraction.chop(1);
    if (fraction.size() > places)
        return std::nullopt;
    qint64 value = whole.isEmpty() ? 0 : whole.toLongLong();
    value *= unitsPerPercent;
    qint64 scale = unitsPerPercent;
    for (QChar c : fraction) {
        scale /= 10;
        value += (c.unicode() - u'0') * scale;
    }
    return value;
}

QString percentText(qint64 value, qint64 unitsPerPercent)
{
    QString text = QString::number(value / unitsPerPercent);
    qint64 rest = value % unitsPerPercent;
    if (rest == 0)
        return text;
    QString fraction;
    for (qint64 scale = unitsPerPercent / 10; scale >= 1; scale /= 10) {
        fraction += QChar(u'0' + char16_t(rest / scale));
        rest %= scale;
    }
    while (fraction.endsWith(u'0'))
        fraction.chop(1);
    return text + u'.' + fraction;
}

std::vector<SchemeTable> parseRatesCsv(const QByteArray& bytes, const QString& what)
{
    QString text = QString::fromUtf8(bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    const QStringList lines = text.split(u'\n');
    RateRows rows;
    bool headed = false;
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const int line = int(n + 1);
        QString raw = lines.at(n);
        if (raw.endsWith(u'\r'))
            raw.chop(1);
        if (raw.trimmed().isEmpty() || raw.trimmed().startsWith(u'#'))
            continue;
        auto fields = splitCsvLine(raw);
        if (!fields)
            refuse(what, line, QStringLiteral("引號未成對"));
        if (!headed) {
            if (fields->join(u',') != QLatin1String("scheme,effective,kind,key,value"))
                refuse(what, line, QStringLiteral("標題列應為 scheme,effective,kind,key,value"));
            headed = true;
            continue;
        }
        if (fields->size() != 5)
            refuse(what, line, QStringLiteral("應有 5 欄，此行有 %1 欄").arg(fields->size()));
        rows.emplace_back(line, std::move(*fields));
    }
    if (!headed)
        throw DataError(QStringLiteral("費率表 %1 沒有任何資料列").arg(what));
    return parseRateRows(rows, what);
}

std::vector<SchemeTable> parseRateRows(const RateRows& rows, const QString& what)
{
    std::vector<Draft> drafts;
    std::map<std::pair<int, qint64>, size_t> index; // scheme, julian day -> draft
    QString lastDateText;
    QDate lastDate;
    for (const auto& [line, row] : rows) {
        const QStringList* fields = &row;
        const QString& schemeText = fields->at(0);
        const QString& dateText = fields->at(1);
        const QString& kind = fields->at(2);
        const QString& key = fields->at(3);
        const QString& value = fields->at(4);
        const auto scheme = schemeFromKey(schemeText);
        if (!scheme)
            refuse(what, line, QStringLiteral("不明的險別「%1」（應為 labour、occupational、health 或 pension）").arg(schemeText));
        if (dateText != lastDateText) { // a table's rows share one date
            lastDateText = dateText;
            lastDate = QDate::fromString(dateText, QStringLiteral("yyyy-MM-dd"));
        }
        const QDate effective = lastDate;
        if (!effective.isValid())
            refuse(what, line, QStringLiteral("生效日「%1」不是日期（應寫成 2026-01-01）").arg(dateText));
        const auto slot = std::pair{int(*scheme), effective.toJulianDay()};
        auto found = index.find(slot);
        if (found == index.end()) {
            found = index.emplace(slot, drafts.size()).first;
            Draft d;
            d.table.scheme = *scheme;
            d.table.effective = effective;
            d.firstLine = line;
            drafts.push_back(std::move(d));
        }
        Draft& d = drafts[found->second];
        SchemeTable& t = d.table;
        const QString name = schemeName(*scheme);
        const auto percentOf = [&](qint64 unitsPerPercent) {
            const auto v = parsePercent(value, unitsPerPercent);
            if (!v)
                refuse(what, line, QStringLiteral("「%1」不是百分比數字").arg(value));
            if (*v > 100 * unitsPerPercent)
                refuse(what, line, QStringLiteral("%1 %2 為 %3%，超過 100%").arg(name, key, value));
            return *v;
        };
        if (kind == QLatin1String("source")) {
            if (value.isEmpty())
                refuse(what, line, QStringLiteral("%1未寫出處").arg(name));
            t.source = value;
        } else if (kind == QLatin1String("rate")) {
            const qint64 v = percentOf(kRateUnit / 100);
            if (key == QLatin1String("employment") && *scheme == Scheme::Labour)
                t.employmentRate = v;
            else if (key == QLatin1String("voluntary") && *scheme == Scheme::Pension)
                t.voluntaryMax = v;
            else if ((key == QLatin1String("ordinary") && *scheme == Scheme::Labour)
                     || (key == QLatin1String("premium") && *scheme == Scheme::Health)
                     || (key == QLatin1String("employer") && *scheme == Scheme::Pension)
                     || (key == QLatin1String("average") && *scheme == Scheme::Occupational)) {
                t.rate = v;
                d.hasRate = true;
            } else {
                refuse(what, line, QStringLiteral("%1沒有「%2」費率").arg(name, key));
            }
        } else if (kind == QLatin1String("share")) {
            const qint64 v = percentOf(kShareUnit / 100);
            if (key == QLatin1String("employee"))
                t.employeeShare = v;
            else if (key == QLatin1String("employer"))
                t.employerShare = v;
            else if (key == QLatin1String("government"))
                t.governmentShare = v;
            else
                refuse(what, line, QStringLiteral("負擔比例「%1」應為 employee、employer 或 government").arg(key));
            if (t.employeeShare + t.employerShare + t.governmentShare > 100 * (kShareUnit / 100))
                refuse(what, line, QStringLiteral("%1負擔比例合計超過 100%").arg(name));
        } else if (kind == QLatin1String("factor") && key == QLatin1String("employer") && *scheme == Scheme::Health) {
            const auto f = parsePercent(value, kFactorUnit); // "1.56" in hundredths
            if (!f || *f < kFactorUnit || *f > 4 * kFactorUnit)
                refuse(what, line, QStringLiteral("健保投保單位眷口係數「%1」應為 1 至 4 之間的數字").arg(value));
            t.employerFactor = *f;
            d.hasFactor = true;
        } else if (kind == QLatin1String("limit") && key == QLatin1String("dependants") && *scheme == Scheme::Health) {
            bool ok = false;
            const int v = value.toInt(&ok);
            if (!ok || v < 0 || v > 20)
                refuse(what, line, QStringLiteral("眷屬計費上限「%1」不是人數").arg(value));
            t.dependantsLimit = v;
            d.hasLimit = true;
        } else if (kind == QLatin1String("grade") || kind == QLatin1String("parttime")) {
            bool numberOk = false;
            bool amountOk = false;
            const int number = key.toInt(&numberOk);
            const qint64 amount = value.toLongLong(&amountOk);
            if (!numberOk || number < 1 || number > 999)
                refuse(what, line, QStringLiteral("級別「%1」不是級數").arg(key));
            if (!amountOk || amount <= 0 || amount > 99999999)
                refuse(what, line, QStringLiteral("第 %1 級的金額「%2」不是正整數元").arg(number).arg(value));
            auto& map = kind == QLatin1String("grade") ? d.grades : d.partTime;
            if (!map.emplace(number, std::pair{amount, line}).second)
                refuse(what, line, QStringLiteral("%1第 %2 級重複").arg(name).arg(number));
        } else {
            refuse(what, line, QStringLiteral("不明的種類「%1 %2」").arg(kind, key));
        }
    }
    std::vector<SchemeTable> out;
    for (Draft& d : drafts) {
        SchemeTable& t = d.table;
        const QString name = schemeName(t.scheme);
        const QString date = t.effective.toString(QStringLiteral("yyyy-MM-dd"));
        const auto missing = [&](const QString& thing) {
            refuse(what, d.firstLine, QStringLiteral("%1（%2 生效）缺%3").arg(name, date, thing));
        };
        t.grades = orderedGrades(d.grades, what, name, QString());
        t.partTimeGrades = orderedGrades(d.partTime, what, name, QStringLiteral("部分工時"));
        if (t.source.isEmpty())
            missing(QStringLiteral("出處（source）"));
        if (!d.hasRate)
            missing(QStringLiteral("費率（rate）"));
        if (d.grades.empty())
            missing(QStringLiteral("級距（grade）"));
        if (t.scheme != Scheme::Pension && t.employerShare == 0)
            missing(QStringLiteral("雇主負擔比例（share employer）"));
        if ((t.scheme == Scheme::Labour || t.scheme == Scheme::Health) && t.employeeShare == 0)
            missing(QStringLiteral("被保險人負擔比例（share employee）"));
        if (t.scheme == Scheme::Health && !d.hasFactor)
            missing(QStringLiteral("投保單位眷口係數（factor employer）"));
        if (t.scheme == Scheme::Health && !d.hasLimit)
            missing(QStringLiteral("眷屬計費上限（limit dependants）"));
        if (!t.partTimeGrades.empty() && t.partTimeGrades.back() >= t.grades.front())
            refuse(what, d.partTime.rbegin()->second.second,
                   QStringLiteral("%1部分工時級距應低於第 1 級 %2 元").arg(name).arg(t.grades.front()));
        out.push_back(std::move(t));
    }
    return out;
}

std::vector<SchemeTable> readRatesFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw DataError(QStringLiteral("無法讀取費率表 %1：%2").arg(path, file.errorString()));
    return parseRatesCsv(file.readAll(), path);
}

const SchemeTable* tableInForce(const std::vector<SchemeTable>& tables, Scheme scheme, QDate month)
{
    const QDate first(month.year(), month.month(), 1);
    const SchemeTable* best = nullptr;
    for (const auto& t : tables)
        if (t.scheme == scheme && t.effective <= first && (!best || t.effective > best->effective))
            best = &t;
    return best;
}

qint64 gradeFor(const std::vector<qint64>& grades, qint64 pay)
{
    if (grades.empty())
        return 0;
    const auto at = std::lower_bound(grades.begin(), grades.end(), pay);
    return at == grades.end() ? grades.back() : *at;
}

bool isGrade(const SchemeTable& table, qint64 amount)
{
    return std::binary_search(table.grades.begin(), table.grades.end(), amount)
        || std::binary_search(table.partTimeGrades.begin(), table.partTimeGrades.end(), amount);
}

} // namespace data
