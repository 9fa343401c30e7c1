// admin_guard.cpp -- who may administer the printer application: the
// control socket and the server's own user (or root) on the loopback interface.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "admin_guard.h"
#include "admin_rules.h"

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

}  // namespace

void installAdminGuard(pappl_system_t *system, bool authService) {
    // With an auth callback PAPPL no longer waves loopback clients through
    // and no longer takes the web password in place of a login, so every
    // administrative check, web and IPP alike, ends here.
    if (!authService) papplSystemSetAuthCallback(system, "Basic", authorizeOwnerOnly, nullptr);
}

}  // namespace inkband::printer_app
