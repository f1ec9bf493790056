#include "recordquestions.h"

#include "messagebox.h"

namespace screens {

namespace {

data::DataSet::Renumber askRenumber(const QString& from, const QString& to, int rows)
{
    const QString text = QStringLiteral("員工 %1 有 %2 筆薪資紀錄，要一併改為 %3 嗎？").arg(from).arg(rows).arg(to);
    switch (controls::askQuestion(text, {{QStringLiteral("是"), controls::Answer::Yes},
                                         {QStringLiteral("否"), controls::Answer::No},
                                         {QStringLiteral("取消"), controls::Answer::Cancel}})) {
    case controls::Answer::Yes: return data::DataSet::Renumber::Move;
    case controls::Answer::No: return data::DataSet::Renumber::Keep;
    default: return data::DataSet::Renumber::Cancel;
    }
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
    switch (controls::askQuestion(text, {{QStringLiteral("是"), controls::Answer::Yes},
                                         {QStringLiteral("否"), controls::Answer::No},
                                         {QStringLiteral("取消"), controls::Answer::Cancel}})) {
    case controls::Answer::Yes: return data::DataSet::StoreAgain::Store;
    case controls::Answer::No: return data::DataSet::StoreAgain::Drop;
    default: return data::DataSet::StoreAgain::Cancel;
    }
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
