#include "recordquestions.h"

#include "messagebox.h"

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

} // namespace

void askAboutPayRecords(data::DataSet& employees)
{
    employees.setReferencedBy(QStringLiteral("u_number"), QStringLiteral("m_money"), QStringLiteral("m_number"));
    employees.onRenumber = askRenumber;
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
