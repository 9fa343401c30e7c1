// interpose.cpp -- library calls PAPPL makes, taken over by the program
// (never by the core library): where sub-commands find the server, the
// bounds of every request read, DNS-SD browsing without a daemon.
#include <avahi-client/lookup.h>
#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "app.h"
#include "raster.h"
#include "security.h"

namespace {

std::string gControlSocket;  // where sub-commands connect; empty: PAPPL's choice
std::string gProgramName;    // PAPPL names its default socket after it

template <typename Function>
Function next(const char *name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// True for the socket paths PAPPL's sub-commands try: /run/NAME.sock for
// root, TMPDIR/NAMEUID.sock otherwise.
bool isDefaultServerSocket(std::string_view host) {
    if (host.empty() || host[0] != '/' || gProgramName.empty()) return false;
    std::string_view file = host.substr(host.rfind('/') + 1);
    return file.size() >= gProgramName.size() + 5 && file.substr(0, gProgramName.size()) == gProgramName &&
           file.substr(file.size() - 5) == ".sock";
}

// The formats a job may be printed from: what the filters, PAPPL's raster
// and image paths and the raw path take. Others are refused when the job
// is sent, not aborted later.
bool isPrintableFormat(std::string_view format) {
    static constexpr std::string_view kFormats[] = {
        "application/pdf",
        "application/postscript",
        "image/pwg-raster",
        "image/urf",
        "image/jpeg",
        "image/png",
        inkband::printer_app::kStreamFormat,
    };
    for (std::string_view known : kFormats)
        if (format == known) return true;
    return false;
}

bool refuseFormat(pappl_client_t *client, ipp_attribute_t *attr, const char *format) {
    papplClientRespondIPPUnsupported(client, attr);  // names the value; its status is replaced
    papplClientRespondIPP(client, IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED,
                          "This printer cannot print '%s' documents.", format);
    ippSetStatusCode(papplClientGetResponse(client), IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED);
    return false;
}

// Jobs held until a time or a named period. PAPPL 1.3 reports such a job
// with no job-state-reasons at all; its locks are held where it copies a
// job's state, so the jobs are noted when held (pointers only, never read).
std::mutex gHeldMutex;
std::set<pappl_job_t *> gHeldUntil;

int countNamed(ipp_t *ipp, const char *name) {
    int count = 0;
    for (ipp_attribute_t *attr = ippFirstAttribute(ipp); attr; attr = ippNextAttribute(ipp)) {
        const char *attrName = ippGetName(attr);
        count += attrName && !std::strcmp(attrName, name);
    }
    return count;
}

// The value of the last job-state in ipp: the job's whose state was just copied.
int lastJobState(ipp_t *ipp) {
    int state = 0;
    for (ipp_attribute_t *attr = ippFirstAttribute(ipp); attr; attr = ippNextAttribute(ipp)) {
        const char *attrName = ippGetName(attr);
        if (attrName && !std::strcmp(attrName, "job-state")) state = ippGetInteger(attr, 0);
    }
    return state;
}

}  // namespace

namespace inkband::printer_app {

void redirectSubcommands(const std::string &programName, const std::string &controlSocket) {
    gProgramName = programName;
    gControlSocket = controlSocket;
}

}  // namespace inkband::printer_app

extern "C" {

// PAPPL's sub-commands connect to a socket whose path they make up
// themselves; ours lives in the state folder or where -o control-socket says.
http_t *httpConnect2(const char *host, int port, http_addrlist_t *addrlist, int family,
                     http_encryption_t encryption, int blocking, int msec, int *cancel) {
    using Connect = http_t *(*)(const char *, int, http_addrlist_t *, int, http_encryption_t, int, int, int *);
    static const Connect real = next<Connect>("httpConnect2");
    if (!real) return nullptr;
    if (host && !gControlSocket.empty() && isDefaultServerSocket(host)) host = gControlSocket.c_str();
    return real(host, port, addrlist, family, encryption, blocking, msec, cancel);
}

// A job's document data, spooled (PWG and Apple raster too): the
// connection is noted for _papplJobSubmitFile, which tells a cut upload.
void _papplJobCopyDocumentData(pappl_client_t *client, pappl_job_t *job) {
    using Copy = void (*)(pappl_client_t *, pappl_job_t *);
    static const Copy real = next<Copy>("_papplJobCopyDocumentData");
    if (!real || !job) return;
    inkband::printer_app::setUpload(papplClientGetHTTP(client));
    real(client, job);
    inkband::printer_app::setUpload(nullptr);
}

// A spooled document handed to its job: one whose upload was cut short is
// noted, so that the job aborts when it starts instead of printing a part.
void _papplJobSubmitFile(pappl_job_t *job, const char *filename) {
    using Submit = void (*)(pappl_job_t *, const char *);
    static const Submit real = next<Submit>("_papplJobSubmitFile");
    if (!real) return;
    if (job && inkband::printer_app::finishUpload() == inkband::printer_app::UploadEnd::Cut)
        inkband::printer_app::noteCutUpload(job);
    real(job, filename);
}

// PAPPL's check of a request's document-format, and of the format it
// detects for application/octet-stream, against the printable formats.
bool _papplJobValidateDocumentAttributes(pappl_client_t *client) {
    using Validate = bool (*)(pappl_client_t *);
    static const Validate real = next<Validate>("_papplJobValidateDocumentAttributes");
    if (!real) return false;
    ipp_t *request = papplClientGetRequest(client);
    ipp_op_t op = ippGetOperation(request);
    ipp_attribute_t *attr = ippFindAttribute(request, "document-format", IPP_TAG_MIMETYPE);
    const char *format = ippGetString(attr, 0, nullptr);
    constexpr std::string_view kAutoType = "application/octet-stream";
    if (op != IPP_OP_CREATE_JOB && format && format != kAutoType && !isPrintableFormat(format))
        return refuseFormat(client, attr, format);
    if (!real(client)) return false;
    if (!format || format != kAutoType || (op != IPP_OP_PRINT_JOB && op != IPP_OP_SEND_DOCUMENT)) return true;
    const char *detected =
        ippGetString(ippFindAttribute(request, "document-format-detected", IPP_TAG_MIMETYPE), 0, nullptr);
    if (detected && isPrintableFormat(detected)) return true;
    return refuseFormat(client, attr, detected ? detected : "unrecognised");
}

bool _papplJobHoldNoLock(pappl_job_t *job, const char *username, const char *until, time_t untilTime) {
    using Hold = bool (*)(pappl_job_t *, const char *, const char *, time_t);
    static const Hold real = next<Hold>("_papplJobHoldNoLock");
    if (!real) return false;
    bool held = real(job, username, until, untilTime);
    std::lock_guard<std::mutex> lock(gHeldMutex);
    if (held && ((until && std::strcmp(until, "no-hold")) || untilTime > 0))
        gHeldUntil.insert(job);
    else
        gHeldUntil.erase(job);
    return held;
}

// A job's state as PAPPL copies it into a response or an event; a job held
// by its job-hold-until gets the reason clients look for.
void _papplJobCopyStateNoLock(pappl_job_t *job, ipp_tag_t group, ipp_t *ipp, cups_array_t *requested) {
    using Copy = void (*)(pappl_job_t *, ipp_tag_t, ipp_t *, cups_array_t *);
    static const Copy real = next<Copy>("_papplJobCopyStateNoLock");
    if (!real) return;
    const int before = countNamed(ipp, "job-state-reasons");
    real(job, group, ipp, requested);
    if ((requested && !cupsArrayFind(requested, const_cast<char *>("job-state-reasons"))) ||
        countNamed(ipp, "job-state-reasons") != before || lastJobState(ipp) != IPP_JSTATE_HELD)
        return;
    {
        std::lock_guard<std::mutex> lock(gHeldMutex);
        if (!gHeldUntil.count(job)) return;
    }
    ippAddString(ipp, group, IPP_TAG_KEYWORD, "job-state-reasons", nullptr, "job-hold-until-specified");
}

// Every IPP message PAPPL reads passes here once complete, so that PAPPL
// only ever sees requests within the bounds (boundRequest).
ipp_state_t ippRead(http_t *http, ipp_t *ipp) {
    using Read = ipp_state_t (*)(http_t *, ipp_t *);
    static const Read real = next<Read>("ippRead");
    if (!real) return IPP_STATE_ERROR;
    ipp_state_t state = real(http, ipp);
    if (state == IPP_STATE_DATA) inkband::printer_app::boundRequest(ipp);
    return state;
}

// PAPPL reads a restored job's saved attributes into attributes it has
// just made, some of the same names (job-uri, job-uuid, ...): every later
// copy of a name is dropped, the fresh value kept (the port may differ).
ipp_state_t ippReadFile(int fd, ipp_t *ipp) {
    using Read = ipp_state_t (*)(int, ipp_t *);
    static const Read real = next<Read>("ippReadFile");
    if (!real) return IPP_STATE_ERROR;
    ipp_state_t state = real(fd, ipp);
    std::set<std::string> seen;
    for (ipp_attribute_t *attr = ippFirstAttribute(ipp); attr;) {
        const char *name = ippGetName(attr);
        ipp_attribute_t *following = ippNextAttribute(ipp);
        if (name && !seen.insert(name).second) ippDeleteAttribute(ipp, attr);
        attr = following;
    }
    return state;
}

// Without a DNS-SD daemon PAPPL browses with no client, which Avahi answers
// with an assertion that ends the process (the Add Printer page lists
// DNS-SD printers); no browser lets PAPPL report the error instead.
AvahiServiceBrowser *avahi_service_browser_new(AvahiClient *client, AvahiIfIndex interface, AvahiProtocol protocol,
                                               const char *type, const char *domain, AvahiLookupFlags flags,
                                               AvahiServiceBrowserCallback callback, void *userdata) {
    using Create = AvahiServiceBrowser *(*)(AvahiClient *, AvahiIfIndex, AvahiProtocol, const char *, const char *,
                                            AvahiLookupFlags, AvahiServiceBrowserCallback, void *);
    static const Create real = next<Create>("avahi_service_browser_new");
    if (!client || !real) return nullptr;
    return real(client, interface, protocol, type, domain, flags, callback, userdata);
}

}  // extern "C"
