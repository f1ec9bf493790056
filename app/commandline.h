// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command line, answered before any window system is opened: --help and --version print to
// stdout and end the program, with no display needed. Qt's own options (-platform offscreen, -style
// fusion and the like, with one dash or two) are left to Qt. Anything else, an option neither knows
// or a file name, is refused with a usage line on stderr and exit status 2: a GUI that went on
// would either ignore it silently or, without a display, abort in Qt's English.
#include <optional>

namespace app {

// The exit status when the command line was answered here; nothing when the application starts.
std::optional<int> answerCommandLine(int argc, char** argv);

} // namespace app
