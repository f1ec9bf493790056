#include "screens/TAcc_p.h"

#include "controls/entermoveson.h"
#include "controls/inputmethod.h"
#include "controls/messagebox.h"
#include "controls/recordnav.h"
#include "data/payroll/captions.h"
#include "data/payroll/payrecord.h"
#include "data/store/connection.h"
#include "data/values/errors.h"
#include "report/Repost1_p.h"
#include "screens/recordquestions.h"
#include "screens/screenparts.h"
#include "screens/TUser_p.h"

#include <QCloseEvent>
#include <QShortcut>

#include <span>

using screens::addButton;
using screens::addDBEdit;
using screens::addEdit;
using screens::addGroupBox;
using screens::addLabel;

TTAcc* TAcc = nullptr;

namespace {

constexpr auto kFits = screens::LabelLook::FitsCaption;

// The caption of a pay record's column (data/payroll/captions.h), so the record of changes names
// it alike.
QString moneyCaption(const char* column) { return data::columnCaption(QStringLiteral("m_money"), QString::fromLatin1(column)); }
// An employee's column as this screen's narrow employee box names it.
QString userCaption(const char* column)
{
    return QString::fromUtf8(data::captionOf(QStringLiteral("t_user"), QString::fromLatin1(column))->onPayroll);
}

// A row of the payable or the deduction box: its label (the approved column's caption), the
// approved amount, the actual one.
struct AmountRow {
    controls::Label** label; const char* labelName; QRect labelAt; int editTop; int tab;
    controls::DBEdit** approved; const char* approvedName; const char* approvedField;
    controls::DBEdit** actual; const char* actualName; const char* actualField;
};

void addAmountRows(controls::Form& screen, QWidget* box, controls::DataSource* source, int approvedLeft,
                   std::span<const AmountRow> rows)
{
    for (const AmountRow& r : rows) {
        *r.label = addLabel(screen, box, moneyCaption(r.approvedField), r.labelName, r.labelAt, kFits);
        *r.approved = addDBEdit(screen, box, r.approvedName, source, r.approvedField,
                                {approvedLeft, r.editTop, 90, 21}, r.tab, controls::kNewCangjie);
        *r.actual = addDBEdit(screen, box, r.actualName, source, r.actualField, {156, r.editTop, 90, 21}, r.tab + 1,
                              controls::kNewCangjie);
    }
}

} // namespace

TTAcc::TTAcc()
    : Form(QStringLiteral("TAcc"), QRect(200, 112, 538, 504))
{
    buildData();
    buildEmployeePanel();
    buildPayablePanel();
    buildDeductionPanel();
    buildTotalsPanel();
    buildFunctionPanel();
    applyTabOrder();
    chainEnterKeys();
    setMenuSkin(true);
    // The detail opens first and presents every pay record until its master opens.
    openAtCreation(*ADOTable1);
    openAtCreation(*ADOTable2);
}

TTAcc::~TTAcc()
{
    screens::deleteControls(*this);
}

