// system.cpp -- the system callback papplMainloop calls and the `server`
// sub-command: state, spool and output folders, the device policy,
// listeners, drivers, the PDF filter and printers named on the command line.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app.h"
#include "inkband.h"
#include "policy.h"
#include "security.h"

namespace inkband::printer_app {

namespace {

// Per-system data that lives as long as the process.
struct SystemData {
    std::string stateFile;      // where papplSystemSaveState writes
    std::string controlSocket;  // the server's control socket; empty for other sub-commands
    DevicePolicy policy;        // devices printers may use; read by every printer creation and device open
};

// Creates dir and any missing parents with mode 0700; true when it exists.
bool makeDirectory(const std::string &dir) {
    struct stat info;
    if (stat(dir.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
    std::size_t slash = dir.rfind('/');
    if (slash != std::string::npos && slash > 0 && !makeDirectory(dir.substr(0, slash))) return false;
    return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

// The state folder when none is given: the system's for root (systemd's
// StateDirectory), the user's XDG state folder otherwise.
std::string defaultStateDirectory() {
    if (getuid() == 0) return std::string("/var/lib/") + kAppName;
    if (const char *xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg) return std::string(xdg) + "/" + kAppName;
    if (const char *home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.local/state/" + kAppName;
    return std::string("/tmp/") + kAppName + "-" + std::to_string(getuid());
}

std::string stateDirectory(int numOptions, cups_option_t *options) {
    const char *value = cupsGetOption("state-directory", numOptions, options);
    return value ? value : defaultStateDirectory();
}

// The devices of -o allowed-devices, or the default schemes and the state
// folder's output folder.
bool makePolicy(int numOptions, cups_option_t *options, const std::string &outputDir, DevicePolicy &policy) {
    const char *value = cupsGetOption("allowed-devices", numOptions, options);
    std::string list = value ? value : std::string(kDefaultDeviceSchemes) + ",file:" + outputDir;
    std::string error;
    if (!parseAllowedDevices(list, policy, error)) {
        std::fprintf(stderr, "%s: bad 'allowed-devices' value: %s\n", kAppName, error.c_str());
        return false;
    }
    return true;
}

// Wakes PAPPL's main loop every second, so that a shutdown request is
// acted on at once rather than at its next 30-second poll.
bool wakeMainLoop(pappl_system_t *, void *) { return true; }

bool parseLogLevel(const char *value, pappl_loglevel_t &level) {
    struct Name {
        const char *name;
        pappl_loglevel_t level;
    };
    static constexpr Name kLevels[] = {
        {"debug", PAPPL_LOGLEVEL_DEBUG}, {"info", PAPPL_LOGLEVEL_INFO},   {"warn", PAPPL_LOGLEVEL_WARN},
        {"error", PAPPL_LOGLEVEL_ERROR}, {"fatal", PAPPL_LOGLEVEL_FATAL},
    };
    for (const Name &entry : kLevels)
        if (!std::strcmp(value, entry.name)) {
            level = entry.level;
            return true;
        }
    return false;
}

// A job the saved state lists as printing: the server stopped under it.
struct InterruptedJob {
    int printerId;     // the printer's id in the state file
    int jobId;         // the job's id on that printer
    std::string name;  // the job's name, for its job file's name
};

// The value of NAME="..." in a state file line, or empty.
std::string stateValue(const std::string &line, const char *name) {
    int count;
    cups_option_t *options = nullptr;
    std::size_t space = line.find(' ');
    count = cupsParseOptions(space == std::string::npos ? "" : line.c_str() + space + 1, 0, &options);
    const char *value = cupsGetOption(name, count, options);
    std::string result = value ? value : "";
    cupsFreeOptions(count, options);
    return result;
}

// PAPPL restores a job saved while it printed as printing, and nothing
// ever ends it. Before the state is loaded, such jobs are rewritten as
// aborted (the file is replaced whole); returns them.
std::vector<InterruptedJob> abortInterruptedJobs(const std::string &stateFile) {
    std::vector<InterruptedJob> jobs;
    std::ifstream in(stateFile);
    if (!in) return jobs;
    std::ostringstream out;
    std::string line;
    int printerId = 0;
    while (std::getline(in, line)) {
        if (line.rfind("<Printer ", 0) == 0) printerId = std::atoi(stateValue(line, "id").c_str());
        const std::string state = line.rfind("Job ", 0) == 0 ? stateValue(line, "state") : "";
        if (state == std::to_string(IPP_JSTATE_PROCESSING) || state == std::to_string(IPP_JSTATE_STOPPED)) {
            std::size_t at = line.find(" state=\"" + state + "\"");
            if (at != std::string::npos) {
                line.replace(at, state.size() + 9, " state=\"" + std::to_string(IPP_JSTATE_ABORTED) + "\"");
                jobs.push_back({printerId, std::atoi(stateValue(line, "id").c_str()), stateValue(line, "name")});
            }
        }
        out << line << '\n';
    }
    struct stat info;
    if (jobs.empty() || stat(stateFile.c_str(), &info) != 0) return {};
    // Written beside it with its mode (it holds the web password's hash), then moved over it.
    const std::string temporary = stateFile + ".new";
    const std::string text = out.str();
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, info.st_mode & 0777);
    bool written = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    written = fd >= 0 && fsync(fd) == 0 && written;
    if (fd >= 0) written = close(fd) == 0 && written;
    if (!written || std::rename(temporary.c_str(), stateFile.c_str()) != 0) {
        std::fprintf(stderr, "%s: cannot mark the jobs interrupted in '%s': %s\n", kAppName, stateFile.c_str(),
                     std::strerror(errno));
        unlink(temporary.c_str());
        return {};
    }
    return jobs;
}

// Gives each interrupted job its reason and removes the file it was
// writing (a folder device's NAME.part), which a restart never finishes.
void reportInterruptedJobs(pappl_system_t *system, const DevicePolicy &policy,
                           const std::vector<InterruptedJob> &jobs) {
    for (const InterruptedJob &entry : jobs) {
        pappl_printer_t *printer = papplSystemFindPrinter(system, nullptr, entry.printerId, nullptr);
        pappl_job_t *job = printer ? papplPrinterFindJob(printer, entry.jobId) : nullptr;
        if (!job) continue;
        papplJobSetMessage(job, "Interrupted by a restart of the server before it finished printing.");
        papplJobSetReasons(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, PAPPL_JREASON_JOB_PRINTING);
        papplLogJob(job, PAPPL_LOGLEVEL_WARN, "Aborted: the server stopped while the job printed.");
        std::string folder, error;
        const char *uri = papplPrinterGetDeviceURI(printer);
        if (!uri || !checkDeviceUri(policy, uri, folder, error)) continue;
        for (int attempt = 1; attempt <= 100; ++attempt)
            unlink((folder + "/" + jobFileName(entry.jobId, entry.name, attempt) + ".part").c_str());
    }
}

bool saveState(pappl_system_t *system, void *data) {
    return papplSystemSaveState(system, static_cast<SystemData *>(data)->stateFile.c_str());
}

void setSupplies(pappl_printer_t *printer, void *) {
    pappl_pr_driver_data_t data;
    if (!papplPrinterGetDriverData(printer, &data) || !data.extension) return;
    const auto *family = static_cast<const DriverFamily *>(data.extension);
    pappl_supply_t supplies[8] = {};
    int count = 0;
    for (const InkSupply &ink : family->inks) {
        if (count == 8) break;
        pappl_supply_t &supply = supplies[count++];
        supply.color = ink.color;
        std::snprintf(supply.description, sizeof supply.description, "%s", ink.description);
        supply.is_consumed = true;
        supply.level = -1;  // the printer reports no levels back
        supply.type = PAPPL_SUPPLY_TYPE_INK;
    }
    papplPrinterSetSupplies(printer, count, supplies);
}

// Adds the printer of a printer=NAME,DRIVER,URI option unless one of that
// name came back with the saved state.
bool addNamedPrinter(pappl_system_t *system, const char *value) {
    PrinterEntry entry;
    std::string error;
    if (!parsePrinterEntry(value, entry, error)) {
        std::fprintf(stderr, "%s: bad 'printer' option: %s\n", kAppName, error.c_str());
        return false;
    }
    std::string resource = "/ipp/print/" + entry.name;
    if (papplSystemFindPrinter(system, resource.c_str(), 0, nullptr)) return true;
    pappl_printer_t *printer =
        papplPrinterCreate(system, 0, entry.name.c_str(), entry.driver.c_str(), nullptr, entry.deviceUri.c_str());
    if (!printer) {
        std::fprintf(stderr, "%s: cannot create printer '%s': %s\n", kAppName, entry.name.c_str(),
                     std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

bool parsePrinterEntry(std::string_view value, PrinterEntry &entry, std::string &error) {
    std::size_t first = value.find(',');
    std::size_t second = first == std::string_view::npos ? first : value.find(',', first + 1);
    if (second == std::string_view::npos) {
        error = "expected NAME,DRIVER,DEVICE-URI";
        return false;
    }
    std::string_view name = value.substr(0, first);
    std::string_view driver = value.substr(first + 1, second - first - 1);
    std::string_view uri = value.substr(second + 1);
    if (name.empty() || name.size() > 127) {
        error = "the printer name must have 1 to 127 characters";
        return false;
    }
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) {
            error = "the printer name may hold only letters, digits, '_', '-' and '.'";
            return false;
        }
    if (!findFamily(driver)) {
        error = "unknown driver '" + std::string(driver) + "' (see the 'drivers' sub-command)";
        return false;
    }
    std::size_t scheme = uri.find("://");
    if (scheme == std::string_view::npos || scheme == 0) {
        error = "the device URI needs a scheme, as in file:///path or socket://host";
        return false;
    }
    entry.name = name;
    entry.driver = driver;
    entry.deviceUri = uri;
    return true;
}

pappl_system_t *createSystem(int numOptions, cups_option_t *options, void *data) {
    const AppData *app = static_cast<const AppData *>(data);
    const char *value;

    pappl_loglevel_t level = PAPPL_LOGLEVEL_WARN;
    if ((value = cupsGetOption("log-level", numOptions, options)) && !parseLogLevel(value, level)) {
        std::fprintf(stderr, "%s: bad 'log-level' value '%s' (debug, info, warn, error, fatal)\n", kAppName,
                     value);
        return nullptr;
    }
    // Printer profiles (PRESET.icc) from the operator's folder; presets it
    // has no file for keep the built-in ones. Set before any job thread runs.
    if ((value = cupsGetOption("profile-dir", numOptions, options))) {
        struct stat info {};
        if (stat(value, &info) != 0 || !S_ISDIR(info.st_mode)) {
            std::fprintf(stderr, "%s: bad 'profile-dir' value '%s': not a folder\n", kAppName, value);
            return nullptr;
        }
        setenv("INKBAND_PROFILE_DIR", value, 1);
    }
    int port = 0;  // PAPPL's choice
    if ((value = cupsGetOption("server-port", numOptions, options))) {
        char *end = nullptr;
        long number = std::strtol(value, &end, 10);
        if (end == value || *end || number < 1 || number > 65535) {
            std::fprintf(stderr, "%s: bad 'server-port' value '%s' (1 to 65535)\n", kAppName, value);
            return nullptr;
        }
        port = static_cast<int>(number);
    }

    // Everything the application writes stays below the state folder.
    std::string stateDir = stateDirectory(numOptions, options);
    std::string spoolDir = stateDir + "/spool";
    std::string outputDir = stateDir + "/output";  // file: devices write below it unless told otherwise
    if (app->serving && (!makeDirectory(stateDir) || !makeDirectory(spoolDir) || !makeDirectory(outputDir))) {
        std::fprintf(stderr, "%s: cannot create the state folder '%s': %s\n", kAppName, stateDir.c_str(),
                     std::strerror(errno));
        return nullptr;
    }
    auto *sysData = new SystemData;  // lives as long as the process: PAPPL and the file: device keep pointers
    if (app->serving && !makePolicy(numOptions, options, outputDir, sysData->policy)) {
        delete sysData;
        return nullptr;
    }
    installFolderDevice(&sysData->policy);
    std::string logFile = stateDir + "/" + kAppName + ".log";
    if ((value = cupsGetOption("log-file", numOptions, options)))
        logFile = value;  // "-" for stderr, "syslog" for the system log

    if (!app->serving) {
        // Other sub-commands only read the driver list: nothing is spooled.
        const char *tmp = std::getenv("TMPDIR");
        spoolDir = tmp && *tmp ? tmp : "/tmp";
    }
    // Localhost unless told otherwise: a printer is shared on purpose. On the
    // loopback interface TLS protects nothing, and PAPPL offers no ipps: URI there.
    const char *hostname = cupsGetOption("listen-hostname", numOptions, options);
    bool loopback = !hostname || !std::strcmp(hostname, "localhost");
    int systemOptions = PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE | PAPPL_SOPTIONS_WEB_SECURITY;
    if (loopback) systemOptions |= PAPPL_SOPTIONS_NO_TLS;
    const char *authService = cupsGetOption("auth-service", numOptions, options);
    pappl_system_t *system =
        papplSystemCreate(static_cast<pappl_soptions_t>(systemOptions), kAppName, port, "_print,_universal",
                          spoolDir.c_str(), app->serving ? logFile.c_str() : "-", level, authService, false);
    if (!system) {
        delete sysData;
        return nullptr;
    }
    const char *adminGroup = cupsGetOption("admin-group", numOptions, options);
    if (adminGroup) papplSystemSetAdminGroup(system, adminGroup);
    installAdminGuard(system, authService != nullptr);

    static std::vector<pappl_pr_driver_t> drivers;  // PAPPL keeps the pointer
    if (drivers.empty())
        for (const DriverFamily *family : driverFamilies())
            drivers.push_back({family->name, family->makeAndModel, nullptr, nullptr});
    papplSystemSetPrinterDrivers(system, static_cast<int>(drivers.size()), drivers.data(), nullptr, setSupplies,
                                 checkedDriverData, &sysData->policy);
    papplSystemAddMIMEFilter(system, "application/pdf", "image/pwg-raster", filterPdfToJobFile, nullptr);
    papplSystemAddMIMEFilter(system, "application/postscript", "image/pwg-raster", filterPdfToJobFile, nullptr);

    if (!app->serving) return system;  // other sub-commands only read the driver list

    // The control socket first: it also tells whether another server runs on this state folder.
    std::string error;
    std::string socketPath = controlSocketPath(numOptions, options);
    if (!listenOnControlSocket(system, socketPath, adminGroup ? adminGroup : "", error)) {
        std::fprintf(stderr, "%s: %s\n", kAppName, error.c_str());
        papplSystemDelete(system);
        delete sysData;
        return nullptr;
    }
    sysData->controlSocket = socketPath;
    // A server PAPPL starts for a sub-command serves that sub-command only.
    if (!cupsGetOption("private-server", numOptions, options) &&
        !papplSystemAddListeners(system, hostname ? hostname : "localhost")) {
        std::fprintf(stderr, "%s: cannot listen on %s port %d\n", kAppName, hostname ? hostname : "localhost",
                     port);
        papplSystemDelete(system);
        unlink(socketPath.c_str());
        delete sysData;
        return nullptr;
    }
    sysData->stateFile = stateDir + "/" + kAppName + ".state";
    const std::vector<InterruptedJob> interrupted = abortInterruptedJobs(sysData->stateFile);
    papplSystemLoadState(system, sysData->stateFile.c_str());
    reportInterruptedJobs(system, sysData->policy, interrupted);
    papplSystemSetSaveCallback(system, saveState, sysData);
    // PAPPL only ever sees requests within the bounds.
    papplSystemSetRequestCallback(
        system, [](pappl_client_t *, ipp_t *request, void *) { boundRequest(request); }, nullptr);

    // One -o option per name survives option parsing, so several printers
    // come as one quoted value, separated by spaces (URIs hold none unencoded):
    //   -o "printer='a,inkband-mono,file:///x b,inkband-color,socket://host'"
    if ((value = cupsGetOption("printer", numOptions, options))) {
        std::string list = value;
        std::size_t start = 0;
        while (start < list.size()) {
            std::size_t end = list.find(' ', start);
            if (end == std::string::npos) end = list.size();
            if (end > start && !addNamedPrinter(system, list.substr(start, end - start).c_str())) {
                papplSystemDelete(system);
                unlink(socketPath.c_str());
                delete sysData;
                return nullptr;
            }
            start = end + 1;
        }
    }
    papplSystemAddTimerCallback(system, 0, 1, wakeMainLoop, nullptr);
    return system;
}

std::string controlSocketPath(int numOptions, cups_option_t *options) {
    const char *value = cupsGetOption("control-socket", numOptions, options);
    return value ? value : stateDirectory(numOptions, options) + "/control.sock";
}

int runServer(int numOptions, cups_option_t *options) {
    AppData app;
    app.serving = true;
    pappl_system_t *system = createSystem(numOptions, options, &app);
    if (!system) return 1;
    pappl_version_t version{};
    std::snprintf(version.name, sizeof version.name, "%s", kAppName);
    std::snprintf(version.sversion, sizeof version.sversion, "%s", INKBAND_VERSION_STRING);
    std::sscanf(INKBAND_VERSION_STRING, "%hu.%hu.%hu", &version.version[0], &version.version[1],
                &version.version[2]);
    papplSystemSetVersions(system, 1, &version);
    // PAPPL's web pages need a footer: without one they crash.
    papplSystemSetFooterHTML(system, "inkband printer application " INKBAND_VERSION_STRING);
    papplSystemRun(system);
    papplSystemDelete(system);
    unlink(controlSocketPath(numOptions, options).c_str());
    return 0;
}

}  // namespace inkband::printer_app
