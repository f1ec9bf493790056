// quorvel-launcher: what the desktop menu starts; runs Quorvel in the user's data folder.
#include "tools/launcher/launch.h"
#include "tools/launcher/question.h"

int main(int argc, char** argv)
{
    return launcher::run(argc, argv, [] { return std::make_unique<launcher::DialogUi>(); });
}
