#pragma once
// Enter moves on: a key handler that sees Enter posts a Tab key-down. The control it names only
// receives that event: the focus moves along the tab order from whichever control has the
// focus when the Tab is taken from the queue (normally the box where Enter was typed), which
// need not lead to the control named. Shift goes back; with Ctrl or Alt the Tab moves nothing.
// A screen gives its chains as a table, checked against its tab order when it is built: the
// handler written for a box names the control the Tab from that box leads to, and a box that
// carries another box's handler says so in the table.
#include <QChar>
#include <Qt>

#include <vector>

class QWidget;

namespace controls {

class Edit;
class Form;

// Posts the Tab (Backtab with Shift), with these modifiers, to tabReceiver for an Enter;
// does nothing for other keys or a null tabReceiver.
void enterMovesOn(QChar key, Qt::KeyboardModifiers modifiers, QWidget* tabReceiver);

// A box of an Enter chain and the control its handler names: the box's tab successor.
struct EnterLink {
    Edit* box;
    QWidget* next;
};
// A box that carries the handler of another box of the chain: Enter there posts the Tab to
// the control that box names, and the focus goes on to this box's own tab successor.
struct SharedEnterHandler {
    Edit* box;
    Edit* handlerOf;
};

// Gives each box its Enter handler (replacing any key handler it had), once the whole table
// is checked against the form's tab order as applied. Throws std::logic_error naming the box
// when a link's next is not the tab stop after its box, when a box is not a tab stop or has
// two handlers, or when a box shares the handler of a box without one; nothing is wired then.
void chainEnter(const Form& form, const std::vector<EnterLink>& links,
                const std::vector<SharedEnterHandler>& shared = {});

} // namespace controls