void TTAcc::buildData()
{
    ADOTable2 = screens::makeTable(QStringLiteral("ADOTable2"), QStringLiteral("t_user"));
    ADOTable2->setIndexFieldNames(QStringLiteral("u_number"));
    data::declareUserColumns(*ADOTable2);

    ADOTable1 = screens::makeTable(QStringLiteral("ADOTable1"), QStringLiteral("m_money"));
    ADOTable1->setIndexFieldNames(QStringLiteral("m_number"));
    ADOTable1->setMaster(ADOTable2.get(), QStringLiteral("u_number"), QStringLiteral("m_number"));
    data::declareColumns(*ADOTable1, {"m_date", "m_number"});
    data::declareAmountColumns(*ADOTable1);
    data::declareColumns(*ADOTable1, {"m_note", "m_day", "m_offday", "m_freeday"});
    for (const char* total : {"m_in", "m_um", "m_km", "m_i10", "m_u10", "m_di8", "m_du8"})
        ADOTable1->addCalculatedField(QString::fromLatin1(total));
    data::declareColumn(*ADOTable1, "m_sn");
    data::installPayTotals(*ADOTable1);
    ADOTable1->onNewRecord = [this](data::DataSet& ds) { ADOTable1NewRecord(ds); };
    ADOTable1->beforePost = [this](data::DataSet& ds) { ADOTable1BeforePost(ds); };
    ADOTable1->onStoreAgain = screens::askStorePayRecordAgain;
    ADOTable1->setSaveWording(QStringLiteral("按「存檔」或換到別筆薪資資料"));
    // The employee panel has no save button: its row is saved when the panel moves.
    ADOTable2->setSaveWording(QStringLiteral("換到別位員工"));
    screens::askAboutPayRecords(*ADOTable2);
    ADOTable2->onStoreAgain = screens::askStoreEmployeeAgain;

    addDataSet(ADOTable1.get());
    addDataSet(ADOTable2.get());
    DataSource1 = std::make_unique<controls::DataSource>(ADOTable1.get());
    DataSource2 = std::make_unique<controls::DataSource>(ADOTable2.get());
}

// ---- the five group boxes ----

void TTAcc::buildEmployeePanel()
{
    GroupBox1 = addGroupBox(*this, QStringLiteral("員工資料"), "GroupBox1", {2, 2, 263, 185}, 0);
    auto* g = GroupBox1;
    auto* ds1 = DataSource1.get();
    auto* ds2 = DataSource2.get();
    const QString& newCangjie = controls::kNewCangjie;
    const QString& cangjie = controls::kCangjie;

    Label4 = addLabel(*this, g, userCaption("u_name"), "Label4", {7, 18, 24, 13}, kFits);
    DBEdit37 = addDBEdit(*this, g, "DBEdit37", ds2, "u_name", {37, 14, 96, 21}, 3, newCangjie);
    Label2 = addLabel(*this, g, userCaption("u_number"), "Label2", {138, 18, 24, 13}, kFits);
    DBEdit2 = addDBEdit(*this, g, "DBEdit2", ds2, "u_number", {167, 14, 88, 21}, 7, newCangjie);
    Label6 = addLabel(*this, g, userCaption("u_title"), "Label6", {7, 40, 24, 13}, kFits);
    DBEdit38 = addDBEdit(*this, g, "DBEdit38", ds2, "u_title", {37, 36, 218, 21}, 2, newCangjie);
    Label8 = addLabel(*this, g, userCaption("u_lv"), "Label8", {7, 62, 24, 13}, kFits);
    DBEdit42 = addDBEdit(*this, g, "DBEdit42", ds2, "u_lv", {37, 58, 96, 21}, 1, newCangjie);
    Label10 = addLabel(*this, g, userCaption("u_class"), "Label10", {138, 62, 24, 13}, kFits);
    DBEdit43 = addDBEdit(*this, g, "DBEdit43", ds2, "u_class", {166, 58, 89, 21}, 0, newCangjie);
    // The day counts belong to the pay record although they stand with the employee.
    Label45 = addLabel(*this, g, moneyCaption("m_day"), "Label45", {7, 85, 24, 13}, kFits);
    DBEdit45 = addDBEdit(*this, g, "DBEdit45", ds1, "m_day", {37, 80, 51, 21}, 6, newCangjie);
    Label46 = addLabel(*this, g, moneyCaption("m_offday"), "Label46", {91, 85, 24, 13}, kFits);
    DBEdit46 = addDBEdit(*this, g, "DBEdit46", ds1, "m_offday", {120, 80, 51, 21}, 5, newCangjie);
    Label47 = addLabel(*this, g, moneyCaption("m_freeday"), "Label47", {177, 85, 24, 13}, kFits);
    DBEdit47 = addDBEdit(*this, g, "DBEdit47", ds1, "m_freeday", {204, 80, 51, 21}, 4, newCangjie);
    Label17 = addLabel(*this, g, userCaption("u_add1"), "Label17", {12, 108, 18, 13}, kFits);
    DBEdit48 = addDBEdit(*this, g, "DBEdit48", ds2, "u_add1", {37, 102, 51, 21}, 8, cangjie);
    Label18 = addLabel(*this, g, userCaption("u_add2"), "Label18", {90, 108, 18, 13}, kFits);
    DBEdit49 = addDBEdit(*this, g, "DBEdit49", ds2, "u_add2", {120, 102, 51, 21}, 9, cangjie);
    Label20 = addLabel(*this, g, userCaption("u_add3"), "Label20", {180, 108, 18, 13}, kFits);
    DBEdit50 = addDBEdit(*this, g, "DBEdit50", ds2, "u_add3", {204, 102, 50, 21}, 10, cangjie);
    // Focus targets without an accelerator: a click on the label moves nothing.
    Label17->setBuddy(DBEdit48);
    Label18->setBuddy(DBEdit49);
    Label20->setBuddy(DBEdit50);

    Button7 = addButton(*this, g, QStringLiteral("<<"), "Button7", {6, 126, 60, 25}, 11, &TTAcc::Button7Click);
    Button9 = addButton(*this, g, QStringLiteral("<"), "Button9", {70, 126, 60, 25}, 12, &TTAcc::Button9Click);
    Button10 = addButton(*this, g, QStringLiteral(">"), "Button10", {132, 126, 60, 25}, 13, &TTAcc::Button10Click);
    Button12 = addButton(*this, g, QStringLiteral(">>"), "Button12", {194, 126, 60, 25}, 14, &TTAcc::Button12Click);
    Button8 = addButton(*this, g, QStringLiteral("找尋"), "Button8", {6, 156, 75, 21}, 15, &TTAcc::Button8Click);
    Label1 = addLabel(*this, g, QStringLiteral("編號"), "Label1", {94, 160, 24, 13}, kFits);
    Edit1 = addEdit(*this, g, "Edit1", {130, 156, 123, 21}, 16, cangjie);
}

