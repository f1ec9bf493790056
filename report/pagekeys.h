#pragma once
// The keys every preview answers alike: Page Up/Down, Home and End move through the pages, Esc
// closes the window; and the buttons of a preview's row. One place, so the payslip's and the
// tables' previews cannot drift apart.
#include <QBoxLayout>
#include <QPushButton>
#include <QString>
#include <qnamespace.h>

namespace report {

// Handles key for preview (anything with firstPage, priorPage, nextPage, lastPage and close);
// false when the key is not one of them.
template <class Preview>
bool pagingKey(Preview& preview, int key)
{
    switch (key) {
    case Qt::Key_PageUp: preview.priorPage(); return true;
    case Qt::Key_PageDown: preview.nextPage(); return true;
    case Qt::Key_Home: preview.firstPage(); return true;
    case Qt::Key_End: preview.lastPage(); return true;
    case Qt::Key_Escape: preview.close(); return true;
    default: return false;
    }
}

// A button of a preview's row, taking the focus by Tab only so that the keys above stay the
// page's; slot runs in owner's context.
template <class Slot>
QPushButton* toolButton(QWidget* owner, QBoxLayout* row, const QString& caption, Slot slot)
{
    auto* b = new QPushButton(caption, owner);
    b->setFocusPolicy(Qt::TabFocus);
    QObject::connect(b, &QPushButton::clicked, owner, slot);
    row->addWidget(b);
    return b;
}

} // namespace report
