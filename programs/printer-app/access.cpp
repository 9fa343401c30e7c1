// access.cpp -- who may administer the printer application, which devices a
// printer may use, and the control socket only its owner reaches.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "app.h"
#include "raster.h"
#include "security.h"

namespace inkband::printer_app {

namespace {

// The uid of the socket at the other end of a loopback TCP connection, as
// the kernel's socket diagnostics know it: the peer's socket has the
// connection's addresses the other way round. False when it cannot be told.
bool loopbackPeerUid(int fd, uid_t &uid) {
    sockaddr_storage local{}, peer{};
    socklen_t localSize = sizeof local, peerSize = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localSize) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerSize) != 0 || local.ss_family != peer.ss_family)
        return false;
    struct {
        nlmsghdr header;           // one request, answered by one message or an error
        inet_diag_req_v2 request;  // the socket asked for, by its addresses and ports
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    inet_diag_req_v2 &request = message.request;
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = ~0U;
    request.id.idiag_cookie[0] = request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (local.ss_family == AF_INET) {
        const auto &l = reinterpret_cast<const sockaddr_in &>(local);
        const auto &p = reinterpret_cast<const sockaddr_in &>(peer);
        request.sdiag_family = AF_INET;
        request.id.idiag_src[0] = p.sin_addr.s_addr;
        request.id.idiag_sport = p.sin_port;
        request.id.idiag_dst[0] = l.sin_addr.s_addr;
        request.id.idiag_dport = l.sin_port;
    } else if (local.ss_family == AF_INET6) {
        const auto &l = reinterpret_cast<const sockaddr_in6 &>(local);
        const auto &p = reinterpret_cast<const sockaddr_in6 &>(peer);
        // A client of 127.0.0.1 reaching a dual-stack listener has an IPv4 socket.
        bool mapped = IN6_IS_ADDR_V4MAPPED(&p.sin6_addr) && IN6_IS_ADDR_V4MAPPED(&l.sin6_addr);
        request.sdiag_family = mapped ? AF_INET : AF_INET6;
        if (mapped) {
            std::memcpy(request.id.idiag_src, p.sin6_addr.s6_addr + 12, 4);
            std::memcpy(request.id.idiag_dst, l.sin6_addr.s6_addr + 12, 4);
        } else {
            std::memcpy(request.id.idiag_src, &p.sin6_addr, 16);
            std::memcpy(request.id.idiag_dst, &l.sin6_addr, 16);
        }
        request.id.idiag_sport = p.sin6_port;
        request.id.idiag_dport = l.sin6_port;
    } else {
        return false;
    }
    int diag = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0) return false;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool found = false;
    timeval limit{1, 0};  // the kernel answers at once; never hold a client thread long
    setsockopt(diag, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (sendto(diag, &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(sizeof message)) {
        alignas(nlmsghdr) char answer[8192];
        ssize_t size = recv(diag, answer, sizeof answer, 0);
        for (auto *header = reinterpret_cast<nlmsghdr *>(answer); size > 0 && NLMSG_OK(header, size);
             header = NLMSG_NEXT(header, size)) {
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) break;  // NLMSG_ERROR: no such socket
            const auto *entry = static_cast<const inet_diag_msg *>(NLMSG_DATA(header));
            uid = entry->idiag_uid;
            found = true;
            break;
        }
    }
    close(diag);
    return found;
}

ClientOrigin originOf(pappl_client_t *client) {
    http_t *http = papplClientGetHTTP(client);
    const http_addr_t *addr = httpGetAddress(http);
    if (!addr) return ClientOrigin::Network;
    if (addr->addr.sa_family == AF_LOCAL) return ClientOrigin::LocalSocket;
    if (!httpAddrLocalhost(addr)) return ClientOrigin::Network;
    uid_t uid;
    if (loopbackPeerUid(httpGetFd(http), uid) && (uid == 0 || uid == geteuid()))
        return ClientOrigin::LoopbackOwner;
    return ClientOrigin::LoopbackOther;
}

// An IPP request (not a web page or form) whose operation only prints or reads.
bool printRequest(pappl_client_t *client) {
    const char *type = httpGetField(papplClientGetHTTP(client), HTTP_FIELD_CONTENT_TYPE);
    ipp_t *request = papplClientGetRequest(client);
    return request && type && !std::strncmp(type, "application/ipp", 15) &&
           isPrintOperation(ippGetOperation(request));
}

// PAPPL asks this for every request, web form or IPP, printing included,
// that does not come through the control socket: printing and reading pass,
// administration only from the server's own user on the loopback interface.
http_status_t authorizeOwnerOnly(pappl_client_t *client, const char *, gid_t, void *) {
    if (printRequest(client)) return HTTP_STATUS_CONTINUE;
    ClientOrigin origin = originOf(client);
    if (adminMayProceed(origin, false)) return HTTP_STATUS_CONTINUE;
    char address[256];
    httpAddrString(httpGetAddress(papplClientGetHTTP(client)), address, sizeof address);
    papplLogClient(client, PAPPL_LOGLEVEL_WARN, "Administration refused to %s: %s.", address,
                   origin == ClientOrigin::Network
                       ? "without an auth-service only the user running the server administers, over loopback"
                       : "this loopback client is not the user running the server, nor root");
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
    if (!authService) papplSystemSetAuthCallback(system, "Basic", authorizeOwnerOnly, nullptr);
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

bool filterDocumentToJobFile(pappl_job_t *job, pappl_device_t *device, void *data) {
    if (!openJobFile(job, device)) return false;
    bool ok = filterDocument(job, device, data);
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