void TTAcc::buildPayablePanel()
{
    GroupBox2 = addGroupBox(*this, QStringLiteral("應支金額"), "GroupBox2", {2, 190, 263, 221}, 1);
    const AmountRow rows[] = {
        {&Label3, "Label3", {8, 16, 48, 13}, 14, 0, &DBEdit3, "DBEdit3", "m_i1", &DBEdit4, "DBEdit4", "m_u1"},
        {&Label5, "Label5", {8, 35, 48, 13}, 34, 2, &DBEdit5, "DBEdit5", "m_i2", &DBEdit6, "DBEdit6", "m_u2"},
        {&Label7, "Label7", {8, 55, 48, 13}, 54, 4, &DBEdit7, "DBEdit7", "m_i3", &DBEdit8, "DBEdit8", "m_u3"},
        {&Label9, "Label9", {8, 75, 48, 13}, 74, 6, &DBEdit9, "DBEdit9", "m_i4", &DBEdit10, "DBEdit10", "m_u4"},
        {&Label11, "Label11", {8, 95, 48, 13}, 94, 8, &DBEdit11, "DBEdit11", "m_i5", &DBEdit12, "DBEdit12", "m_u5"},
        {&Label13, "Label13", {8, 115, 48, 13}, 114, 10, &DBEdit13, "DBEdit13", "m_i6", &DBEdit14, "DBEdit14", "m_u6"},
        {&Label15, "Label15", {8, 135, 48, 13}, 134, 12, &DBEdit15, "DBEdit15", "m_i7", &DBEdit17, "DBEdit17", "m_u7"},
        {&Label16, "Label16", {8, 155, 48, 13}, 154, 14, &DBEdit16, "DBEdit16", "m_i8", &DBEdit18, "DBEdit18", "m_u8"},
        {&Label19, "Label19", {8, 175, 48, 13}, 174, 16, &DBEdit19, "DBEdit19", "m_i9", &DBEdit20, "DBEdit20", "m_u9"},
        {&Label40, "Label40", {8, 195, 48, 13}, 194, 18, &DBEdit40, "DBEdit40", "m_i10", &DBEdit41, "DBEdit41", "m_u10"},
    };
    addAmountRows(*this, GroupBox2, DataSource1.get(), 63, rows);
}

