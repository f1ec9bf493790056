#pragma once
// The one place where errors become error boxes: the application's event dispatch and
// the design-time steps of form creation both hand the exception in flight to it.

class QWidget;

namespace controls {

// Shows the exception being handled in the error box (data::Abort shows nothing). Call only
// inside a catch block.
void handleException();

// A control whose text its field refused keeps it: shows the exception being handled, then
// gives the control the focus back with all its text selected. The click that tried to
// leave it is swallowed, so it does not also press or select what it landed on. Call only
// inside a catch block.
void refuseLeaving(QWidget* control);

} // namespace controls
