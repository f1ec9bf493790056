#include "controls/entermoveson.h"

#include "controls/dbedit.h"
#include "controls/form.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace controls {

void enterMovesOn(QChar key, Qt::KeyboardModifiers modifiers, QWidget* tabReceiver)
{
    if (key != QChar(13) || !tabReceiver)
        return;
    // Shift+Tab arrives as Backtab, as the keyboard would deliver it.
    const int tab = modifiers & Qt::ShiftModifier ? Qt::Key_Backtab : Qt::Key_Tab;
    QCoreApplication::postEvent(tabReceiver, new QKeyEvent(QEvent::KeyPress, tab, modifiers));
}

namespace {

QString nameOf(const QWidget* w)
{
    return w ? w->objectName() : QStringLiteral("a box not built");
}

[[noreturn]] void chainFault(const Form& form, const QWidget* box, const QString& what)
{
    throw std::logic_error(QStringLiteral("%1: Enter in %2 %3").arg(form.formName(), nameOf(box), what).toStdString());
}

} // namespace

void chainEnter(const Form& form, const std::vector<EnterLink>& links,
                const std::vector<SharedEnterHandler>& shared)
{
    const std::vector<QWidget*> tabStops = form.tabChain();
    const auto successor = [&](const Edit* box) -> QWidget* {
        const auto at = std::find(tabStops.begin(), tabStops.end(), box);
        if (at == tabStops.end())
            chainFault(form, box, QStringLiteral("cannot move on: the box is not a tab stop"));
        return std::next(at) == tabStops.end() ? tabStops.front() : *std::next(at);
    };
    std::vector<const Edit*> wired;
    const auto wireOnce = [&](const Edit* box) {
        if (std::find(wired.begin(), wired.end(), box) != wired.end())
            chainFault(form, box, QStringLiteral("has two handlers in the chain"));
        wired.push_back(box);
    };

    for (const EnterLink& link : links) {
        wireOnce(link.box);
        if (QWidget* reached = successor(link.box); reached != link.next)
            chainFault(form, link.box, QStringLiteral("names %1, but Tab from it reaches %2")
                                           .arg(nameOf(link.next), nameOf(reached)));
    }
    std::vector<QWidget*> sharedNext;
    for (const SharedEnterHandler& s : shared) {
        wireOnce(s.box);
        static_cast<void>(successor(s.box)); // its focus moves on along the tab order too
        const auto owner = std::find_if(links.begin(), links.end(), [&](const EnterLink& l) { return l.box == s.handlerOf; });
        if (owner == links.end())
            chainFault(form, s.box, QStringLiteral("shares the handler of %1, which has none").arg(nameOf(s.handlerOf)));
        sharedNext.push_back(owner->next);
    }

    const auto wire = [](Edit* box, QWidget* next) {
        box->onKeyPress = [tabReceiver = QPointer<QWidget>(next)](QChar& key, Qt::KeyboardModifiers m) {
            enterMovesOn(key, m, tabReceiver);
        };
    };
    for (const EnterLink& link : links)
        wire(link.box, link.next);
    auto next = sharedNext.begin();
    for (const SharedEnterHandler& s : shared)
        wire(s.box, *next++);
}

} // namespace controls
