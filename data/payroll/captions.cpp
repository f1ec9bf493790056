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
    if (table.compare(QLatin1String("t_user"), Qt::CaseInsensitive) == 0)
        return user.value(column.toLower());
    if (table.compare(QLatin1String("m_money"), Qt::CaseInsensitive) == 0)
        return money.value(column.toLower());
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