void TTAcc::buildDeductionPanel()
{
    GroupBox3 = addGroupBox(*this, QStringLiteral("應扣金額"), "GroupBox3", {270, 2, 255, 205}, 2);
    // The totals row stands above the note but comes after it in the tab order.
    const AmountRow rows[] = {
        {&Label23, "Label23", {10, 18, 42, 13}, 14, 0, &DBEdit23, "DBEdit23", "m_di1", &DBEdit24, "DBEdit24", "m_du1"},
        {&Label25, "Label25", {10, 38, 42, 13}, 34, 2, &DBEdit25, "DBEdit25", "m_di2", &DBEdit26, "DBEdit26", "m_du2"},
        {&Label27, "Label27", {10, 58, 42, 13}, 54, 4, &DBEdit27, "DBEdit27", "m_di3", &DBEdit28, "DBEdit28", "m_du3"},
        {&Label29, "Label29", {10, 78, 42, 13}, 74, 6, &DBEdit29, "DBEdit29", "m_di4", &DBEdit30, "DBEdit30", "m_du4"},
        {&Label31, "Label31", {10, 98, 42, 13}, 94, 8, &DBEdit31, "DBEdit31", "m_di5", &DBEdit32, "DBEdit32", "m_du5"},
        {&Label33, "Label33", {10, 118, 42, 13}, 114, 10, &DBEdit33, "DBEdit33", "m_di6", &DBEdit34, "DBEdit34", "m_du6"},
        {&Label35, "Label35", {10, 138, 42, 13}, 134, 12, &DBEdit35, "DBEdit35", "m_di7", &DBEdit36, "DBEdit36", "m_du7"},
        {&Label28, "Label28", {8, 160, 48, 13}, 156, 15, &DBEdit1, "DBEdit1", "m_di8", &DBEdit54, "DBEdit54", "m_du8"},
    };
    addAmountRows(*this, GroupBox3, DataSource1.get(), 64, rows);
    Label44 = addLabel(*this, GroupBox3, moneyCaption("m_note"), "Label44", {11, 182, 42, 13}, kFits);
    DBEdit44 = addDBEdit(*this, GroupBox3, "DBEdit44", DataSource1.get(), "m_note", {64, 178, 183, 21}, 14,
                         controls::kNewCangjie);
    Label44->setBuddy(DBEdit44);
}

void TTAcc::buildTotalsPanel()
{
    GroupBox4 = addGroupBox(*this, QStringLiteral("總計"), "GroupBox4", {2, 414, 263, 57}, 3);
    Label21 = addLabel(*this, GroupBox4, moneyCaption("m_in"), "Label21", {30, 14, 48, 13}, kFits);
    DBEdit21 = addDBEdit(*this, GroupBox4, "DBEdit21", DataSource1.get(), "m_in", {8, 30, 80, 21}, 0, controls::kNewCangjie);
    Label22 = addLabel(*this, GroupBox4, moneyCaption("m_um"), "Label22", {110, 14, 48, 13}, kFits);
    DBEdit22 = addDBEdit(*this, GroupBox4, "DBEdit22", DataSource1.get(), "m_um", {92, 30, 80, 21}, 1, controls::kNewCangjie);
    Label39 = addLabel(*this, GroupBox4, moneyCaption("m_km"), "Label39", {196, 14, 48, 13}, kFits);
    DBEdit39 = addDBEdit(*this, GroupBox4, "DBEdit39", DataSource1.get(), "m_km", {176, 30, 80, 21}, 2, controls::kNewCangjie);
}

