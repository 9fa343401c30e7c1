// system.cpp -- the system callback papplMainloop calls and the `server`
// sub-command: state, spool and output folders, the device policy, listeners,
// drivers, the document filters and printers named on the command line.
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "admin_guard.h"
#include "app.h"
#include "control_socket.h"
#include "device_policy.h"
#include "driver_guard.h"
#include "folder_device.h"
#include "inkband.h"
#include "request_bounds.h"

namespace inkband::printer_app {

namespace {

// Per-system data that lives as long as the process.
struct SystemData {
    std::string stateFile;      // the state file; saves go to a temporary file beside it first
    std::string spoolDir;       // the spool folder: documents and job attribute files the state names
    std::mutex saving;          // one save at a time: the main loop's and the shutdown watchdog's
    std::string controlSocket;  // the server's control socket; empty for other sub-commands
    DevicePolicy policy;        // devices printers may use; read by every printer creation and device open
};

// The running server's data, for the shutdown watchdog; null in sub-commands.
SystemData *gServing = nullptr;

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

// The port when -o server-port is not given.
constexpr int kDefaultPort = 8000;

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

// Makes temporary (written beside target, in the same folder) durable and
// moves it over target, then makes the move durable: a crash at any moment
// leaves the old file or the new one, whole. False with errno set.
bool replaceDurably(const std::string &temporary, const std::string &target) {
    int fd = open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) close(fd);
    if (!ok || std::rename(temporary.c_str(), target.c_str()) != 0) return false;
    std::size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = dir >= 0 && fsync(dir) == 0;
    if (dir >= 0) close(dir);
    return ok;
}

// A job the saved state lists as printing: the server stopped under it.
struct InterruptedJob {
    int printerId;  // the printer's id in the state file
    int jobId;      // the job's id on that printer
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
                jobs.push_back({printerId, std::atoi(stateValue(line, "id").c_str())});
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
    if (fd >= 0) written = close(fd) == 0 && written;
    if (!written || !replaceDurably(temporary, stateFile)) {
        std::fprintf(stderr, "%s: cannot mark the jobs interrupted in '%s': %s\n", kAppName, stateFile.c_str(),
                     std::strerror(errno));
        unlink(temporary.c_str());
        return {};
    }
    return jobs;
}

// Gives each interrupted job its reason.
void reportInterruptedJobs(pappl_system_t *system, const std::vector<InterruptedJob> &jobs) {
    for (const InterruptedJob &entry : jobs) {
        pappl_printer_t *printer = papplSystemFindPrinter(system, nullptr, entry.printerId, nullptr);
        pappl_job_t *job = printer ? papplPrinterFindJob(printer, entry.jobId) : nullptr;
        if (!job) continue;
        papplJobSetMessage(job, "Interrupted by a restart of the server before it finished printing.");
        papplJobSetReasons(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, PAPPL_JREASON_JOB_PRINTING);
        papplLogJob(job, PAPPL_LOGLEVEL_WARN, "Aborted: the server stopped while the job printed.");
    }
}

// Removes the job files a stopped server left half-written (a folder
// device's job-NNNN-NAME.prn.part) in every printer's folder: a restart
// never finishes them, and no job writes one before the server runs. The
// saved state may be older than the file, so every such file goes.
void removePartialJobFiles(pappl_system_t *system, const DevicePolicy &policy) {
    struct Folders {
        const DevicePolicy &policy;  // tells a printer's folder from its device URI
    } folders{policy};
    papplSystemIteratePrinters(
        system,
        [](pappl_printer_t *printer, void *data) {
        const auto &known = *static_cast<Folders *>(data);
        std::string folder, error;
        const char *uri = papplPrinterGetDeviceURI(printer);
        if (!uri || std::strncmp(uri, "file:", 5) || !checkDeviceUri(known.policy, uri, folder, error)) return;
        DIR *dir = opendir(folder.c_str());
        if (!dir) return;
        while (const dirent *entry = readdir(dir)) {
            const std::string_view name = entry->d_name;
            constexpr std::string_view kPrefix = "job-", kSuffix = ".prn.part";
            if (name.size() > kPrefix.size() + kSuffix.size() && name.substr(0, kPrefix.size()) == kPrefix &&
                name.substr(name.size() - kSuffix.size()) == kSuffix &&
                unlinkat(dirfd(dir), entry->d_name, 0) == 0)
                papplLogPrinter(printer, PAPPL_LOGLEVEL_WARN, "Removed the unfinished job file '%s'.",
                                entry->d_name);
        }
        closedir(dir);
        },
        &folders);
}

// PAPPL rewrites the file it is given in place, so it writes a temporary
// file that then replaces the state file whole. The spool folder is synced
// first: a state that names a job's files never outlives their entries.
bool saveState(pappl_system_t *system, void *data) {
    auto *sysData = static_cast<SystemData *>(data);
    std::lock_guard<std::mutex> lock(sysData->saving);
    const std::string temporary = sysData->stateFile + ".saving";
    unlink(temporary.c_str());  // one a crash left, perhaps of another mode
    bool ok = papplSystemSaveState(system, temporary.c_str());
    ok = ok && chmod(temporary.c_str(), 0600) == 0;  // it holds the web password's hash
    if (ok) {
        int spool = open(sysData->spoolDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ok = spool >= 0 && fsync(spool) == 0;
        if (spool >= 0) close(spool);
    }
    if (ok && replaceDurably(temporary, sysData->stateFile)) return true;
    papplLog(system, PAPPL_LOGLEVEL_ERROR, "Cannot save the state to '%s': %s", sysData->stateFile.c_str(),
             std::strerror(errno));
    unlink(temporary.c_str());
    return false;
}

// Why a new printer's device is refused, saying which devices -o
// allowed-devices allows; empty when it is allowed.
std::string deviceRefusal(const DevicePolicy &policy, const char *uri) {
    std::string folder, error;
    if (checkDeviceUri(policy, uri, folder, error)) return {};
    return error + " (-o allowed-devices is " + allowedDevicesText(policy) + ")";
}

// PAPPL's device check of a new printer: the web page and the `add`
// sub-command show the refusal.
bool checkNewDevice(const char *uri, char *message, size_t size, void *data) {
    const std::string refusal = deviceRefusal(*static_cast<const DevicePolicy *>(data), uri);
    if (refusal.empty()) return true;
    std::snprintf(message, size, "%s", refusal.c_str());
    return false;
}

// The options `server` takes; any other name is a mistake worth stopping for.
constexpr const char *kServerOptions[] = {
    "admin-group", "allowed-devices", "auth-service",  "control-socket",  "listen-hostname",
    "log-file",    "log-level",       "max-job-bytes", "max-job-pages",   "max-page-seconds",
    "printer",     "profile-dir",     "server-port",   "state-directory",
};

bool knownOptions(int numOptions, cups_option_t *options) {
    for (int i = 0; i < numOptions; ++i) {
        bool known = false;
        for (const char *name : kServerOptions) known = known || !std::strcmp(options[i].name, name);
        if (!known) {
            std::fprintf(stderr, "%s: unknown option '%s' (the server takes:", kAppName, options[i].name);
            for (const char *name : kServerOptions) std::fprintf(stderr, " %s", name);
            std::fprintf(stderr, ")\n");
            return false;
        }
        if (!*options[i].value && std::strcmp(options[i].name, "printer")) {
            std::fprintf(stderr, "%s: option '%s' needs a value\n", kAppName, options[i].name);
            return false;
        }
    }
    return true;
}

// Whether every address of hostname ("*": every interface) is free at
// port. PAPPL is content when one address of several binds, so a second
// server on a port in use would serve part of the clients: refused here.
bool listenersFree(const char *hostname, int port, std::string &error) {
    const std::string service = std::to_string(port);
    http_addrlist_t *list =
        httpAddrGetList(std::strcmp(hostname, "*") ? hostname : nullptr, AF_UNSPEC, service.c_str());
    if (!list) {
        error = std::string("cannot find the addresses of '") + hostname + "'";
        return false;
    }
    bool free = true;
    for (http_addrlist_t *entry = list; entry && free; entry = entry->next) {
        int family = entry->addr.addr.sa_family;
        int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;  // a family this machine does not have
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        if (bind(fd, &entry->addr.addr, static_cast<socklen_t>(httpAddrLength(&entry->addr))) != 0) {
            char address[256];
            httpAddrString(&entry->addr, address, sizeof address);
            error = std::string("cannot listen on ") + address + " port " + service + ": " + std::strerror(errno);
            free = false;
        }
        close(fd);
    }
    httpAddrFreeList(list);
    return free;
}

// Set by noteStopSignal: SIGTERM or SIGINT asked the server to stop.
std::atomic<bool> gStopSignalled{false};

void noteStopSignal(int) { gStopSignalled = true; }

// Makes SIGTERM and SIGINT set gStopSignalled, in place of whatever handler
// is there (PAPPL installs its own as it starts running).
void catchStopSignals() {
    for (int signal : {SIGTERM, SIGINT}) {
        struct sigaction current {};
        sigaction(signal, nullptr, &current);
        if (current.sa_handler == noteStopSignal) continue;
        struct sigaction ours {};
        ours.sa_handler = noteStopSignal;
        sigemptyset(&ours.sa_mask);
        sigaction(signal, &ours, nullptr);
    }
}

// Ends the child processes (the gs program of a job): no renderer outlives
// the server.
void killChildren() {
    if (DIR *dir = opendir("/proc/self/task")) {
        while (const dirent *entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream children(std::string("/proc/self/task/") + entry->d_name + "/children");
            for (pid_t pid; children >> pid;) kill(pid, SIGKILL);
        }
        closedir(dir);
    }
}

// Ends the process when a shutdown (SIGTERM or the shutdown sub-command)
// has not finished after a grace period: PAPPL waits up to a minute for
// jobs, and a job stuck in a renderer may never return. The state is saved
// first; jobs still printing come back aborted at the next start.
void watchShutdown(pappl_system_t *system, SystemData *sysData, const std::atomic<bool> &finished) {
    using namespace std::chrono_literals;
    constexpr auto kGrace = 3s;  // within the 5 s a service manager is promised
    // PAPPL's own handler waits up to a minute for jobs: ours is put back
    // whenever PAPPL has replaced it, and asks PAPPL to shut down instead.
    while (!finished && !gStopSignalled && !(papplSystemIsRunning(system) && papplSystemIsShutdown(system))) {
        catchStopSignals();
        std::this_thread::sleep_for(20ms);
    }
    if (gStopSignalled) papplSystemShutdown(system);
    const auto deadline = std::chrono::steady_clock::now() + kGrace;
    while (!finished && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    if (finished) return;
    std::fprintf(stderr, "%s: jobs did not stop within %lld s of the shutdown; ending now\n", kAppName,
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kGrace).count()));
    // A save that hangs on a lock a stuck job holds must not hold the exit.
    auto saved = std::make_shared<std::atomic<bool>>(false);
    std::thread([system, sysData, saved] {
        saveState(system, sysData);
        *saved = true;
    }).detach();
    const auto saveDeadline = std::chrono::steady_clock::now() + 1s;
    while (!*saved && std::chrono::steady_clock::now() < saveDeadline) std::this_thread::sleep_for(20ms);
    killChildren();
    if (!sysData->controlSocket.empty()) unlink(sysData->controlSocket.c_str());
    std::fflush(nullptr);
    _exit(0);
}

void setSupplies(pappl_printer_t *printer, void *) {
    pappl_pr_driver_data_t data;
    if (!papplPrinterGetDriverData(printer, &data) || !data.extension) return;
    const auto *family = static_cast<const DriverFamily *>(data.extension);
    pappl_supply_t supplies[8] = {};
    int count = 0;
    for (const host::Ink *ink : familyInks(*family)) {
        if (count == 8) break;
        pappl_supply_t &supply = supplies[count++];
        supply.color = supplyColor(ink->color);
        std::snprintf(supply.description, sizeof supply.description, "%s", ink->name);
        supply.is_consumed = true;
        supply.level = -1;  // the printer reports no levels back
        supply.type = PAPPL_SUPPLY_TYPE_INK;
    }
    papplPrinterSetSupplies(printer, count, supplies);
}

// Adds the printer of a printer=NAME,DRIVER,URI option unless one of that
// name came back with the saved state.
bool addNamedPrinter(pappl_system_t *system, const char *value, const DevicePolicy &policy) {
    PrinterEntry entry;
    std::string error;
    if (!parsePrinterEntry(value, entry, error)) {
        std::fprintf(stderr, "%s: bad 'printer' option: %s\n", kAppName, error.c_str());
        return false;
    }
    std::string resource = "/ipp/print/" + entry.name;
    if (papplSystemFindPrinter(system, resource.c_str(), 0, nullptr)) return true;
    if (const std::string refusal = deviceRefusal(policy, entry.deviceUri.c_str()); !refusal.empty()) {
        std::fprintf(stderr, "%s: cannot create printer '%s': %s\n", kAppName, entry.name.c_str(),
                     refusal.c_str());
        return false;
    }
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

namespace {

// The server's -o options that are read before anything is made.
struct ServerOptions {
    pappl_loglevel_t level = PAPPL_LOGLEVEL_WARN;  // -o log-level
    int port = kDefaultPort;                       // -o server-port
    const char *listenName = "localhost";          // -o listen-hostname; "*" for every address
    bool loopback = true;                          // listenName is localhost: no TLS
};

// Reads log-level, profile-dir, the job bounds, server-port and
// listen-hostname; false with a message on standard error for a bad value.
bool readServerOptions(int numOptions, cups_option_t *options, ServerOptions &server) {
    const char *value;
    if ((value = cupsGetOption("log-level", numOptions, options)) && !parseLogLevel(value, server.level)) {
        std::fprintf(stderr, "%s: bad 'log-level' value '%s' (debug, info, warn, error, fatal)\n", kAppName,
                     value);
        return false;
    }
    // Printer profiles (PRESET.icc) from the operator's folder; presets it
    // has no file for keep the built-in ones. Set before any job thread runs.
    if ((value = cupsGetOption("profile-dir", numOptions, options))) {
        struct stat info {};
        if (stat(value, &info) != 0 || !S_ISDIR(info.st_mode)) {
            std::fprintf(stderr, "%s: bad 'profile-dir' value '%s': not a folder\n", kAppName, value);
            return false;
        }
        setenv("INKBAND_PROFILE_DIR", value, 1);
    }
    std::string boundError;
    if (!readJobBounds(numOptions, options, boundError)) {
        std::fprintf(stderr, "%s: %s\n", kAppName, boundError.c_str());
        return false;
    }
    if ((value = cupsGetOption("server-port", numOptions, options))) {
        char *end = nullptr;
        long number = std::strtol(value, &end, 10);
        if (end == value || *end || number < 1 || number > 65535) {
            std::fprintf(stderr, "%s: bad 'server-port' value '%s' (1 to 65535)\n", kAppName, value);
            return false;
        }
        server.port = static_cast<int>(number);
    }
    // Localhost unless told otherwise: a printer is shared on purpose. On the
    // loopback interface TLS protects nothing, and PAPPL offers no ipps: URI there.
    const char *hostname = cupsGetOption("listen-hostname", numOptions, options);
    if (hostname) server.listenName = hostname;
    server.loopback = !std::strcmp(server.listenName, "localhost");
    return true;
}

// The driver families as PAPPL's drivers, with the supplies, the device
// policy's check and the document filters.
void addDrivers(pappl_system_t *system, DevicePolicy &policy) {
    static std::vector<pappl_pr_driver_t> drivers;  // PAPPL keeps the pointer
    if (drivers.empty())
        for (const DriverFamily *family : driverFamilies())
            drivers.push_back({family->name, family->makeAndModel, nullptr, nullptr});
    papplSystemSetPrinterDrivers(system, static_cast<int>(drivers.size()), drivers.data(), nullptr, setSupplies,
                                 checkedDriverData, &policy);
    addDocumentFilters(system, filterDocumentToJobFile);
}

// Adds the printers of -o printer. One -o option per name survives option
// parsing, so several printers come as one quoted value, separated by
// spaces (URIs hold none unencoded):
//   -o "printer='a,inkband-mono,file:///x b,inkband-color,socket://host'"
// Calls each with every entry of the printer= option until one returns false.
template <typename Each> bool forEachPrinterOption(int numOptions, cups_option_t *options, Each each) {
    const char *value = cupsGetOption("printer", numOptions, options);
    if (!value) return true;
    const std::string list = value;
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find(' ', start);
        if (end == std::string::npos) end = list.size();
        if (end > start && !each(list.substr(start, end - start))) return false;
        start = end + 1;
    }
    return true;
}

bool addNamedPrinters(pappl_system_t *system, int numOptions, cups_option_t *options, const DevicePolicy &policy) {
    return forEachPrinterOption(numOptions, options, [&](const std::string &entry) {
        return addNamedPrinter(system, entry.c_str(), policy);
    });
}

// The printer= entries read before the state folder is made, so that a bad
// one stops the server having written nothing.
bool printerOptionsReadable(int numOptions, cups_option_t *options) {
    return forEachPrinterOption(numOptions, options, [](const std::string &value) {
        PrinterEntry entry;
        std::string error;
        if (parsePrinterEntry(value, entry, error)) return true;
        std::fprintf(stderr, "%s: bad 'printer' option: %s\n", kAppName, error.c_str());
        return false;
    });
}

// What only the server does: the control socket, the listeners, the saved
// state and the printers of the command line. False with a message on
// standard error; the control socket is then removed only when it was ours.
bool startServing(pappl_system_t *system, SystemData &sysData, int numOptions, cups_option_t *options,
                  const ServerOptions &server, const std::string &stateDir, const char *adminGroup) {
    // The control socket first: it also tells whether another server runs on this state folder.
    std::string error;
    std::string socketPath = controlSocketPath(numOptions, options);
    if (!listenOnControlSocket(system, socketPath, adminGroup ? adminGroup : "", error)) {
        std::fprintf(stderr, "%s: %s\n", kAppName, error.c_str());
        return false;
    }
    sysData.controlSocket = socketPath;
    if (!papplSystemAddListeners(system, server.listenName)) {
        std::fprintf(stderr, "%s: cannot listen on %s port %d\n", kAppName, server.listenName, server.port);
        unlink(socketPath.c_str());
        return false;
    }
    sysData.stateFile = stateDir + "/" + kAppName + ".state";
    const std::vector<InterruptedJob> interrupted = abortInterruptedJobs(sysData.stateFile);
    papplSystemLoadState(system, sysData.stateFile.c_str());
    reportInterruptedJobs(system, interrupted);
    papplSystemSetSaveCallback(system, saveState, &sysData);
    papplSystemSetDeviceCheckCallback(system, checkNewDevice, &sysData.policy);
    // PAPPL only ever sees requests within the bounds.
    papplSystemSetRequestCallback(
        system, [](pappl_client_t *, ipp_t *request, void *) { boundRequest(request); }, nullptr);
    if (!addNamedPrinters(system, numOptions, options, sysData.policy)) {
        unlink(socketPath.c_str());
        return false;
    }
    removePartialJobFiles(system, sysData.policy);
    papplSystemAddTimerCallback(system, 0, 1, wakeMainLoop, nullptr);
    char name[256];
    const char *shown = std::strcmp(server.listenName, "*") ? server.listenName
                                                            : papplSystemGetHostName(system, name, sizeof name);
    std::fprintf(stderr, "%s: listening on %s://%s:%d/ (state in %s)\n", kAppName,
                 server.loopback ? "http" : "https", shown, papplSystemGetHostPort(system), stateDir.c_str());
    return true;
}

}  // namespace

pappl_system_t *createSystem(int numOptions, cups_option_t *options, void *data) {
    const AppData *app = static_cast<const AppData *>(data);
    const char *value;
    ServerOptions server;
    if (!readServerOptions(numOptions, options, server)) return nullptr;
    if (app->serving && !printerOptionsReadable(numOptions, options)) return nullptr;
    std::string error;
    if (app->serving && !listenersFree(server.listenName, server.port, error)) {  // before anything is written
        std::fprintf(stderr, "%s: %s\n", kAppName, error.c_str());
        return nullptr;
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
    // The log page shows the log file to administrators (not stderr or syslog).
    int systemOptions = PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE | PAPPL_SOPTIONS_WEB_SECURITY |
                        PAPPL_SOPTIONS_WEB_LOG;
    if (server.loopback) systemOptions |= PAPPL_SOPTIONS_NO_TLS;
    const char *authService = cupsGetOption("auth-service", numOptions, options);
    pappl_system_t *system = papplSystemCreate(
        static_cast<pappl_soptions_t>(systemOptions), kAppName, server.port, "_print,_universal", spoolDir.c_str(),
        app->serving ? logFile.c_str() : "-", server.level, authService, false);
    if (!system) {
        delete sysData;
        return nullptr;
    }
    const char *adminGroup = cupsGetOption("admin-group", numOptions, options);
    if (adminGroup) papplSystemSetAdminGroup(system, adminGroup);
    installAdminGuard(system, authService != nullptr);
    addDrivers(system, sysData->policy);

    if (!app->serving) return system;  // other sub-commands only read the driver list
    sysData->spoolDir = spoolDir;
    if (!startServing(system, *sysData, numOptions, options, server, stateDir, adminGroup)) {
        papplSystemDelete(system);
        delete sysData;
        return nullptr;
    }
    gServing = sysData;
    return system;
}

std::string controlSocketPath(int numOptions, cups_option_t *options) {
    const char *value = cupsGetOption("control-socket", numOptions, options);
    return value ? value : stateDirectory(numOptions, options) + "/control.sock";
}

int runServer(int numOptions, cups_option_t *options) {
    if (!knownOptions(numOptions, options)) return 1;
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
    catchStopSignals();
    std::atomic<bool> finished{false};
    std::thread watchdog(watchShutdown, system, gServing, std::cref(finished));
    papplSystemRun(system);
    finished = true;
    watchdog.join();
    papplSystemDelete(system);
    unlink(controlSocketPath(numOptions, options).c_str());
    return 0;
}

}  // namespace inkband::printer_app
