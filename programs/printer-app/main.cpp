// main.cpp -- inkband-printer-app: a driverless IPP Everywhere printer
// application for inkband printers. `server` runs here, `testpage` is
// PAPPL's `submit` of the test page; every other sub-command is PAPPL's,
// pointed at this server's control socket.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "app.h"
#include "inkband.h"

namespace inkband::printer_app {

namespace {

// The sub-command and the -o options of a command line.
struct CommandLine {
    std::string subcommand;            // first argument that is no option; empty when none
    int subcommandIndex = 0;           // its place in argv; 0 when none
    bool pappl = false;                // --help, --version, a file name or an option PAPPL alone knows
    bool help = false;                 // --help anywhere, as PAPPL reads it
    int numOptions = 0;                // the -o NAME=VALUE options, parsed
    cups_option_t *options = nullptr;  // their names and values (cupsParseOptions)
};

// PAPPL's options with a value are listed; everything else PAPPL parses again.
CommandLine readCommandLine(int argc, char **argv) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg[0] != '-') {
            if (line.subcommand.empty()) {
                line.subcommand = arg;
                line.subcommandIndex = i;
            } else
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
        if (std::strcmp(arg, "--help") == 0) line.help = true;
        if (arg[1] && arg[1] != '-' && !arg[2] && std::strchr("adjmntuUv", arg[1]))
            ++i;  // the option's value follows
    }
    return line;
}

// Sub-commands that do their work on their own; every other one (and a
// file name, which PAPPL submits) talks to a running server.
bool needsServer(const CommandLine &line) {
    static constexpr const char *kStandalone[] = {"drivers", "devices", "server"};
    if (line.subcommand.empty()) return false;  // --help, --version
    for (const char *name : kStandalone)
        if (line.subcommand == name) return false;
    return true;
}

// Whether a server accepts connections on the control socket at path.
bool serverAnswers(const std::string &path) {
    sockaddr_un addr{};
    addr.sun_family = AF_LOCAL;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_LOCAL, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool answered = fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    if (fd >= 0) close(fd);
    return answered;
}

// `testpage [-d PRINTER]` as PAPPL's `submit -t "Test Page" CHART`, the
// sub-command's name replaced, so that -d and -o keep their meaning.
std::vector<char *> testPageCommand(int argc, char **argv, const CommandLine &line, const std::string &chart) {
    static std::string submit = "submit", title = "-t", name = "Test Page", file;
    file = chart;
    std::vector<char *> args(argv, argv + argc);
    args[line.subcommandIndex] = submit.data();
    for (std::string *extra : {&title, &name, &file}) args.push_back(extra->data());
    args.push_back(nullptr);
    return args;
}

// PAPPL's usage, with the sub-command this program adds, the devices
// `allowed-devices` permits and where the server's options are described.
void usage(void *) {
    std::printf(
        "Usage: %s SUB-COMMAND [OPTIONS] [FILENAME]\n"
        "       %s [OPTIONS] [FILENAME]\n"
        "       %s [OPTIONS] -\n"
        "\n"
        "Sub-commands:\n"
        "  add PRINTER      Add a printer.\n"
        "  cancel           Cancel one or more jobs.\n"
        "  default          Set the default printer.\n"
        "  delete           Delete a printer.\n"
        "  devices          List devices.\n"
        "  drivers          List drivers.\n"
        "  jobs             List jobs.\n"
        "  modify           Modify a printer.\n"
        "  options          List printer options.\n"
        "  pause            Pause printing for a printer.\n"
        "  printers         List printers.\n"
        "  resume           Resume printing for a printer.\n"
        "  server           Run a server.\n"
        "  shutdown         Shutdown a running server.\n"
        "  status           Show server/printer/job status.\n"
        "  submit           Submit a file for printing.\n"
        "  testpage         Print the test page (a colour chart).\n"
        "\n"
        "Options:\n"
        "  -a               Cancel all jobs (cancel).\n"
        "  -d PRINTER       Specify printer.\n"
        "  -j JOB-ID        Specify job ID (cancel).\n"
        "  -m DRIVER-NAME   Specify driver (add/modify).\n"
        "  -n COPIES        Specify number of copies (submit).\n"
        "  -o NAME=VALUE    Specify option (add,modify,server,submit).\n"
        "  -u URI           Specify ipp: or ipps: printer/server.\n"
        "  -v DEVICE-URI    Specify device (add/modify): usb:, socket:, ... or file:///FOLDER (see allowed-devices).\n"
        "\n"
        "Server options (-o NAME=VALUE): printer, listen-hostname, server-port, state-directory,\n"
        "control-socket, allowed-devices, profile-dir, auth-service, admin-group, max-job-pages,\n"
        "max-job-bytes, max-page-seconds, log-file, log-level; see inkband-printer-app(8).\n"
        "Every other sub-command finds its server with -o state-directory=DIR or -o control-socket=PATH.\n",
        kAppName, kAppName, kAppName);
}

}  // namespace

}  // namespace inkband::printer_app

int main(int argc, char **argv) {
    using namespace inkband::printer_app;
    namespace app = inkband::printer_app;
    CommandLine line = readCommandLine(argc, argv);
    if (line.help) {  // for every sub-command, with or without a server
        app::usage(nullptr);
        return 0;
    }
    if (line.subcommand == "server") {
        if (!line.pappl) return app::runServer(line.numOptions, line.options);
        std::fprintf(stderr, "%s: 'server' takes -o NAME=VALUE options only\n", app::kAppName);
        return 1;
    }

    // PAPPL would start a private server of its own, which outlives the call.
    const std::string socketPath = app::controlSocketPath(line.numOptions, line.options);
    if (needsServer(line) && !serverAnswers(socketPath)) {
        std::fprintf(stderr, "%s: no server answers on %s (start one with '%s server')\n", app::kAppName,
                     socketPath.c_str(), app::kAppName);
        return 1;
    }
    std::vector<char *> testPage;
    if (line.subcommand == "testpage") {
        const std::string chart = app::testPagePath();
        if (chart.empty()) {
            std::fprintf(stderr, "%s: the test page is not installed (share/inkband/test-page.png)\n",
                         app::kAppName);
            return 1;
        }
        testPage = app::testPageCommand(argc, argv, line, chart);
        argc = static_cast<int>(testPage.size()) - 1;
        argv = testPage.data();
    }
    // PAPPL's sub-commands would connect to a socket named after the program.
    papplMainloopSetServerSocket(socketPath.c_str());
    static app::AppData data;  // serving stays false: these sub-commands only read the driver list
    // PAPPL's web pages need a footer: without one they crash.
    return papplMainloop(argc, argv, INKBAND_VERSION_STRING, "inkband printer application " INKBAND_VERSION_STRING,
                         0, nullptr, nullptr, nullptr, nullptr, nullptr, app::createSystem, app::usage, &data);
}
