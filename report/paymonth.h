#pragma once
// A month's payslips: every stored pay record whose m_date falls in one calendar month and
// whose employee number an employee holds (the payslip query's join), a page each, ordered
// by employee number then serial, each page rendered by the report's one rendering call
// from the same fields as that record's single payslip (payrecord.h). Page 1 comes from a
// short query of its own; then the month is read by one statement, one state of the file
// however other clerks save meanwhile, and every page (page 1 made again), the count and the
// check come from that state. Its pages are made a chunk at a time, so a long month never
// holds the user interface, and no lock is held between chunks. No widgets: quorvel-payslips makes its pages here too, and the preview of a
// month is the payslip form's (Repost1_p.h). Reads only; never changes the database.
#include "report/reportengine.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>
#include <vector>

namespace data { class DataSet; }

namespace payslip {

struct PayMonth {
    int year = 0;
    int month = 0; // 1 to 12

    QString text() const;    // "2026-01", as typed on the command line and used in file names
    QString caption() const; // "2026 年 1 月"
};

// A year as typed for a period: its four digits, 1000 to 9999 ("2026"); nullopt for anything
// else, a year written short or padded with zeros ("26", "0026") alike.
std::optional<int> parsePayYear(const QString& text);
// "2026-01" (or "2026-1"): a year as parsePayYear takes it and a month from 1 to 12; nullopt
// for anything else.
std::optional<PayMonth> parsePayMonth(const QString& text);
// The month of a stored pay date (m_date's value); nullopt for a null or unreadable one.
std::optional<PayMonth> payMonthOf(const QVariant& date);

// The name a payslip PDF is saved under (report::payslipPdfName): 薪資明細表_2026-01_E001.pdf
// for one pay record, 薪資明細表_2026-01.pdf for the month (empty number); with a serial,
// 薪資明細表_2026-01_E001_26010001.pdf.
QString payslipFileName(const PayMonth& month, const QString& number = {}, const QString& serial = {});

// What a page's file name needs of its pay record.
struct MonthRecord {
    QString number; // m_number
    QString serial; // m_sn
};

// What a month's pages cannot show as they are: pay records whose employee number no employee
// holds get no page, and where several employees hold a number each of its records prints
// with the first of them stored, as its single payslip does.
struct MonthCheck {
    std::vector<MonthRecord> leftOut; // in page order
    struct Shared {
        QString number;
        QStringList names; // every employee holding it, the first stored (the one printed) first
    };
    std::vector<Shared> shared;

    bool empty() const { return leftOut.empty() && shared.empty(); }
};

// The line that names shared numbers and whose name prints for them.
QString sharedNumbersNote(const std::vector<MonthCheck::Shared>& shared);

// The check as lines for the user, one for the records left out and one for shared numbers;
// namedAtMost: how many records the first line names before it only counts the rest.
QStringList monthNotes(const PayMonth& month, const MonthCheck& check, int namedAtMost = -1);

class MonthPayslips : public report::PageSource {
public:
    // connectionString names the database file; nothing is read before the first more().
    MonthPayslips(const report::PageDesign& report, const QString& connectionString, PayMonth month);
    ~MonthPayslips() override;

    // The next chunk of pages (page 1 alone first). pages holds what the earlier calls made:
    // the call that reads the month replaces the page 1 made before it by the month's own.
    // Throws data::DataError when the file cannot be read.
    bool more(std::vector<report::Page>& pages) override;
    // Pay records of the month that have an employee, each counted once, as the month's
    // statement found them (read on the first call). Throws as more does.
    int expected() override;
    // Records left out and shared numbers of the month, from the same statement.
    const MonthCheck& check();
    // For the preview's status once the last page is made: the month's notes.
    QString notice() override;

    const PayMonth& month() const { return m_month; }
    // The pay record of each page made so far, in page order.
    const std::vector<MonthRecord>& records() const { return m_records; }
    // Every page of the month at once; throws as more does.
    std::vector<report::Page> all();

private:
    std::unique_ptr<data::DataSet> openMonth(bool firstPage) const;
    void readMonth();
    // Whether the month's row at the cursor makes the next page; skipToPage moves to one.
    bool atPage() const;
    void skipToPage();

    const report::PageDesign& m_report;
    PayMonth m_month;
    QString m_connection;
    // The month's rows as its one statement read them, the cursor at the next page's.
    std::unique_ptr<data::DataSet> m_monthRows;
    qint64 m_prior = -1;   // the pay record of the row before the cursor
    int m_early = 0;       // pages made before the month was read (page 1)
    std::vector<MonthRecord> m_records;
    int m_expected = -1;
    std::optional<MonthCheck> m_check;
};

} // namespace payslip
