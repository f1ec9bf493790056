#pragma once
// 異動紀錄: the record of changes (data/payroll/changes.h) of the row a record screen shows, newest
// first, each changed column under the caption the screens give it. Read when opened; it
// writes nothing.
#include "controls/button.h"
#include "controls/form.h"
#include "controls/label.h"
#include "data/dataset/dataset.h"

#include <QTableWidget>

namespace screens {

class ChangesWindow : public controls::Form {
    Q_OBJECT
public:
    ChangesWindow();

    // Lists the changes of the data set's current row (an employee or a pay record) and shows
    // the window; a row not stored yet has none. A file that cannot be read is said in the
    // error box and the window stays as it was.
    void showFor(const data::DataSet& dataSet);

    controls::Label* Title = nullptr;
    QTableWidget* List = nullptr;
    controls::Button* CloseButton = nullptr;

    // The columns of the list, left to right.
    static const QStringList& headers();
};

// Ctrl+H on screen opens window for the row dataSet shows; also what the screens' button runs.
void addChangesShortcut(controls::Form& screen, const std::function<void()>& open);

} // namespace screens
