/*
 * Builds one core on the first call, once its config keys and device folders exist in the
 * temporary root, and returns that same object afterwards.
 */
#include "FuzzRoot.h"
#include "tvCore.h"

#include <string>

tvCore &fuzzCore()
{
    static tvCore *core = [] {
        TempRoot &root = fuzzRoot();
        root.setConfigKey("dir", root.path("/trelvan/"));
        root.setConfigKey("up_mbus", root.path("/dev/no-controller"));
        for (const char *d : {"/sys/class/gpio/gpio21", "/sys/class/gpio/gpio22", "/sys/class/backlight/backlight"})
            std::system(("mkdir -p '" + root.path(d) + "'").c_str());
        return new tvCore();
    }();
    return *core;
}
