#include "tools/sample/dbrows.h"

#include "data/store/tables.h"
#include "data/values/fieldkind.h"

#include <QDateTime>
#include <QStringList>

namespace dbtool {

QByteArray storedDate(int year, int month, int day)
{
    return data::toStoredDateTime(QDateTime(QDate(year, month, day), QTime(0, 0), Qt::UTC)).toLatin1();
}

void createTables(data::SqliteDb& db)
{
    db.exec(data::createTableSql(QStringLiteral("t_user"), data::userColumns()));
    db.exec(data::createTableSql(QStringLiteral("m_money"), data::moneyColumns()));
}

// Not unique: the application allows two employees with one number and two pay records
// with one serial.
void createIndexes(data::SqliteDb& db)
{
    for (const QString& sql : data::sqliteIndexSql())
        db.exec(sql);
}

EmployeeInsert::EmployeeInsert(data::SqliteDb& db)
    : m_st(db,
           QStringLiteral("INSERT INTO t_user (u_name, u_number, u_title, u_lv, u_class, u_indate, "
                          "u_add1, u_add2, u_add3) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
           true)
{
}

void EmployeeInsert::add(const Employee& e)
{
    m_st.bindText(1, e.name);
    m_st.bindText(2, e.number);
    m_st.bindText(3, e.title);
    m_st.bindText(4, e.grade);
    m_st.bindText(5, e.rank);
    m_st.bindText(6, e.joined);
    m_st.bindReal(7, e.overtime1);
    m_st.bindReal(8, e.overtime2);
    m_st.bindReal(9, e.overtime3);
    m_st.run();
}

namespace {

QString payInsertSql()
{
    QStringList columns{QStringLiteral("m_date"), QStringLiteral("m_number"), QStringLiteral("m_sn")};
    for (const char* prefix : {"m_i", "m_u"})
        for (int n = 1; n <= 9; ++n)
            columns << QLatin1String(prefix) + QString::number(n);
    for (const char* prefix : {"m_di", "m_du"})
        for (int n = 1; n <= 7; ++n)
            columns << QLatin1String(prefix) + QString::number(n);
    columns << QStringLiteral("m_note") << QStringLiteral("m_day") << QStringLiteral("m_offday")
            << QStringLiteral("m_freeday");
    QStringList marks;
    for (int i = 0; i < columns.size(); ++i)
        marks << QStringLiteral("?");
    return QStringLiteral("INSERT INTO m_money (%1) VALUES (%2)")
        .arg(columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
}

} // namespace

PayInsert::PayInsert(data::SqliteDb& db) : m_st(db, payInsertSql(), true) {}

void PayInsert::add(const PayRecord& r)
{
    m_st.bindText(1, r.date);
    m_st.bindText(2, r.number);
    m_st.bindText(3, r.serial);
    for (int i = 0; i < AmountCount; ++i)
        m_st.bindReal(4 + i, r.amounts[std::size_t(i)]);
    if (r.note.isEmpty())
        m_st.bindNull(36);
    else
        m_st.bindText(36, r.note);
    m_st.bindInteger(37, r.workDays);
    m_st.bindInteger(38, r.absentDays);
    m_st.bindInteger(39, r.restDays);
    m_st.run();
}

} // namespace dbtool
