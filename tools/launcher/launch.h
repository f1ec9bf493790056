#pragma once
// quorvel-launcher's whole run: the options, the first run in the user's data folder, and the
// start of the application there. The application reads "pexlyacc.mdb" in its working folder,
// so the launcher makes that folder the working folder and then becomes the application (exec),
// keeping its process, exit status and window for the desktop.
#include "tools/launcher/firstrun.h"

#include <functional>
#include <memory>

namespace launcher {

using UiFactory = std::function<std::unique_ptr<FirstRunUi>()>;

// Runs the launcher with its command line. The programs it runs are looked for in the folder
// of its own executable. Returns only when the application was not started: 0 after --help,
// --version or a cancelled question, 2 for a bad option, 1 for a failure, told through a ui
// made by makeUi (which needs the QApplication that run makes for it).
int run(int argc, char** argv, const UiFactory& makeUi);

} // namespace launcher
