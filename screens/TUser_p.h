#pragma once
// The employee screen (TUser): browses, searches, adds, changes, saves and deletes the rows
// of t_user, in bound edit boxes and a grid, and switches to the main menu or the payroll screen.
#include "controls/button.h"
#include "controls/datasource.h"
#include "controls/dbedit.h"
#include "controls/dbgrid.h"
#include "controls/form.h"
#include "controls/groupbox.h"
#include "controls/label.h"
#include "data/dataset/dataset.h"
#include "screens/changeswindow.h"

#include <memory>

class TTUser : public controls::Form {
    Q_OBJECT
public:
    TTUser();
    ~TTUser() override;

    // Components, in component order.
    std::unique_ptr<data::DataSet> ADOTable1;
    std::unique_ptr<controls::DataSource> DataSource1;
    controls::GroupBox* GroupBox1 = nullptr;
    controls::Label* Label1 = nullptr;
    controls::Label* Label2 = nullptr;
    controls::Label* Label3 = nullptr;
    controls::Label* Label4 = nullptr;
    controls::Label* Label5 = nullptr;
    controls::Label* Label6 = nullptr;
    controls::Label* Label7 = nullptr;
    controls::Label* Label8 = nullptr;
    controls::Label* Label9 = nullptr;
    controls::DBEdit* DBEdit1 = nullptr;
    controls::DBEdit* DBEdit2 = nullptr;
    controls::DBEdit* DBEdit3 = nullptr;
    controls::DBEdit* DBEdit4 = nullptr;
    controls::DBEdit* DBEdit5 = nullptr;
    controls::DBEdit* DBEdit6 = nullptr;
    controls::DBEdit* DBEdit7 = nullptr;
    controls::DBEdit* DBEdit8 = nullptr;
    controls::DBEdit* DBEdit9 = nullptr;
    controls::Edit* Edit1 = nullptr;
    controls::Button* Button7 = nullptr;
    controls::GroupBox* GroupBox2 = nullptr;
    controls::Button* Button1 = nullptr;
    controls::Button* Button2 = nullptr;
    controls::Button* Button3 = nullptr;
    controls::Button* Button4 = nullptr;
    controls::Button* Button5 = nullptr;
    controls::Button* Button6 = nullptr;
    controls::Button* Button11 = nullptr;
    controls::Button* Button10 = nullptr;
    controls::Button* Button9 = nullptr;
    controls::DBGrid* DBGrid1 = nullptr;
    // Not of the design: opens the record of changes (also Ctrl+H); takes no Tab stop.
    controls::Button* ChangesButton = nullptr;
    std::unique_ptr<screens::ChangesWindow> Changes;

    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void Button9Click();
    void Button10Click();
    void Button11Click();
    // 異動紀錄 of the employee shown.
    void showChanges();

protected:
    // Closing by the frame returns to the main menu instead of leaving a hidden process.
    void closeEvent(QCloseEvent* e) override;

private:
    void buildData();
    void buildRecordBox();
    void buildFunctionPanel();
    // Enter moves on in the record boxes and the search box; needs the tab order applied.
    void chainEnterKeys();
};

extern TTUser* TUser;
