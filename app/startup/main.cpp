// Process entry of the vandoriel executable: the whole run is start-up's (app/startup/startup.h), whose
// result is the exit code.

#include "app/startup/startup.h"

int main(int argc, char **argv)
{
    return startup_main(argc, argv);
}
