#pragma once
// The payroll screen (TAcc): the employees of t_user and, as their detail, the pay records
// of m_money with their totals.
#include "controls/button.h"
#include "controls/datasource.h"
#include "controls/dbedit.h"
#include "controls/form.h"
#include "controls/groupbox.h"
#include "controls/label.h"
#include "data/dataset/dataset.h"
#include "screens/changeswindow.h"
#include "screens/monthrunwindow.h"

#include <memory>

class TTAcc : public controls::Form {
    Q_OBJECT
public:
    TTAcc();
    ~TTAcc() override;

    // Components. The master is declared first so that it outlives its detail; the
    // component order, which is the order of opening, is ADOTable1 then ADOTable2. The data
    // sources come after the data sets they observe, so they go first.
    std::unique_ptr<data::DataSet> ADOTable2;
    std::unique_ptr<data::DataSet> ADOTable1;
    std::unique_ptr<controls::DataSource> DataSource1;
    std::unique_ptr<controls::DataSource> DataSource2;

    // Employee panel.
    controls::GroupBox* GroupBox1 = nullptr;
    controls::Label* Label4 = nullptr;
    controls::DBEdit* DBEdit37 = nullptr;
    controls::Label* Label2 = nullptr;
    controls::DBEdit* DBEdit2 = nullptr;
    controls::Label* Label6 = nullptr;
    controls::DBEdit* DBEdit38 = nullptr;
    controls::Label* Label8 = nullptr;
    controls::DBEdit* DBEdit42 = nullptr;
    controls::Label* Label10 = nullptr;
    controls::DBEdit* DBEdit43 = nullptr;
    controls::Label* Label45 = nullptr;
    controls::DBEdit* DBEdit45 = nullptr;
    controls::Label* Label46 = nullptr;
    controls::DBEdit* DBEdit46 = nullptr;
    controls::Label* Label47 = nullptr;
    controls::DBEdit* DBEdit47 = nullptr;
    controls::Label* Label17 = nullptr;
    controls::DBEdit* DBEdit48 = nullptr;
    controls::Label* Label18 = nullptr;
    controls::DBEdit* DBEdit49 = nullptr;
    controls::Label* Label20 = nullptr;
    controls::DBEdit* DBEdit50 = nullptr;
    controls::Button* Button7 = nullptr;
    controls::Button* Button9 = nullptr;
    controls::Button* Button10 = nullptr;
    controls::Button* Button12 = nullptr;
    controls::Button* Button8 = nullptr;
    controls::Label* Label1 = nullptr;
    controls::Edit* Edit1 = nullptr;

    // Payable amounts.
    controls::GroupBox* GroupBox2 = nullptr;
    controls::Label* Label3 = nullptr;
    controls::Label* Label5 = nullptr;
    controls::Label* Label7 = nullptr;
    controls::Label* Label9 = nullptr;
    controls::Label* Label11 = nullptr;
    controls::Label* Label13 = nullptr;
    controls::Label* Label15 = nullptr;
    controls::Label* Label16 = nullptr;
    controls::Label* Label19 = nullptr;
    controls::Label* Label40 = nullptr;
    controls::DBEdit* DBEdit3 = nullptr;
    controls::DBEdit* DBEdit4 = nullptr;
    controls::DBEdit* DBEdit5 = nullptr;
    controls::DBEdit* DBEdit6 = nullptr;
    controls::DBEdit* DBEdit7 = nullptr;
    controls::DBEdit* DBEdit8 = nullptr;
    controls::DBEdit* DBEdit9 = nullptr;
    controls::DBEdit* DBEdit10 = nullptr;
    controls::DBEdit* DBEdit11 = nullptr;
    controls::DBEdit* DBEdit12 = nullptr;
    controls::DBEdit* DBEdit13 = nullptr;
    controls::DBEdit* DBEdit14 = nullptr;
    controls::DBEdit* DBEdit15 = nullptr;
    controls::DBEdit* DBEdit17 = nullptr;
    controls::DBEdit* DBEdit16 = nullptr;
    controls::DBEdit* DBEdit18 = nullptr;
    controls::DBEdit* DBEdit19 = nullptr;
    controls::DBEdit* DBEdit20 = nullptr;
    controls::DBEdit* DBEdit40 = nullptr;
    controls::DBEdit* DBEdit41 = nullptr;

