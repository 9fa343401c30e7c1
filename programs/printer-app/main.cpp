// main.cpp -- inkband-printer-app: a driverless IPP Everywhere printer
// application for inkband printers. `server` runs here; every other
// sub-command is PAPPL's, pointed at this server's control socket.
#include <cstdio>
#include <cstring>
#include <string>

#include "app.h"
#include "inkband.h"
#include "security.h"

namespace {

// The sub-command and the -o options of a command line.
struct CommandLine {
    std::string subcommand;            // first argument that is no option; empty when none
    bool pappl = false;                // --help, --version, a file name or an option PAPPL alone knows
    int numOptions = 0;                // the -o NAME=VALUE options, parsed
    cups_option_t *options = nullptr;  // their names and values (cupsParseOptions)
};

// PAPPL's options with a value are listed; everything else PAPPL parses again.
CommandLine readCommandLine(int argc, char **argv) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg[0] != '-') {
            if (line.subcommand.empty())
                line.subcommand = arg;
            else
                line.pappl = true;  // a file name: PAPPL's business
            continue;
        }
        if (arg[1] == 'o') {
            const char *value = arg[2] ? arg + 2 : (i + 1 < argc ? argv[++i] : nullptr);
            if (value)
                line.numOptions = cupsParseOptions(value, line.numOptions, &line.options);
            else
                line.pappl = true;
            continue;
        }
        line.pappl = true;
        if (arg[1] && arg[1] != '-' && !arg[2] && std::strchr("adjmntuUv", arg[1]))
            ++i;  // the option's value follows
    }
    return line;
}

}  // namespace

int main(int argc, char **argv) {
    namespace app = inkband::printer_app;
    CommandLine line = readCommandLine(argc, argv);
    if (line.subcommand == "server") {
        if (!line.pappl) return app::runServer(line.numOptions, line.options);
        std::fprintf(stderr, "%s: 'server' takes -o NAME=VALUE options only\n", app::kAppName);
        return 1;
    }

    // PAPPL's sub-commands would connect to a socket named after the program.
    papplMainloopSetServerSocket(app::controlSocketPath(line.numOptions, line.options).c_str());
    static app::AppData data;  // serving stays false: these sub-commands only read the driver list
    // PAPPL's web pages need a footer: without one they crash.
    return papplMainloop(argc, argv, INKBAND_VERSION_STRING, "inkband printer application " INKBAND_VERSION_STRING,
                         0, nullptr, nullptr, nullptr, nullptr, nullptr, app::createSystem, nullptr, &data);
}
