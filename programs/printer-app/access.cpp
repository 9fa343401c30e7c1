// access.cpp -- who may administer the printer application, which devices a
// printer may use, and the control socket only its owner reaches.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "app.h"
#include "raster.h"
#include "security.h"

namespace inkband::printer_app {

namespace {

ClientOrigin originOf(pappl_client_t *client) {
    const http_addr_t *addr = httpGetAddress(papplClientGetHTTP(client));
    if (!addr) return ClientOrigin::Network;
    if (addr->addr.sa_family == AF_LOCAL) return ClientOrigin::LocalSocket;
    return httpAddrLocalhost(addr) ? ClientOrigin::Loopback : ClientOrigin::Network;
}

// PAPPL asks this for every administrative request, web form or IPP, that
// does not come through the control socket: only loopback clients pass.
http_status_t authorizeLoopbackOnly(pappl_client_t *client, const char *, gid_t, void *) {
    if (adminMayProceed(originOf(client), false)) return HTTP_STATUS_CONTINUE;
    papplLogClient(client, PAPPL_LOGLEVEL_WARN,
                   "Administration refused to %s: only loopback clients may administer without an auth-service.",
                   papplClientGetHostName(client));
    return HTTP_STATUS_FORBIDDEN;
}

bool startJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device) {
    if (!openJobFile(job, device)) return false;
    if (rasterStartJob(job, options, device)) return true;
    closeJobFile(job, device);  // PAPPL ends no job that did not start
    return false;
}

bool endJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device) {
    bool ok = rasterEndJob(job, options, device);
    return closeJobFile(job, device) && ok;
}

bool printFile(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device) {
    if (!openJobFile(job, device)) return false;
    bool ok = printRawFile(job, options, device);
    return closeJobFile(job, device) && ok;
}

}  // namespace

void installAdminGuard(pappl_system_t *system, bool authService) {
    // With an auth callback PAPPL no longer waves loopback clients through
    // and no longer takes the web password in place of a login, so every
    // administrative check, web and IPP alike, ends here.
    if (!authService) papplSystemSetAuthCallback(system, "Basic", authorizeLoopbackOnly, nullptr);
}

bool checkedDriverData(pappl_system_t *system, const char *driverName, const char *deviceUri, const char *deviceId,
                       pappl_pr_driver_data_t *data, ipp_t **attrs, void *cbdata) {
    const auto *policy = static_cast<const DevicePolicy *>(cbdata);
    std::string folder, error;
    if (deviceUri && policy && !checkDeviceUri(*policy, deviceUri, folder, error)) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Printer refused: %s (see -o allowed-devices).", error.c_str());
        return false;
    }
    if (!fillDriverData(system, driverName, deviceUri, deviceId, data, attrs, nullptr)) return false;
    data->rstartjob_cb = startJob;
    data->rendjob_cb = endJob;
    data->printfile_cb = printFile;
    return true;
}

bool filterPdfToJobFile(pappl_job_t *job, pappl_device_t *device, void *data) {
    if (!openJobFile(job, device)) return false;
    bool ok = filterPdf(job, device, data);
    return closeJobFile(job, device) && ok;
}

bool listenOnControlSocket(pappl_system_t *system, const std::string &path, const std::string &group,
                           std::string &error) {
    sockaddr_un addr{};
    addr.sun_family = AF_LOCAL;
    std::size_t slash = path.rfind('/');
    // The socket is made in a private folder next to path, then moved there:
    // PAPPL's listener opens it to everyone, and nobody may reach it in between.
    if (path.empty() || path[0] != '/' || slash == std::string::npos || path.size() + 16 >= sizeof addr.sun_path) {
        error = "the control socket needs an absolute path shorter than " +
                std::to_string(sizeof addr.sun_path - 16) + " bytes: '" + path + "'";
        return false;
    }
    struct stat info;
    if (lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            error = "'" + path + "' exists and is no socket";
            return false;
        }
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        int probe = socket(AF_LOCAL, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool answered = probe >= 0 && connect(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        if (probe >= 0) close(probe);
        if (answered) {
            error = "another server answers on the control socket '" + path + "'";
            return false;
        }
    }
    gid_t gid = static_cast<gid_t>(-1);
    if (!group.empty()) {
        const struct group *entry = getgrnam(group.c_str());
        if (!entry) {
            error = "unknown admin-group '" + group + "'";
            return false;
        }
        gid = entry->gr_gid;
    }
    std::string privateDir = path.substr(0, slash + 1) + ".control-XXXXXX";
    if (!mkdtemp(privateDir.data())) {
        error = "cannot create a folder next to '" + path + "': " + std::strerror(errno);
        return false;
    }
    std::string temporary = privateDir + "/s";
    bool ok = papplSystemAddListeners(system, temporary.c_str());
    if (!ok)
        error = "cannot listen on '" + temporary + "'";
    else if ((gid != static_cast<gid_t>(-1) && chown(temporary.c_str(), static_cast<uid_t>(-1), gid) != 0) ||
             chmod(temporary.c_str(), gid != static_cast<gid_t>(-1) ? 0660 : 0600) != 0 ||
             rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot set up the control socket '" + path + "': " + std::strerror(errno);
        ok = false;
    }
    unlink(temporary.c_str());  // gone after the rename; left over otherwise
    rmdir(privateDir.c_str());
    return ok;
}

}  // namespace inkband::printer_app
