#pragma once
// 開立新月份: the month's pay records made in one step (data/payroll/monthrun.h). The new month
// and its source, the marking of fixed items (kept in the database for every desk), the list
// with a tick a row and the totals of what will be made; 建立 makes the ticked rows, 復原本次開立
// takes back the last run made here. Every refusal is said in the error box; nothing is made
// by half.
#include "controls/button.h"
#include "controls/form.h"
#include "controls/label.h"
#include "data/payroll/monthrun.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTableWidget>
#include <functional>

namespace screens {

class MonthRunWindow : public controls::Form {
    Q_OBJECT
public:
    MonthRunWindow();

    // Opens the database the connection string names, proposes the month after the latest
    // record's, lists it and shows the window.
    void showFor(const QString& connectionString);

    // After 建立: the rowid and the employee number of the first record made.
    std::function<void(qint64 key, const QString& number)> onMade;
    // After 復原本次開立.
    std::function<void()> onUndone;

    QLineEdit* MonthEdit = nullptr;
    QLineEdit* FromEdit = nullptr;
    QLineEdit* FirstSerialEdit = nullptr;
    controls::Button* ListButton = nullptr;
    std::array<QCheckBox*, data::kPayItemCount> Fixed{};
    QTableWidget* List = nullptr;
    controls::Label* Totals = nullptr;
    controls::Label* Status = nullptr;
    controls::Button* MakeButton = nullptr;
    controls::Button* UndoButton = nullptr;
    controls::Button* CloseButton = nullptr;

    const data::MonthRunPlan& plan() const { return m_plan; }
    qint64 lastRun() const { return m_lastRun; }

    // The list's fixed columns before the amounts.
    static const QStringList& headers();

    void relist();
    void make();
    void undo();

private:
    void fill();
    void showTotals();
    void keepFixed();
    void ticked(QTableWidgetItem* item);
    void reserial();

    QString m_connection;
    data::MonthRunPlan m_plan;
    qint64 m_lastRun = 0;
    bool m_filling = false;
};

} // namespace screens
