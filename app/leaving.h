#pragma once
// Ending the application with changes not yet stored on any screen.

namespace app {

// With nothing that ending would lose: true at once, without a question. Something is lost
// when a data set holds a written field, or a bound box or grid cell holds typed text not yet
// written; a row merely being edited or added, or text typed and undone, loses nothing.
// Otherwise asks "資料尚未存檔，是否存檔後離開？": Yes settles each data set with a change
// (a failing save raises its error, so the application does not end), No ends discarding
// them, Cancel does not end.
bool confirmLeave();

} // namespace app