void TTAcc::buildFunctionPanel()
{
    GroupBox5 = addGroupBox(*this, QStringLiteral("功能表"), "GroupBox5", {270, 212, 255, 259}, 4);
    auto* g = GroupBox5;
    const QString& cangjie = controls::kCangjie;

    Label12 = addLabel(*this, g, moneyCaption("m_number"), "Label12", {6, 20, 48, 13}, kFits);
    DBEdit51 = addDBEdit(*this, g, "DBEdit51", DataSource1.get(), "m_number", {61, 14, 184, 21}, 0, cangjie);
    Label14 = addLabel(*this, g, moneyCaption("m_date"), "Label14", {6, 42, 48, 13}, kFits);
    DBEdit53 = addDBEdit(*this, g, "DBEdit53", DataSource1.get(), "m_date", {61, 38, 184, 21}, 1, cangjie);
    Label24 = addLabel(*this, g, moneyCaption("m_sn"), "Label24", {6, 66, 48, 13}, kFits);
    DBEdit52 = addDBEdit(*this, g, "DBEdit52", DataSource1.get(), "m_sn", {61, 62, 184, 21}, 2, cangjie);

    Button2 = addButton(*this, g, QStringLiteral("<<"), "Button2", {6, 86, 60, 25}, 3, &TTAcc::Button2Click);
    Button3 = addButton(*this, g, QStringLiteral("<"), "Button3", {68, 86, 60, 25}, 4, &TTAcc::Button3Click);
    Button4 = addButton(*this, g, QStringLiteral(">"), "Button4", {130, 86, 60, 25}, 5, &TTAcc::Button4Click);
    Button5 = addButton(*this, g, QStringLiteral(">>"), "Button5", {192, 86, 60, 25}, 6, &TTAcc::Button5Click);
    // "回主頁" comes right after "新增" in the tab order, before "刪除" and "存檔".
    Button6 = addButton(*this, g, QStringLiteral("新增"), "Button6", {6, 116, 60, 25}, 7, &TTAcc::Button6Click);
    Button11 = addButton(*this, g, QStringLiteral("刪除"), "Button11", {68, 116, 60, 25}, 9, &TTAcc::Button11Click);
    Button13 = addButton(*this, g, QStringLiteral("存檔"), "Button13", {130, 116, 60, 25}, 10, &TTAcc::Button13Click);
    Button1 = addButton(*this, g, QStringLiteral("回主頁"), "Button1", {192, 116, 60, 25}, 8, &TTAcc::Button1Click);
    Button14 = addButton(*this, g, QStringLiteral("找尋"), "Button14", {6, 144, 60, 25}, 11, &TTAcc::Button14Click);
    Label26 = addLabel(*this, g, QStringLiteral("薪資編號"), "Label26", {72, 150, 48, 13}, kFits);
    Edit2 = addEdit(*this, g, "Edit2", {128, 146, 121, 21}, 12, cangjie);
    Button15 = addButton(*this, g, QStringLiteral("列印"), "Button15", {6, 172, 61, 25}, 13, &TTAcc::Button15Click);
    // Beside 列印, where the box has room; no Tab stop, so the designed order is kept (Ctrl+H
    // reaches it from the keyboard).
    ChangesButton = addButton(*this, g, QStringLiteral("異動紀錄"), "ChangesButton", {70, 172, 75, 25}, 14, &TTAcc::showChanges);
    ChangesButton->setFocusPolicy(Qt::NoFocus);
    screens::addChangesShortcut(*this, [this] { showChanges(); });
    // The rest of the row beside 異動紀錄; no Tab stop either (Ctrl+M reaches it).
    MonthRunButton = addButton(*this, g, QStringLiteral("開立新月份…"), "MonthRunButton", {148, 172, 101, 25}, 15, &TTAcc::showMonthRun);
    MonthRunButton->setFocusPolicy(Qt::NoFocus);
    auto* monthKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_M), this);
    monthKey->setContext(Qt::WindowShortcut);
    connect(monthKey, &QShortcut::activated, this, &TTAcc::showMonthRun);
}

