#include "screens/recordquestions.h"

#include "controls/messagebox.h"

namespace screens {

namespace {

// The question with "是", "否" and "取消", answered as yes, no or cancel; closing the box cancels.
template <class Choice>
Choice askYesNoCancel(const QString& text, Choice yes, Choice no, Choice cancel)
{
    switch (controls::askQuestion(text, {{QStringLiteral("是"), controls::Answer::Yes},
                                         {QStringLiteral("否"), controls::Answer::No},
                                         {QStringLiteral("取消"), controls::Answer::Cancel}})) {
    case controls::Answer::Yes: return yes;
    case controls::Answer::No: return no;
    default: return cancel;
    }
}

data::DataSet::Renumber askRenumber(const QString& from, const QString& to, int rows)
{
    const QString text = QStringLiteral("員工 %1 有 %2 筆薪資紀錄，要一併改為 %3 嗎？").arg(from).arg(rows).arg(to);
    using R = data::DataSet::Renumber;
    return askYesNoCancel(text, R::Move, R::Keep, R::Cancel);
}

// "陳美玲" or "陳美玲、吳家豪"; an employee without a name as such.
QString whose(const QStringList& names)
{
    QStringList shown;
    for (const QString& n : names)
        shown << (n.isEmpty() ? QStringLiteral("另一位沒有姓名的員工") : n);
    return shown.join(QStringLiteral("、"));
}

// The new number is another employee's, or the old one is shared: the pay records stay where
// they are, and the clerk decides whether the number is saved anyway. Going back is the default.
data::DataSet::Renumber askHeldNumber(const data::DataSet& employees, const data::DataSet::HeldValue& held)
{
    QString name = employees.fieldByName(QStringLiteral("u_name"))->asString();
    if (name.isEmpty())
        name = QStringLiteral("這位員工");
    QString text;
    if (!held.toHeldBy.isEmpty())
        text += QStringLiteral("員工編號 %1 已是%2的編號。").arg(held.to, whose(held.toHeldBy));
    if (!held.fromSharedWith.isEmpty())
        text += QStringLiteral("員工編號 %1 也是%2的編號。").arg(held.from, whose(held.fromSharedWith));
    if (held.rows > 0) {
        if (!held.fromSharedWith.isEmpty())
            text += QStringLiteral("%1 的 %2 筆薪資紀錄分不出是哪一位員工的，仍留在 %1，不會改為 %3。").arg(held.from).arg(held.rows).arg(held.to);
        else
            text += QStringLiteral("%1在 %2 的 %3 筆薪資紀錄仍留在 %2，不會併入%4的 %5。")
                        .arg(name, held.from).arg(held.rows).arg(whose(held.toHeldBy), held.to);
    }
    text += QStringLiteral("\n\n仍要把%1的員工編號存為 %2 嗎？").arg(name, held.to);
    using R = data::DataSet::Renumber;
    return controls::askQuestion(text, {{QStringLiteral("取消"), controls::Answer::Cancel},
                                        {QStringLiteral("仍要存檔"), controls::Answer::Yes}}) == controls::Answer::Yes
               ? R::Keep
               : R::Cancel;
}

} // namespace

void askAboutPayRecords(data::DataSet& employees)
{
    employees.setReferencedBy(QStringLiteral("u_number"), QStringLiteral("m_money"), QStringLiteral("m_number"),
                              QStringLiteral("u_name"));
    employees.onRenumber = askRenumber;
    employees.onRenumberHeld = [&employees](const data::DataSet::HeldValue& held) { return askHeldNumber(employees, held); };
}

namespace {

data::DataSet::StoreAgain askStoreAgain(const QString& what)
{
    const QString text = QStringLiteral("%1已在別處被刪除。要把畫面上的資料存成新的一筆嗎？\n\n"
                                        "按「是」存成新的一筆；按「否」捨棄您輸入的值；按「取消」繼續編輯。").arg(what);
    using S = data::DataSet::StoreAgain;
    return askYesNoCancel(text, S::Store, S::Drop, S::Cancel);
}

// "員工 E006（王小華）", with what the row holds.
QString named(const QString& kind, const QString& key, const QString& name)
{
    QString text = kind;
    if (!key.isEmpty())
        text += QLatin1Char(' ') + key;
    if (!name.isEmpty())
        text += QStringLiteral("（%1）").arg(name);
    return text;
}

} // namespace

data::DataSet::StoreAgain askStoreEmployeeAgain(data::DataSet& employees)
{
    return askStoreAgain(named(QStringLiteral("員工"), employees.fieldByName(QStringLiteral("u_number"))->asString(),
                               employees.fieldByName(QStringLiteral("u_name"))->asString()));
}

data::DataSet::StoreAgain askStorePayRecordAgain(data::DataSet& payRecords)
{
    return askStoreAgain(named(QStringLiteral("薪資資料"), payRecords.fieldByName(QStringLiteral("m_sn"))->asString(),
                               payRecords.fieldByName(QStringLiteral("m_number"))->asString()));
}

} // namespace screens
