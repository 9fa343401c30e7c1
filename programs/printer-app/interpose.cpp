// interpose.cpp -- library calls PAPPL makes, taken over by the program
// (never by the core library): where sub-commands find the server, the
// size of a requested-attributes list, DNS-SD browsing without a daemon.
#include <avahi-client/lookup.h>
#include <dlfcn.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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

// Every request's requested-attributes list passes here before PAPPL builds
// a response: repeated values are dropped and at most
// kMaxRequestedAttributes kept, so a long list of "all" costs what one does.
cups_array_t *ippCreateRequestedArray(ipp_t *request)
{
    using Create = cups_array_t *(*)(ipp_t *);
    static const Create real = next<Create>("ippCreateRequestedArray");
    if (!real)
        return nullptr;
    ipp_attribute_t *attr = request ? ippFindAttribute(request, "requested-attributes", IPP_TAG_KEYWORD) : nullptr;
    int count = attr ? ippGetCount(attr) : 0;
    if (count > 1) {
        std::vector<std::string> kept;
        for (int i = 0; i < count && static_cast<int>(kept.size()) < inkband::printer_app::kMaxRequestedAttributes;
             ++i) {
            const char *value = ippGetString(attr, i, nullptr);
            bool seen = false;
            for (const std::string &earlier : kept)
                seen |= value && earlier == value;
            if (value && !seen)
                kept.emplace_back(value);
        }
        int keep = static_cast<int>(kept.size());
        if (keep < count && keep > 0) {
            // Kept values go to the end and the front goes: CUPS refuses to
            // delete a run of values that reaches the last one.
            for (int i = 0; i < keep; ++i)
                ippSetString(request, &attr, count - keep + i, kept[static_cast<std::size_t>(i)].c_str());
            ippDeleteValues(request, &attr, 0, count - keep);
        }
    }
    return real(request);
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