void TTAcc::chainEnterKeys()
{
    // Each amount names the box after it: approved, actual, the next row's approved; m_u9 and
    // the note end their chains. The calculated deduction totals carry the handlers of the row
    // above them, and their focus goes on to their own tab successors.
    controls::chainEnter(*this, {
        {DBEdit3, DBEdit4}, {DBEdit4, DBEdit5}, {DBEdit5, DBEdit6}, {DBEdit6, DBEdit7},
        {DBEdit7, DBEdit8}, {DBEdit8, DBEdit9}, {DBEdit9, DBEdit10}, {DBEdit10, DBEdit11},
        {DBEdit11, DBEdit12}, {DBEdit12, DBEdit13}, {DBEdit13, DBEdit14}, {DBEdit14, DBEdit15},
        {DBEdit15, DBEdit17}, {DBEdit17, DBEdit16}, {DBEdit16, DBEdit18}, {DBEdit18, DBEdit19},
        {DBEdit19, DBEdit20},
        {DBEdit23, DBEdit24}, {DBEdit24, DBEdit25}, {DBEdit25, DBEdit26}, {DBEdit26, DBEdit27},
        {DBEdit27, DBEdit28}, {DBEdit28, DBEdit29}, {DBEdit29, DBEdit30}, {DBEdit30, DBEdit31},
        {DBEdit31, DBEdit32}, {DBEdit32, DBEdit33}, {DBEdit33, DBEdit34}, {DBEdit34, DBEdit35},
        {DBEdit35, DBEdit36}, {DBEdit36, DBEdit44},
    }, {
        {DBEdit1, DBEdit35}, {DBEdit54, DBEdit36},
    });
}

// ---- employee panel ----

void TTAcc::Button7Click() { ADOTable2->first(); }

void TTAcc::Button9Click() { controls::previousRecord(*ADOTable2); }

void TTAcc::Button10Click() { controls::nextRecord(*ADOTable2); }

void TTAcc::Button12Click() { ADOTable2->last(); }

void TTAcc::Button8Click()
{
    controls::searchKey(*ADOTable2, QStringLiteral("u_number"), Edit1->text());
}

// ---- pay records ----

void TTAcc::Button2Click() { ADOTable1->first(); }

void TTAcc::Button3Click() { controls::previousRecord(*ADOTable1); }

void TTAcc::Button4Click() { controls::nextRecord(*ADOTable1); }

void TTAcc::Button5Click() { ADOTable1->last(); }

void TTAcc::Button6Click() { ADOTable1->insert(); }

void TTAcc::Button11Click() { ADOTable1->remove(); }

// Edit first, so an employee without pay records gets one holding only the number.
void TTAcc::Button13Click()
{
    ADOTable1->edit();
    ADOTable1->post();
}

// Among the shown employee's pay records only: the employee panel never moves for it.
void TTAcc::showChanges()
{
    if (!Changes)
        Changes = std::make_unique<screens::ChangesWindow>();
    Changes->showFor(ADOTable1->currentRowId() != 0 ? *ADOTable1 : *ADOTable2);
}

void TTAcc::showMonthRun()
{
    try {
        ADOTable1->settle();
    } catch (const data::DataError& e) {
        if (!e.message().isEmpty())
            controls::showErrorBox(e.message());
        return;
    }
    if (!MonthRun) {
        MonthRun = std::make_unique<screens::MonthRunWindow>();
        MonthRun->onMade = [this](qint64 key, const QString& number) { showMadeRecord(key, number); };
        MonthRun->onUndone = [this] { showMadeRecord(0, QString()); };
    }
    MonthRun->showFor(ADOTable1->connectionString());
}

