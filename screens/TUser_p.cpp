#include "screens/TUser_p.h"

#include "controls/entermoveson.h"
#include "controls/inputmethod.h"
#include "controls/recordnav.h"
#include "data/payroll/captions.h"
#include "data/payroll/payrecord.h"
#include "screens/recordquestions.h"
#include "screens/screenparts.h"
#include "screens/TAcc_p.h"

#include <QCloseEvent>

using screens::addButton;

TTUser* TUser = nullptr;

namespace {
const QColor kSkyBlue(166, 202, 240);
}

TTUser::TTUser()
    : Form(QStringLiteral("TUser"), QRect(234, 163, 458, 392))
{
    buildData();
    buildRecordBox();
    buildFunctionPanel();
    applyTabOrder();
    chainEnterKeys();
    setMenuSkin(true);
    openAtCreation(*ADOTable1);
}

TTUser::~TTUser()
{
    screens::deleteControls(*this);
}

void TTUser::buildData()
{
    ADOTable1 = screens::makeTable(QStringLiteral("ADOTable1"), QStringLiteral("t_user"));
    data::declareUserColumns(*ADOTable1);

    // The grid heads its columns by their titles (data/payroll/captions.h); u_add2 and u_add3
    // have none as designed, so their messages name the column itself.
    struct Display { const char* column; bool titled; int width; bool visible; };
    static const Display kDisplay[] = {
        {"u_sn", false, 0, false},
        {"u_name", true, 9, true},
        {"u_number", true, 9, true},
        {"u_title", true, 17, true},
        {"u_lv", true, 7, true},
        {"u_class", true, 7, true},
        {"u_indate", true, 13, true},
        {"u_add1", true, 0, false},
        {"u_add2", false, 0, false},
        {"u_add3", false, 0, false},
    };
    for (const Display& d : kDisplay) {
        const QString column = QString::fromLatin1(d.column);
        data::FieldDisplay& display = ADOTable1->fieldByName(column)->display();
        display.label = d.titled ? data::columnTitle(QStringLiteral("t_user"), column) : QString();
        display.width = d.width;
        display.alignment = Qt::AlignRight;
        display.visible = d.visible;
    }
    ADOTable1->setSaveWording(QStringLiteral("按「存  檔」或換到別筆資料"));
    screens::askAboutPayRecords(*ADOTable1);
    ADOTable1->onStoreAgain = screens::askStoreEmployeeAgain;
    addDataSet(ADOTable1.get());
    DataSource1 = std::make_unique<controls::DataSource>(ADOTable1.get());
}

void TTUser::buildRecordBox()
{
    GroupBox1 = screens::addGroupBox(*this, QStringLiteral("員工基本資料"), "GroupBox1", {2, 2, 441, 153}, 6);
    GroupBox1->setColor(kSkyBlue);

    struct Box {
        // The caption is the column's (data/payroll/captions.h), so the record of changes names it alike.
        controls::Label** label; const char* labelName; QPoint labelAt;
        controls::DBEdit** edit; const char* editName; const char* field; QPoint editAt; int tabOrder;
    };
    const Box boxes[] = {
        {&Label1, "Label1", {16, 32}, &DBEdit1, "DBEdit1", "u_name", {72, 24}, 0},
        {&Label2, "Label2", {224, 32}, &DBEdit2, "DBEdit2", "u_number", {280, 24}, 1},
        {&Label3, "Label3", {16, 56}, &DBEdit3, "DBEdit3", "u_title", {72, 48}, 2},
        {&Label4, "Label4", {224, 56}, &DBEdit4, "DBEdit4", "u_lv", {280, 50}, 3},
        {&Label5, "Label5", {16, 80}, &DBEdit5, "DBEdit5", "u_class", {72, 72}, 4},
        {&Label7, "Label7", {224, 80}, &DBEdit7, "DBEdit7", "u_add1", {280, 72}, 5},
        {&Label8, "Label8", {16, 102}, &DBEdit8, "DBEdit8", "u_add2", {72, 96}, 6},
        {&Label6, "Label6", {224, 104}, &DBEdit6, "DBEdit6", "u_add3", {280, 96}, 7},
        {&Label9, "Label9", {16, 124}, &DBEdit9, "DBEdit9", "u_indate", {72, 120}, 8},
    };
    for (const Box& b : boxes) {
        *b.edit = screens::addDBEdit(*this, GroupBox1, b.editName, DataSource1.get(), b.field,
                                     {b.editAt, QSize(134, 21)}, b.tabOrder, controls::kCangjie);
        *b.label = screens::addLabel(*this, GroupBox1, data::columnCaption(QStringLiteral("t_user"), QString::fromLatin1(b.field)), b.labelName,
                                     {b.labelAt, QSize(48, 13)}, screens::LabelLook::OpaqueBox);
        (*b.label)->setBuddy(*b.edit);
    }
    Edit1 = screens::addEdit(*this, GroupBox1, "Edit1", {280, 118, 134, 21}, 9, controls::kCangjie);
    Button7 = addButton(*this, GroupBox1, QStringLiteral("搜索編號"), "Button7", {214, 122, 63, 17}, 10,
                        &TTUser::Button7Click);
}

