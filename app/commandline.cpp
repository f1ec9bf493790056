// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/commandline.h"

#include "quorvel_version.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace app {

namespace {

const char* const kUsage =
    "用法：quorvel [選項]\n"
    "\n"
    "Quorvel 薪資管理系統。開啟目前資料夾裡的資料庫 pexlyacc.mdb（不會建立它）。\n"
    "從桌面選單啟動時，由 quorvel-launcher 先進入使用者的資料夾。\n"
    "\n"
    "選項：\n"
    "  -h, --help       顯示這段說明\n"
    "  --version        顯示版本\n"
    "Qt 本身的選項交給 Qt，例如 -platform offscreen；其他參數一律不接受。\n";

const char* const kUsageLine = "用法：quorvel [選項]（說明請執行 quorvel --help）\n";

// Qt's options that take the next argument as their value, and those that stand alone.
constexpr std::string_view kQtWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "geometry", "icon", "title", "session", "style", "stylesheet", "display", "name", "visual",
};
constexpr std::string_view kQtAlone[] = {"reverse", "testability", "widgetcount", "dograb", "nograb", "qmljsdebugger"};
// Qt's options that carry their value after "=".
constexpr std::string_view kQtJoined[] = {"style=", "stylesheet=", "qmljsdebugger="};

// How many arguments from argv[i] on are one of Qt's options; 0 when it is none.
int qtOption(int argc, char** argv, int i)
{
    std::string_view arg = argv[i];
    if (arg.starts_with("--"))
        arg.remove_prefix(2);
    else if (arg.starts_with('-'))
        arg.remove_prefix(1);
    else
        return 0;
    for (std::string_view name : kQtAlone)
        if (arg == name)
            return 1;
    for (std::string_view prefix : kQtJoined)
        if (arg.starts_with(prefix))
            return 1;
    for (std::string_view name : kQtWithValue)
        if (arg == name)
            return i + 1 < argc ? 2 : -1;
    return 0;
}

// The refusal: what is wrong with arg, then the usage line; exit status 2.
int refuse(const char* before, const char* arg, const char* after)
{
    std::fprintf(stderr, "quorvel: %s「%s」%s\n%s", before, arg, after, kUsageLine);
    return 2;
}

} // namespace

std::optional<int> answerCommandLine(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("quorvel %s\n", QUORVEL_VERSION);
            return 0;
        }
    }
    for (int i = 1; i < argc;) {
        const int taken = qtOption(argc, argv, i);
        if (taken < 0)
            return refuse("", argv[i], "後面需要一個值");
        if (taken == 0)
            return refuse(argv[i][0] == '-' ? "不認得的選項" : "不認得的參數", argv[i], "");
        i += taken;
    }
    return std::nullopt;
}

} // namespace app
