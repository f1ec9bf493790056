// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The options quorvel answers itself, before any window system is opened: --help and --version
// print to stdout and end the program, with no display needed. Every other argument is left to
// Qt (-platform and the like), as before.
#include <optional>

namespace app {

// The exit status when the command line was answered here; nothing when the application starts.
std::optional<int> answerCommandLine(int argc, char** argv);

} // namespace app