void TTUser::buildFunctionPanel()
{
    GroupBox2 = screens::addGroupBox(*this, QStringLiteral("功能表"), "GroupBox2", {2, 158, 441, 81}, 7);
    GroupBox2->setColor(kSkyBlue);

    // The buttons belong to the window and are drawn over the box.
    Button1 = addButton(*this, this, QStringLiteral("第一頁"), "Button1", {20, 174, 75, 25}, 0, &TTUser::Button1Click);
    Button2 = addButton(*this, this, QStringLiteral("上一頁"), "Button2", {102, 174, 75, 25}, 1, &TTUser::Button2Click);
    Button3 = addButton(*this, this, QStringLiteral("下一頁"), "Button3", {182, 174, 75, 25}, 2, &TTUser::Button3Click);
    Button4 = addButton(*this, this, QStringLiteral("最後頁"), "Button4", {264, 174, 75, 25}, 3, &TTUser::Button4Click);
    Button5 = addButton(*this, this, QStringLiteral("新  增"), "Button5", {20, 204, 75, 25}, 4, &TTUser::Button5Click);
    Button6 = addButton(*this, this, QStringLiteral("刪  除"), "Button6", {102, 204, 75, 25}, 5, &TTUser::Button6Click);
    Button11 = addButton(*this, this, QStringLiteral("存  檔"), "Button11", {182, 204, 75, 25}, 11, &TTUser::Button11Click);
    Button10 = addButton(*this, this, QStringLiteral("回薪資表"), "Button10", {264, 204, 75, 25}, 10, &TTUser::Button10Click);
    Button9 = addButton(*this, this, QStringLiteral("回主畫面"), "Button9", {344, 204, 75, 25}, 9, &TTUser::Button9Click);

    // Beside the first row of buttons, where the design has room; no Tab stop, so the designed
    // order is kept (Ctrl+H reaches it from the keyboard).
    ChangesButton = addButton(*this, this, QStringLiteral("異動紀錄"), "ChangesButton", {344, 174, 75, 25}, 12, &TTUser::showChanges);
    ChangesButton->setFocusPolicy(Qt::NoFocus);
    screens::addChangesShortcut(*this, [this] { showChanges(); });

    DBGrid1 = new controls::DBGrid(this);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    place(DBGrid1, 2, 242, 441, 120);
    setTabOrder(DBGrid1, 8);
    DBGrid1->setDataSource(DataSource1.get());
}

void TTUser::Button1Click() { ADOTable1->first(); }

void TTUser::Button2Click() { controls::previousRecord(*ADOTable1); }

void TTUser::Button3Click() { controls::nextRecord(*ADOTable1); }

void TTUser::Button4Click() { ADOTable1->last(); }

void TTUser::Button5Click() { ADOTable1->append(); }

void TTUser::Button6Click() { ADOTable1->remove(); }

void TTUser::Button11Click() { ADOTable1->post(); }

void TTUser::showChanges()
{
    if (!Changes)
        Changes = std::make_unique<screens::ChangesWindow>();
    Changes->showFor(*ADOTable1);
}

void TTUser::Button7Click()
{
    controls::searchKey(*ADOTable1, QStringLiteral("u_number"), Edit1->text());
}

void TTUser::chainEnterKeys()
{
    // The record fields end with the date; the search box is a chain of its own.
    controls::chainEnter(*this, {
        {DBEdit1, DBEdit2}, {DBEdit2, DBEdit3}, {DBEdit3, DBEdit4}, {DBEdit4, DBEdit5},
        {DBEdit5, DBEdit7}, {DBEdit7, DBEdit8}, {DBEdit8, DBEdit6}, {DBEdit6, DBEdit9},
        {Edit1, Button7},
    });
}

void TTUser::Button9Click()
{
    mainForm()->showForm();
    TAcc->hideForm();
    TUser->hideForm();
}

void TTUser::Button10Click()
{
    TAcc->showForm();
    mainForm()->hideForm();
    TUser->hideForm();
}

void TTUser::closeEvent(QCloseEvent* e)
{
    e->ignore();
    Button9Click();
}
