// Program entry: exit status 0 on a normal end, 1 when an error escapes start-up. --help and
// --version are answered before the application (and the window system) starts.
#include "app/application.h"
#include "app/commandline.h"

int main(int argc, char** argv)
{
    if (const std::optional<int> answered = app::answerCommandLine(argc, argv))
        return *answered;
    app::Application application(argc, argv);
    return application.run();
}