    // Deductions and note.
    controls::GroupBox* GroupBox3 = nullptr;
    controls::Label* Label23 = nullptr;
    controls::Label* Label25 = nullptr;
    controls::Label* Label27 = nullptr;
    controls::Label* Label29 = nullptr;
    controls::Label* Label31 = nullptr;
    controls::Label* Label33 = nullptr;
    controls::Label* Label35 = nullptr;
    controls::Label* Label28 = nullptr;
    controls::Label* Label44 = nullptr;
    controls::DBEdit* DBEdit23 = nullptr;
    controls::DBEdit* DBEdit24 = nullptr;
    controls::DBEdit* DBEdit25 = nullptr;
    controls::DBEdit* DBEdit26 = nullptr;
    controls::DBEdit* DBEdit27 = nullptr;
    controls::DBEdit* DBEdit28 = nullptr;
    controls::DBEdit* DBEdit29 = nullptr;
    controls::DBEdit* DBEdit30 = nullptr;
    controls::DBEdit* DBEdit31 = nullptr;
    controls::DBEdit* DBEdit32 = nullptr;
    controls::DBEdit* DBEdit33 = nullptr;
    controls::DBEdit* DBEdit34 = nullptr;
    controls::DBEdit* DBEdit35 = nullptr;
    controls::DBEdit* DBEdit36 = nullptr;
    controls::DBEdit* DBEdit1 = nullptr;
    controls::DBEdit* DBEdit54 = nullptr;
    controls::DBEdit* DBEdit44 = nullptr;

    // Totals.
    controls::GroupBox* GroupBox4 = nullptr;
    controls::Label* Label21 = nullptr;
    controls::Label* Label22 = nullptr;
    controls::Label* Label39 = nullptr;
    controls::DBEdit* DBEdit21 = nullptr;
    controls::DBEdit* DBEdit22 = nullptr;
    controls::DBEdit* DBEdit39 = nullptr;

    // Function panel.
    controls::GroupBox* GroupBox5 = nullptr;
    controls::Label* Label12 = nullptr;
    controls::DBEdit* DBEdit51 = nullptr;
    controls::Label* Label14 = nullptr;
    controls::DBEdit* DBEdit53 = nullptr;
    controls::Label* Label24 = nullptr;
    controls::DBEdit* DBEdit52 = nullptr;
    controls::Button* Button2 = nullptr;
    controls::Button* Button3 = nullptr;
    controls::Button* Button4 = nullptr;
    controls::Button* Button5 = nullptr;
    controls::Button* Button6 = nullptr;
    controls::Button* Button11 = nullptr;
    controls::Button* Button13 = nullptr;
    controls::Button* Button1 = nullptr;
    controls::Button* Button14 = nullptr;
    controls::Label* Label26 = nullptr;
    controls::Edit* Edit2 = nullptr;
    controls::Button* Button15 = nullptr;
    // Not of the design: opens the record of changes (also Ctrl+H); takes no Tab stop.
    controls::Button* ChangesButton = nullptr;
    std::unique_ptr<screens::ChangesWindow> Changes;
    // Not of the design: 開立新月份… (also Ctrl+M); takes no Tab stop.
    controls::Button* MonthRunButton = nullptr;
    std::unique_ptr<screens::MonthRunWindow> MonthRun;

    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void Button8Click();
    void Button9Click();
    void Button10Click();
    void Button11Click();
    void Button12Click();
    void Button13Click();
    void Button14Click();
    void Button15Click();
    // 異動紀錄 of the pay record shown, or of the employee when no pay record is shown.
    void showChanges();
    // 開立新月份: typed changes stored first; the records made are read in and the first shown.
    void showMonthRun();
    void showMadeRecord(qint64 key, const QString& number);
    void ADOTable1NewRecord(data::DataSet& DataSet);
    void ADOTable1BeforePost(data::DataSet& DataSet);

protected:
    // Closing by the frame returns to the main menu instead of leaving a hidden process.
    void closeEvent(QCloseEvent* e) override;

private:
    void buildData();
    void buildEmployeePanel();
    void buildPayablePanel();
    void buildDeductionPanel();
    void buildTotalsPanel();
    void buildFunctionPanel();
    // Enter moves on in the amount boxes; needs the tab order applied.
    void chainEnterKeys();
};

extern TTAcc* TAcc;
