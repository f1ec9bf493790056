#include "data/payroll/captions.h"

#include <QHash>

#include <span>

namespace data {
namespace {

// The employee screen's record box; the grid titles its grade and rank short, and the payroll
// screen's narrow employee box names each in two characters or less.
const ColumnCaption kUser[] = {
    {"u_name", "員工姓名", "員工姓名", "姓名"},
    {"u_number", "員工編號", "員工編號", "編號"},
    {"u_title", "職位名稱", "職位名稱", "職稱"},
    {"u_lv", "員工職等", "職等", "職等"},
    {"u_class", "員工職級", "職級", "職級"},
    {"u_add1", "加班一級", "加班一級", "1級"},
    {"u_add2", "加班二級", "加班二級", "2級"},
    {"u_add3", "加班三級", "加班三級", "3級"},
    {"u_indate", "到職日期", "到職日期", nullptr},
};

// The payroll screen's labels; the registers head the two "其它" rows by what they hold.
const ColumnCaption kMoney[] = {
    {"m_number", "員工編號", "員工編號", nullptr},
    {"m_date", "薪資月份", "薪資月份", nullptr},
    {"m_sn", "薪資編號", "薪資編號", nullptr},
    {"m_day", "工數", "工數", nullptr},
    {"m_offday", "缺勤", "缺勤", nullptr},
    {"m_freeday", "公休", "公休", nullptr},
    {"m_note", "備      註", "備註", nullptr},
    {"m_i1", "基本薪資", "基本薪資", nullptr}, {"m_u1", "基本薪資", "基本薪資", nullptr},
    {"m_i2", "加班時薪", "加班時薪", nullptr}, {"m_u2", "加班時薪", "加班時薪", nullptr},
    {"m_i3", "職務加給", "職務加給", nullptr}, {"m_u3", "職務加給", "職務加給", nullptr},
    {"m_i4", "專業加給", "專業加給", nullptr}, {"m_u4", "專業加給", "專業加給", nullptr},
    {"m_i5", "全勤津貼", "全勤津貼", nullptr}, {"m_u5", "全勤津貼", "全勤津貼", nullptr},
    {"m_i6", "績效獎金", "績效獎金", nullptr}, {"m_u6", "績效獎金", "績效獎金", nullptr},
    {"m_i7", "提案獎金", "提案獎金", nullptr}, {"m_u7", "提案獎金", "提案獎金", nullptr},
    {"m_i8", "補助津貼", "補助津貼", nullptr}, {"m_u8", "補助津貼", "補助津貼", nullptr},
    {"m_i9", "其        它", "其它應支", nullptr}, {"m_u9", "其        它", "其它應支", nullptr},
    {"m_i10", "應支合計", "應支合計", nullptr}, {"m_u10", "應支合計", "應支合計", nullptr},
    {"m_di1", "勞 保 費", "勞保費", nullptr}, {"m_du1", "勞 保 費", "勞保費", nullptr},
    {"m_di2", "健 保 費", "健保費", nullptr}, {"m_du2", "健 保 費", "健保費", nullptr},
    {"m_di3", "借      支", "借支", nullptr}, {"m_du3", "借      支", "借支", nullptr},
    {"m_di4", "福 利 金", "福利金", nullptr}, {"m_du4", "福 利 金", "福利金", nullptr},
    {"m_di5", "制 服 費", "制服費", nullptr}, {"m_du5", "制 服 費", "制服費", nullptr},
    {"m_di6", "公 休 日", "公休日", nullptr}, {"m_du6", "公 休 日", "公休日", nullptr},
    {"m_di7", "其      它", "其它應扣", nullptr}, {"m_du7", "其      它", "其它應扣", nullptr},
    {"m_di8", "應扣合計", "應扣合計", nullptr}, {"m_du8", "應扣合計", "應扣合計", nullptr},
    {"m_in", "應支金額", "應支金額", nullptr},
    {"m_um", "應扣金額", "應扣金額", nullptr},
    {"m_km", "實支金額", "實支金額", nullptr},
};

// The insurance data's columns as its CSV file heads them (premiumstore.h); the tables' rows by
// what they hold.
const ColumnCaption kInsured[] = {
    {"i_number", "員工編號", "員工編號", nullptr}, {"i_from", "起始月份", "起始月份", nullptr},
    {"i_labour", "勞保", "勞保", nullptr}, {"i_employment", "就保", "就保", nullptr},
    {"i_occupational", "職保", "職保", nullptr}, {"i_labour_salary", "勞保投保薪資", "勞保投保薪資", nullptr},
    {"i_health", "健保", "健保", nullptr}, {"i_health_amount", "健保投保金額", "健保投保金額", nullptr},
    {"i_dependants", "眷屬人數", "眷屬人數", nullptr}, {"i_pension", "勞退", "勞退", nullptr},
    {"i_pension_wage", "勞退提繳工資", "勞退提繳工資", nullptr}, {"i_voluntary", "自提率", "自提率", nullptr},
};
const ColumnCaption kRates[] = {
    {"r_scheme", "險別", "險別", nullptr}, {"r_effective", "生效日", "生效日", nullptr},
    {"r_kind", "種類", "種類", nullptr}, {"r_key", "項目", "項目", nullptr}, {"r_value", "值", "值", nullptr},
};

QHash<QString, const ColumnCaption*> byColumn(std::span<const ColumnCaption> captions)
{
    QHash<QString, const ColumnCaption*> h;
    for (const ColumnCaption& c : captions)
        h.insert(QString::fromLatin1(c.column), &c);
    return h;
}

} // namespace

const ColumnCaption* captionOf(const QString& table, const QString& column)
{
    static const QHash<QString, const ColumnCaption*> user = byColumn(kUser);
    static const QHash<QString, const ColumnCaption*> money = byColumn(kMoney);
    static const QHash<QString, const ColumnCaption*> insured = byColumn(kInsured);
    static const QHash<QString, const ColumnCaption*> rates = byColumn(kRates);
    const auto is = [&](const char* name) { return table.compare(QLatin1String(name), Qt::CaseInsensitive) == 0; };
    const QString name = column.toLower();
    if (is("t_user"))
        return user.value(name);
    if (is("m_money"))
        return money.value(name);
    if (is("q_insured"))
        return insured.value(name);
    if (is("q_rates"))
        return rates.value(name);
    return nullptr;
}

QString columnCaption(const QString& table, const QString& column)
{
    const ColumnCaption* c = captionOf(table, column);
    return c ? QString::fromUtf8(c->label) : column;
}

QString columnTitle(const QString& table, const QString& column)
{
    const ColumnCaption* c = captionOf(table, column);
    return c ? QString::fromUtf8(c->title) : column;
}

} // namespace data
