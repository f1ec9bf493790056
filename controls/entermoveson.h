#pragma once
// Enter moves on: a key handler that sees Enter posts a Tab key-down. The control it names only
// receives that event: the focus moves along the tab order from whichever control has the
// focus when the Tab is taken from the queue (normally the box where Enter was typed), which
// need not lead to the control named. Shift goes back; with Ctrl or Alt the Tab moves nothing.
#include <QChar>
#include <Qt>

class QWidget;

namespace controls {

// Posts the Tab (Backtab with Shift), with these modifiers, to tabReceiver for an Enter;
// does nothing for other keys or a null tabReceiver.
void enterMovesOn(QChar key, Qt::KeyboardModifiers modifiers, QWidget* tabReceiver);

} // namespace controls
