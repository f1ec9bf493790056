#pragma once
// What the record screens build alike: their table data sets, and their controls from the rows
// of their designs, each control named, placed at its designed rectangle (relative to its
// parent) and given its tab order among its parent's children. Keeps no state: the screen owns
// every data set and control made here, and applies its tab order once all are made.
#include "controls/button.h"
#include "controls/dbedit.h"
#include "controls/form.h"
#include "controls/groupbox.h"
#include "controls/label.h"
#include "data/dataset/dataset.h"

#include <QRect>

#include <memory>

namespace screens {

// A table data set on table, named name, with the application's connection string; not open.
std::unique_ptr<data::DataSet> makeTable(const QString& name, const QString& table);

// For a screen's destructor: deletes the screen's controls while the data sources they are
// bound to, members of the screen, are still alive.
void deleteControls(controls::Form& screen);

controls::GroupBox* addGroupBox(controls::Form& screen, const QString& caption, const char* name, QRect at,
                                int tabOrder);

enum class LabelLook {
    FitsCaption, // keeps its place and is sized to the caption in the font at hand
    OpaqueBox,   // keeps its designed size and fills it with its parent's colour
};
controls::Label* addLabel(controls::Form& screen, QWidget* parent, const QString& caption, const char* name,
                          QRect at, LabelLook look);

// An edit box bound to nothing (a search box), naming its input method.
controls::Edit* addEdit(controls::Form& screen, QWidget* parent, const char* name, QRect at, int tabOrder,
                        const QString& inputMethod);
// An edit box bound to field through source, naming its input method.
controls::DBEdit* addDBEdit(controls::Form& screen, QWidget* parent, const char* name, controls::DataSource* source,
                            const char* field, QRect at, int tabOrder, const QString& inputMethod);

// A push button; the second form runs the screen's click handler when it is pressed.
controls::Button* addButton(controls::Form& screen, QWidget* parent, const QString& caption, const char* name,
                            QRect at, int tabOrder);
template <class Screen>
controls::Button* addButton(Screen& screen, QWidget* parent, const QString& caption, const char* name, QRect at,
                            int tabOrder, void (Screen::*click)())
{
    controls::Button* button = addButton(screen, parent, caption, name, at, tabOrder);
    QObject::connect(button, &QAbstractButton::clicked, &screen, click);
    return button;
}

} // namespace screens
