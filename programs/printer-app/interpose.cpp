// interpose.cpp -- library calls PAPPL makes, taken over by the program
// (never by the core library): where sub-commands find the server, the
// bounds of every request read, DNS-SD browsing without a daemon.
#include <avahi-client/lookup.h>
#include <dlfcn.h>

#include <string>
#include <string_view>

#include "security.h"

namespace {

std::string gControlSocket;  // where sub-commands connect; empty: PAPPL's choice
std::string gProgramName;    // PAPPL names its default socket after it

template <typename Function>
Function next(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// True for the socket paths PAPPL's sub-commands try: /run/NAME.sock for
// root, TMPDIR/NAMEUID.sock otherwise.
bool isDefaultServerSocket(std::string_view host)
{
    if (host.empty() || host[0] != '/' || gProgramName.empty())
        return false;
    std::string_view file = host.substr(host.rfind('/') + 1);
    return file.size() >= gProgramName.size() + 5 && file.substr(0, gProgramName.size()) == gProgramName &&
           file.substr(file.size() - 5) == ".sock";
}

}  // namespace

namespace inkband::printer_app {

void redirectSubcommands(const std::string &programName, const std::string &controlSocket)
{
    gProgramName = programName;
    gControlSocket = controlSocket;
}

}  // namespace inkband::printer_app

extern "C" {

// PAPPL's sub-commands connect to a socket whose path they make up
// themselves; ours lives in the state folder or where -o control-socket says.
http_t *httpConnect2(const char *host, int port, http_addrlist_t *addrlist, int family, http_encryption_t encryption,
                     int blocking, int msec, int *cancel)
{
    using Connect = http_t *(*)(const char *, int, http_addrlist_t *, int, http_encryption_t, int, int, int *);
    static const Connect real = next<Connect>("httpConnect2");
    if (!real)
        return nullptr;
    if (host && !gControlSocket.empty() && isDefaultServerSocket(host))
        host = gControlSocket.c_str();
    return real(host, port, addrlist, family, encryption, blocking, msec, cancel);
}

// Every IPP message PAPPL reads passes here once complete, so that PAPPL
// only ever sees requests within the bounds (boundRequest).
ipp_state_t ippRead(http_t *http, ipp_t *ipp)
{
    using Read = ipp_state_t (*)(http_t *, ipp_t *);
    static const Read real = next<Read>("ippRead");
    if (!real)
        return IPP_STATE_ERROR;
    ipp_state_t state = real(http, ipp);
    if (state == IPP_STATE_DATA)
        inkband::printer_app::boundRequest(ipp);
    return state;
}

// Without a DNS-SD daemon PAPPL browses with no client, which Avahi answers
// with an assertion that ends the process (the Add Printer page lists
// DNS-SD printers); no browser lets PAPPL report the error instead.
AvahiServiceBrowser *avahi_service_browser_new(AvahiClient *client, AvahiIfIndex interface, AvahiProtocol protocol,
                                               const char *type, const char *domain, AvahiLookupFlags flags,
                                               AvahiServiceBrowserCallback callback, void *userdata)
{
    using Create = AvahiServiceBrowser *(*)(AvahiClient *, AvahiIfIndex, AvahiProtocol, const char *, const char *,
                                            AvahiLookupFlags, AvahiServiceBrowserCallback, void *);
    static const Create real = next<Create>("avahi_service_browser_new");
    if (!client || !real)
        return nullptr;
    return real(client, interface, protocol, type, domain, flags, callback, userdata);
}

}  // extern "C"