void TTAcc::showMadeRecord(qint64 key, const QString& number)
{
    try {
        const QString shown = ADOTable2->isActive() && !ADOTable2->isEmpty()
                                  ? ADOTable2->presentedValue(ADOTable2->currentIndex(), ADOTable2->fieldByName(QStringLiteral("u_number"))).toString()
                                  : QString();
        ADOTable1->close();
        ADOTable1->open();
        ADOTable2->keySearch(QStringLiteral("u_number"), number.isEmpty() ? shown : number);
        for (int r = 0; key != 0 && r < ADOTable1->presentedCount(); ++r) {
            ADOTable1->moveTo(r);
            if (ADOTable1->currentRowId() == key)
                break;
        }
    } catch (const data::DataError& e) {
        if (!e.message().isEmpty())
            controls::showErrorBox(e.message());
    }
}

void TTAcc::Button14Click()
{
    controls::searchKey(*ADOTable1, QStringLiteral("m_sn"), Edit2->text());
}

void TTAcc::Button15Click()
{
    // The payslip is the record on the screen: typed changes are stored first, as "存檔"
    // stores them; a refused store ends the request with its message, before any printing.
    bool typed = ADOTable1->isActive() && ADOTable1->isModified();
    for (const controls::DBEdit* box : findChildren<controls::DBEdit*>())
        typed = typed || (box->isTextModified() && box->field() && box->field()->dataSet() == ADOTable1.get());
    if (typed && ADOTable1->isEditing())
        Button13Click();
    // The rowids tell the record shown apart from others with the same serial or number.
    PayslipRecord record;
    record.serial = DBEdit52->text();
    record.payRow = ADOTable1->isActive() ? ADOTable1->currentRowId() : 0;
    record.employeeRow = ADOTable2->isActive() ? ADOTable2->currentRowId() : 0;
    printPayslip(*Repost1, record);
}

void TTAcc::Button1Click()
{
    TUser->hideForm();
    TAcc->hideForm();
    mainForm()->showForm();
}

// ---- data set hooks ----

void TTAcc::ADOTable1NewRecord(data::DataSet&)
{
    ADOTable1->fieldByName(QStringLiteral("m_number"))
        ->setAsString(ADOTable2->fieldByName(QStringLiteral("u_number"))->asString());
}

// The payslip finds its pay record by serial, so a new serial must not be one already stored.
// Only a serial that this save sets is checked: a file that already holds two stays usable.
void TTAcc::ADOTable1BeforePost(data::DataSet&)
{
    const data::Field* sn = ADOTable1->fieldByName(QStringLiteral("m_sn"));
    const QString serial = sn->value().toString();
    if (serial.isEmpty() || (ADOTable1->state() == data::DataSetState::Edit && sn->value() == sn->oldValue()))
        return;
    const auto holders = ADOTable1->storedRows(QStringLiteral("m_sn"), serial, {QStringLiteral("m_number")});
    if (holders.empty())
        return;
    const QString number = holders.front().value(0);
    QString holder = QStringLiteral("另一筆沒有員工編號的薪資資料");
    if (!number.isEmpty()) {
        const auto employees = ADOTable2->isActive()
            ? ADOTable2->storedRows(QStringLiteral("u_number"), number, {QStringLiteral("u_name")})
            : std::vector<QStringList>();
        const QString name = employees.empty() ? QString() : employees.front().value(0);
        holder = name.isEmpty() ? QStringLiteral("員工 %1 的另一筆薪資資料").arg(number)
                                : QStringLiteral("員工 %1（%2）的另一筆薪資資料").arg(number, name);
    }
    throw data::DataError(QStringLiteral("薪資編號「%1」已用於%2，不能重複，無法存檔；請改用其他薪資編號").arg(serial, holder));
}

void TTAcc::closeEvent(QCloseEvent* e)
{
    e->ignore();
    Button1Click();
}
