// SPDX-License-Identifier: GPL-3.0-or-later
#include "commandline.h"

#include "quorvel_version.h"

#include <cstdio>
#include <cstring>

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
    "其他參數交給 Qt，例如 -platform offscreen。\n";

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
    return std::nullopt;
}

} // namespace app
