// main.cpp -- inkband-printer-app: a driverless IPP Everywhere printer
// application for inkband printers, built on PAPPL's main loop.
#include <cstring>

#include "app.h"
#include "inkband.h"

namespace {

// True when the sub-command is `server`: the first argument that is neither
// an option nor an option's value. PAPPL's options with a value are listed.
bool isServer(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg[0] != '-')
            return !std::strcmp(arg, "server");
        if (arg[1] && !arg[2] && std::strchr("adjmnotuUv", arg[1]))
            ++i;  // the option's value follows
    }
    return false;
}

}  // namespace

int main(int argc, char **argv)
{
    static inkband::printer_app::AppData app;
    app.serving = isServer(argc, argv);
    // PAPPL's web pages need a footer: without one they crash.
    return papplMainloop(argc, argv, INKBAND_VERSION_STRING, "inkband printer application " INKBAND_VERSION_STRING, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                         inkband::printer_app::createSystem, nullptr, &app);
}
