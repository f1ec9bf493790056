#include "report/Repost1_p.h"

#include "controls/messagebox.h"
#include "data/payroll/payrecord.h"
#include "data/store/connection.h"
#include "data/store/storesql.h"
#include "report/paymonth.h"
#include "report/payslipdesign.h"
#include "report/pdfname.h"
#include "report/previewwindow.h"
#include "report/tablepreview.h"

TRepost1* Repost1 = nullptr;

TRepost1::TRepost1()
    // Laid out for the page, so it does not follow the system's resolution.
    : Form(QStringLiteral("Repost1"), QRect(114, 113, 886, 622), Scaling::Fixed)
{
    buildData();
    buildReport();
}

TRepost1::~TRepost1() = default;

void TRepost1::buildData()
{
    // Not open at creation: the print request opens it.
    ADOQuery1 = std::make_unique<data::DataSet>(QStringLiteral("ADOQuery1"), data::DataSet::Kind::Query);
    ADOQuery1->setConnectionString(data::kConnectionString);
    data::declarePayslipFields(*ADOQuery1);
    addDataSet(ADOQuery1.get());
}

void TRepost1::buildReport()
{
    QuickRep1 = std::make_unique<report::Report>(QStringLiteral("QuickRep1"));
    payslip::definePayslip(*QuickRep1);
    QuickRep1->showProgress = true;
    QuickRep1->printSettings = {};
    QuickRep1->setDataSet(ADOQuery1.get());
    QRBand3 = &QuickRep1->band;
    // The payslips of every pay record of the shown payslip's month, from its preview.
    QuickRep1->previewActions.push_back(
        {QStringLiteral("整月薪資單"), [](const report::Page& page) { return payslip::payMonthOf(page.key).has_value(); },
         [this](report::PreviewWindow& w) {
             if (const report::Page* shown = w.page(w.currentPage()))
                 if (const auto month = payslip::payMonthOf(shown->key))
                     payslip::previewMonth(*QuickRep1, data::kConnectionString, *month);
         }});
    // The month's payroll register and the year's summary of the shown payslip, beside it.
    QuickRep1->previewActions.push_back(
        {QStringLiteral("薪資明細總表"), [](const report::Page& page) { return payslip::payMonthOf(page.key).has_value(); },
         [](report::PreviewWindow& w) {
             if (const report::Page* shown = w.page(w.currentPage()))
                 if (const auto month = payslip::payMonthOf(shown->key))
                     reports::previewRegister(data::kConnectionString, month->year, month->month);
         }});
    QuickRep1->previewActions.push_back(
        {QStringLiteral("年度薪資彙總"), [](const report::Page& page) { return payslip::payMonthOf(page.key).has_value(); },
         [](report::PreviewWindow& w) {
             if (const report::Page* shown = w.page(w.currentPage()))
                 if (const auto month = payslip::payMonthOf(shown->key))
                     reports::previewYear(data::kConnectionString, month->year);
         }});
}

void printPayslip(TRepost1& form, const PayslipRecord& record)
{
    data::DataSet& query = *form.ADOQuery1;
    query.close();
    // Replaced before every opening; every value is bound as text, never pasted into the SQL.
    // An empty rowid text matches no row.
    auto rowText = [](qint64 row) { return row > 0 ? QString::number(row) : QString(QLatin1String("")); };
    query.setSql(data::storesql::payslip());
    query.setParameter(QStringLiteral("usersn"), record.serial);
    query.setParameter(QStringLiteral("payrow"), rowText(record.payRow));
    query.open();

    // A number several employees hold joins the record once for each; the first prints.
    QString notice;
    if (query.presentedCount() > 1) {
        payslip::MonthCheck::Shared shared;
        bool shownElsewhere = false;
        QString shownName;
        for (query.first(); !query.eof(); query.next()) {
            const QString name = query.fieldByName(QStringLiteral("u_name"))->asString();
            shared.names << name;
            if (query.fieldByName(QStringLiteral("u_sn"))->value().toLongLong() == record.employeeRow && shared.names.size() > 1) {
                shownElsewhere = true;
                shownName = name;
            }
        }
        query.first();
        shared.number = query.fieldByName(QStringLiteral("m_number"))->asString();
        notice = payslip::sharedNumbersNote({shared});
        if (shownElsewhere)
            notice += QStringLiteral("，不是畫面上的「%1」").arg(shownName);
    }
    form.QuickRep1->notice = notice;

    // The file name says whose payslip of which month it is.
    QDate month;
    QString number;
    if (!query.isEmpty()) {
        month = query.fieldByName(QStringLiteral("m_date"))->value().toDateTime().date();
        number = query.fieldByName(QStringLiteral("m_number"))->asString();
    }
    form.QuickRep1->pdfName = report::payslipPdfName(month, number);
    form.QuickRep1->PreviewAndWait();
}

namespace payslip {

void previewMonth(report::Report& report, const QString& connectionString, PayMonth month)
{
    auto source = std::make_unique<MonthPayslips>(report, connectionString, month);
    report::PreviewWindow* window = report.previewPages(
        std::move(source), QStringLiteral("預覽列印 - %1薪資明細表").arg(month.caption()), payslipFileName(month));
    if (!window) {
        // Records whose employee is missing are the month's too: they are why nothing shows.
        MonthPayslips checked(report, connectionString, month);
        const QStringList notes = monthNotes(month, checked.check(), 20);
        controls::showErrorBox(notes.isEmpty() ? QStringLiteral("%1沒有薪資紀錄").arg(month.caption()) : notes.front());
    }
}

} // namespace payslip
