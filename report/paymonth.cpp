#include "report/paymonth.h"

#include "data/dataset/dataset.h"
#include "data/payroll/payrecord.h"
#include "data/store/storesql.h"
#include "data/values/fieldkind.h"
#include "data/values/storedperiod.h"
#include "report/pdfname.h"

#include <QDate>
#include <QRegularExpression>

#include <algorithm>

namespace payslip {

namespace {

// Pages made per call after page 1: a few milliseconds of rendering per turn of the event loop.
constexpr int kChunkRows = 100;

// A query over the month's pay records: its connection and the month's bounds (:monthstart,
// :monthend) set, its fields and SQL the caller's.
std::unique_ptr<data::DataSet> monthQuery(const QString& name, const QString& connection, const PayMonth& month)
{
    auto q = std::make_unique<data::DataSet>(name, data::DataSet::Kind::Query);
    q->setConnectionString(connection);
    const data::StoredPeriod bounds = data::storedMonths(month.year, month.month);
    q->setParameter(QStringLiteral("monthstart"), bounds.from);
    q->setParameter(QStringLiteral("monthend"), bounds.until);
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

std::optional<int> parsePayYear(const QString& text)
{
    // A year is its four digits: "0001" is no more a year than "1" or "26".
    static const QRegularExpression form(QStringLiteral("^[1-9][0-9]{3}$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    return text.toInt();
}

std::optional<PayMonth> parsePayMonth(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^([0-9]+)-([0-9]{1,2})$"));
    const auto m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const auto year = parsePayYear(m.captured(1));
    const PayMonth month{year.value_or(0), m.captured(2).toInt()};
    if (!year || month.month < 1 || month.month > 12)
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
    : m_report(report), m_month(month), m_connection(connectionString)
{
}

MonthPayslips::~MonthPayslips() = default;

std::unique_ptr<data::DataSet> MonthPayslips::openMonth(bool firstPage) const
{
    auto q = monthQuery(firstPage ? QStringLiteral("MonthFirstPage") : QStringLiteral("MonthQuery"), m_connection, m_month);
    // The single payslip's fields and totals, by the same rule.
    data::declarePayslipFields(*q);
    q->addField(QStringLiteral("m_rowid"), data::FieldKind::Integer);
    q->addField(QStringLiteral("m_employee"), data::FieldKind::Integer);
    q->setSql(data::storesql::monthRows(firstPage));
    q->open();
    return q;
}

void MonthPayslips::readMonth()
{
    if (m_monthRows)
        return;
    // One statement: the pages, their count, the records left out and the shared numbers are
    // all of one state of the file, however other clerks save meanwhile. Its rows are kept
    // and no lock outlives the statement.
    m_monthRows = openMonth(false);
    data::DataSet& q = *m_monthRows;
    const data::Field* number = q.fieldByName(QStringLiteral("m_number"));
    const data::Field* serial = q.fieldByName(QStringLiteral("m_sn"));
    const data::Field* rowid = q.fieldByName(QStringLiteral("m_rowid"));
    const data::Field* employee = q.fieldByName(QStringLiteral("m_employee"));
    const data::Field* name = q.fieldByName(QStringLiteral("u_name"));
    MonthCheck found;
    int pages = 0;
    qint64 prior = -1;
    QString priorName;
    bool naming = false; // adding the employees of a shared number to its entry
    for (q.first(); !q.eof(); q.next()) {
        const qint64 row = rowid->asInteger();
        if (employee->isNull()) {
            found.leftOut.push_back({number->asString(), serial->asString()});
            naming = false;
        } else if (row != prior) {
            ++pages;
            naming = false;
        } else {
            // The same pay record again: its number is held by one more employee. The first
            // record of the number names them all, the first stored (the row before) first.
            if (!naming && (found.shared.empty() || found.shared.back().number != number->asString())) {
                found.shared.push_back({number->asString(), {priorName}});
                naming = true;
            }
            if (naming)
                found.shared.back().names << name->asString();
        }
        prior = row;
        priorName = name->asString();
    }
    m_expected = pages;
    m_check = std::move(found);
    q.first();
    m_prior = -1;
}

bool MonthPayslips::atPage() const
{
    const data::DataSet& q = *m_monthRows;
    return !q.fieldByName(QStringLiteral("m_employee"))->isNull()
        && q.fieldByName(QStringLiteral("m_rowid"))->asInteger() != m_prior;
}

void MonthPayslips::skipToPage()
{
    data::DataSet& q = *m_monthRows;
    while (!q.eof() && !atPage()) {
        m_prior = q.fieldByName(QStringLiteral("m_rowid"))->asInteger();
        q.next();
    }
}

bool MonthPayslips::more(std::vector<report::Page>& pages)
{
    if (!m_monthRows && m_records.empty()) {
        // Page 1 alone first, from a walk that stops at it, so it shows at once.
        const auto first = openMonth(true);
        if (!first->isEmpty()) {
            pages.push_back(m_report.renderPage(first.get()));
            m_records.push_back({first->fieldByName(QStringLiteral("m_number"))->asString(),
                                 first->fieldByName(QStringLiteral("m_sn"))->asString()});
            m_early = 1;
            return true;
        }
    }
    readMonth();
    if (m_early > 0) {
        // Page 1 came from a statement of its own: made again from the month's, so that every
        // page is of the one state, even where a clerk saved in between.
        pages.erase(pages.end() - m_early, pages.end());
        m_records.clear();
        m_early = 0;
    }
    data::DataSet& q = *m_monthRows;
    const data::Field* number = q.fieldByName(QStringLiteral("m_number"));
    const data::Field* serial = q.fieldByName(QStringLiteral("m_sn"));
    const data::Field* rowid = q.fieldByName(QStringLiteral("m_rowid"));
    for (int made = 0; made < kChunkRows; ++made) {
        skipToPage();
        if (q.eof())
            break;
        pages.push_back(m_report.renderPage(&q));
        m_records.push_back({number->asString(), serial->asString()});
        m_prior = rowid->asInteger();
        q.next();
    }
    skipToPage();
    return !q.eof();
}

int MonthPayslips::expected()
{
    readMonth();
    return m_expected;
}

const MonthCheck& MonthPayslips::check()
{
    readMonth();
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
    // The month's own statement from the start: no page 1 of its own to make again.
    readMonth();
    std::vector<report::Page> pages;
    while (more(pages)) {
    }
    return pages;
}

} // namespace payslip
