#include "screens/screenparts.h"

#include "controls/inputmethod.h"
#include "data/store/connection.h"

namespace screens {

namespace {

// Names the control, places it at its designed rectangle and gives it its tab order.
template <class Control>
Control* placed(controls::Form& screen, Control* control, const char* name, QRect at, int tabOrder)
{
    control->setObjectName(QLatin1String(name));
    screen.place(control, at.x(), at.y(), at.width(), at.height());
    controls::Form::setTabOrder(control, tabOrder);
    return control;
}

} // namespace

std::unique_ptr<data::DataSet> makeTable(const QString& name, const QString& table)
{
    auto dataSet = std::make_unique<data::DataSet>(name, data::DataSet::Kind::Table);
    dataSet->setConnectionString(data::kConnectionString);
    dataSet->setTableName(table);
    return dataSet;
}

void deleteControls(controls::Form& screen)
{
    qDeleteAll(screen.findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

controls::GroupBox* addGroupBox(controls::Form& screen, const QString& caption, const char* name, QRect at,
                                int tabOrder)
{
    return placed(screen, new controls::GroupBox(caption, &screen), name, at, tabOrder);
}

controls::Label* addLabel(controls::Form& screen, QWidget* parent, const QString& caption, const char* name,
                          QRect at, LabelLook look)
{
    auto* label = new controls::Label(caption, parent);
    label->setObjectName(QLatin1String(name));
    screen.place(label, at.x(), at.y(), at.width(), at.height());
    label->setAutoSize(look == LabelLook::FitsCaption);
    label->setOpaque(look == LabelLook::OpaqueBox);
    return label;
}

namespace {

template <class Box>
Box* addBox(controls::Form& screen, QWidget* parent, const char* name, QRect at, int tabOrder,
            const QString& inputMethod)
{
    auto* box = placed(screen, new Box(parent), name, at, tabOrder);
    controls::setInputMethodName(box, inputMethod);
    return box;
}

} // namespace

controls::Edit* addEdit(controls::Form& screen, QWidget* parent, const char* name, QRect at, int tabOrder,
                        const QString& inputMethod)
{
    return addBox<controls::Edit>(screen, parent, name, at, tabOrder, inputMethod);
}

controls::DBEdit* addDBEdit(controls::Form& screen, QWidget* parent, const char* name, controls::DataSource* source,
                            const char* field, QRect at, int tabOrder, const QString& inputMethod)
{
    auto* box = addBox<controls::DBEdit>(screen, parent, name, at, tabOrder, inputMethod);
    box->bind(source, QLatin1String(field));
    return box;
}

controls::Button* addButton(controls::Form& screen, QWidget* parent, const QString& caption, const char* name,
                            QRect at, int tabOrder)
{
    return placed(screen, new controls::Button(caption, parent), name, at, tabOrder);
}

} // namespace screens
