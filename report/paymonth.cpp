#include "paymonth.h"

#include "dataset.h"
#include "fieldkind.h"
#include "payrecord.h"
#include "pdfname.h"
#include "storesql.h"

#include <QDate>
#include <QRegularExpression>

#include <algorithm>

namespace payslip {

namespace {

// Rows per chunk after page 1: a few milliseconds of reading and rendering per turn of the
// event loop.
constexpr int kChunkRows = 100;

QString stored(const PayMonth& m)
{
    return data::toStoredDateTime(QDateTime(QDate(m.year, m.month, 1), QTime(0, 0), Qt::UTC));
}

PayMonth nextMonth(const PayMonth& m)
{
    return m.month == 12 ? PayMonth{m.year + 1, 1} : PayMonth{m.year, m.month + 1};
}

// A query over the month's pay records: its connection and the month's bounds (:monthstart,
// :monthend) set, its fields and SQL the caller's.
std::unique_ptr<data::DataSet> monthQuery(const QString& name, const QString& connection, const PayMonth& month)
{
    auto q = std::make_unique<data::DataSet>(name, data::DataSet::Kind::Query);
    q->setConnectionString(connection);
    q->setParameter(QStringLiteral("monthstart"), stored(month));
    q->setParameter(QStringLiteral("monthend"), stored(nextMonth(month)));
    return q;
}

} // namespace

QString PayMonth::text() const
{
    return QStringLiteral("%1-%2").arg(year, 4, 10, QLatin1Char('0')).arg(month, 2, 10, QLatin1Char('0'));
}

QString PayMonth::caption() const
{
    return QStringLiteral("%1 年 %2 月").arg(year).arg(month);
}

std::optional<PayMonth> parsePayMonth(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^([0-9]{4})-([0-9]{1,2})$"));
    const auto m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const PayMonth month{m.captured(1).toInt(), m.captured(2).toInt()};
    if (month.year < 1 || month.month < 1 || month.month > 12)
        return std::nullopt;
    return month;
}

std::optional<PayMonth> payMonthOf(const QVariant& date)
{
    const QDateTime d = date.toDateTime();
    if (!date.isValid() || !d.isValid())
        return std::nullopt;
    return PayMonth{d.date().year(), d.date().month()};
}

QString payslipFileName(const PayMonth& month, const QString& number, const QString& serial)
{
    const QDate first(month.year, month.month, 1);
    return report::payslipPdfName(first, serial.isEmpty() ? number : number + QLatin1Char('_') + serial);
}

MonthPayslips::MonthPayslips(const report::PageDesign& report, const QString& connectionString, PayMonth month)
    : m_report(report), m_month(month)
{
    m_query = monthQuery(QStringLiteral("MonthQuery"), connectionString, m_month);
    // The single payslip's fields and totals, by the same rule.
    data::declarePayslipFields(*m_query);
    m_query->addField(QStringLiteral("m_rowid"), data::FieldKind::Integer);

    m_connection = connectionString;
}

MonthPayslips::~MonthPayslips() = default;

bool MonthPayslips::more(std::vector<report::Page>& pages)
{
    data::DataSet& q = *m_query;
    const int rows = m_chunk;
    q.close();
    q.setSql(data::storesql::monthPage(m_records.empty()));
    q.setParameter(QStringLiteral("afternumber"), m_afterNumber);
    q.setParameter(QStringLiteral("aftersn"), m_afterSerial);
    q.setParameter(QStringLiteral("afterrow"), QString::number(m_afterRow));
    q.setParameter(QStringLiteral("rows"), QString::number(rows));
    q.open();
    m_chunk = kChunkRows;

    const data::Field* number = q.fieldByName(QStringLiteral("m_number"));
    const data::Field* serial = q.fieldByName(QStringLiteral("m_sn"));
    const data::Field* rowid = q.fieldByName(QStringLiteral("m_rowid"));
    int read = 0;
    for (q.first(); !q.eof(); q.next()) {
        ++read;
        // An employee number held by two employees joins its pay record twice: one page,
        // from the first employee row, as the single payslip's query gives it.
        if (rowid->asInteger() == m_afterRow)
            continue;
        pages.push_back(m_report.renderPage(&q));
        m_records.push_back({number->asString(), serial->asString()});
        m_afterNumber = number->asString();
        m_afterSerial = serial->asString();
        m_afterRow = rowid->asInteger();
    }
    q.close();
    return read == rows;
}

int MonthPayslips::expected()
{
    if (m_expected < 0) {
        // Made when first asked, after page 1 shows, so neither it nor its query delays page 1.
        m_count = monthQuery(QStringLiteral("MonthCount"), m_connection, m_month);
        m_count->addField(QStringLiteral("n"), data::FieldKind::Integer);
        // Pay records with an employee, as the join prints them, each counted once.
        m_count->setSql(QStringLiteral(
            "SELECT COUNT(*) AS n FROM m_money WHERE m_date>=:monthstart AND m_date<:monthend "
            "AND EXISTS (SELECT 1 FROM t_user WHERE t_user.u_number = m_money.m_number)"));
        m_count->open();
        m_expected = int(m_count->fieldByName(QStringLiteral("n"))->asInteger());
        m_count->close();
    }
    return m_expected;
}

const MonthCheck& MonthPayslips::check()
{
    if (m_check)
        return *m_check;
    MonthCheck found;
    const auto leftOut = monthQuery(QStringLiteral("MonthCheck"), m_connection, m_month);
    data::DataSet& q = *leftOut;
    data::declareColumns(q, {"m_sn", "m_number"});
    q.setSql(data::storesql::monthLeftOut());
    q.open();
    for (q.first(); !q.eof(); q.next())
        found.leftOut.push_back({q.fieldByName(QStringLiteral("m_number"))->asString(),
                                 q.fieldByName(QStringLiteral("m_sn"))->asString()});
    q.close();

    const auto shared = monthQuery(QStringLiteral("MonthShared"), m_connection, m_month);
    data::DataSet& names = *shared;
    data::declareColumns(names, {"u_number", "u_name"});
    // In u_sn order, the order the pages pick their employee in.
    names.setSql(QStringLiteral(
        "SELECT u_number, u_name FROM t_user WHERE u_number IN "
        "(SELECT m_number FROM m_money WHERE m_date>=:monthstart AND m_date<:monthend) "
        "AND u_number IN (SELECT u_number FROM t_user GROUP BY u_number HAVING COUNT(*) > 1) "
        "ORDER BY u_number, u_sn"));
    names.open();
    for (names.first(); !names.eof(); names.next()) {
        const QString number = names.fieldByName(QStringLiteral("u_number"))->asString();
        if (found.shared.empty() || found.shared.back().number != number)
            found.shared.push_back({number, {}});
        found.shared.back().names << names.fieldByName(QStringLiteral("u_name"))->asString();
    }
    names.close();
    m_check = std::move(found);
    return *m_check;
}

QString MonthPayslips::notice()
{
    // Enough to act on in a status line; quorvel-payslips names every record.
    return monthNotes(m_month, check(), 20).join(QLatin1Char('\n'));
}

QStringList monthNotes(const PayMonth& month, const MonthCheck& check, int namedAtMost)
{
    auto orBlank = [](const QString& text) { return text.isEmpty() ? QStringLiteral("（空白）") : QLatin1Char(' ') + text; };
    QStringList notes;
    if (!check.leftOut.empty()) {
        const int count = int(check.leftOut.size());
        const int named = namedAtMost < 0 ? count : std::min(count, namedAtMost);
        QStringList records;
        for (int i = 0; i < named; ++i) {
            const MonthRecord& r = check.leftOut[std::size_t(i)];
            records << QStringLiteral("序號%1（編號%2）").arg(orBlank(r.serial), orBlank(r.number));
        }
        QString note = QStringLiteral("%1有 %2 筆薪資紀錄找不到員工編號相同的員工，沒有印出薪資單：%3")
                           .arg(month.caption())
                           .arg(count)
                           .arg(records.join(QStringLiteral("、")));
        if (named < count)
            note += QStringLiteral("，另有 %1 筆").arg(count - named);
        notes << note;
    }
    if (!check.shared.empty())
        notes << sharedNumbersNote(check.shared);
    return notes;
}

QString sharedNumbersNote(const std::vector<MonthCheck::Shared>& shared)
{
    QStringList numbers;
    for (const MonthCheck::Shared& s : shared)
        numbers << QStringLiteral("編號 %1 有 %2 位員工（%3），薪資單上印的是最先建立的「%4」")
                       .arg(s.number)
                       .arg(s.names.size())
                       .arg(s.names.join(QStringLiteral("、")), s.names.value(0));
    return QStringLiteral("員工編號重複：") + numbers.join(QStringLiteral("；"));
}

std::vector<report::Page> MonthPayslips::all()
{
    std::vector<report::Page> pages;
    while (more(pages)) {
    }
    return pages;
}

} // namespace payslip
