// quorvel-hooked: the program's own start-up and end, with the test hooks of testhooks.h.
#include "app/application.h"
#include "testhooks.h"

int main(int argc, char** argv)
{
    app::Application application(argc, argv);
    app::installTestHooks(application);
    return application.run();
}
