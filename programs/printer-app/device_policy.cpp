// device_policy.cpp -- the printer application's device decisions: allowed
// device URIs and job output file names.
#include "device_policy.h"

#include <cups/cups.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace inkband::printer_app {

namespace {

// Lower case only, so `USB` is refused as an item: checkDeviceUri later compares schemes byte for
// byte.
bool validScheme(std::string_view scheme) {
    if (scheme.empty() || scheme.size() > 32 || !std::islower(static_cast<unsigned char>(scheme[0]))) return false;
    for (char c : scheme)
        if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
              c == '+' || c == '-' || c == '.'))
            return false;
    return true;
}

// The real path of an existing folder, or empty.
std::string realFolder(const std::string &path) {
    char resolved[PATH_MAX];
    struct stat info;
    // realpath fails on a missing path; the stat check then turns away anything that is no folder,
    // such as a plain file.
    if (!realpath(path.c_str(), resolved) || stat(resolved, &info) != 0 || !S_ISDIR(info.st_mode)) return {};
    return resolved;
}

// True when path is folder or lies below it (both real paths).
bool within(const std::string &path, const std::string &folder) {
    // The root is the one real path that ends in a slash; without this case the test below would
    // look for a second slash and refuse `/srv`.
    if (folder == "/") return true;
    // The character after the prefix must end a path component: `/srv/out` takes `/srv/out/a` but
    // not `/srv/output`, where a `p` follows.
    return path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace

bool parseAllowedDevices(std::string_view value, DevicePolicy &policy, std::string &error) {
    // Filled apart and moved over only at the end, so a failed parse leaves the caller's policy as
    // it was.
    DevicePolicy parsed;
    while (!value.empty()) {
        std::size_t comma = value.find(',');
        std::string_view item = value.substr(0, comma);
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        // Stray commas are harmless: `usb,,socket,` gives two schemes, while `,` alone falls
        // through to the empty-policy error.
        if (item.empty()) continue;
        if (item.substr(0, 5) == "file:") {
            std::string folder(item.substr(5));
            if (folder.empty() || folder[0] != '/') {
                error =
                    "'" + std::string(item) + "': file: needs an absolute folder, as in file:/var/spool/inkband";
                return false;
            }
            std::string real = realFolder(folder);
            if (real.empty()) {
                error = "'" + folder + "' is no existing folder";
                return false;
            }
            parsed.folders.push_back(real);
        } else if (item == "file") {
            // Caught ahead of validScheme, which `file` would pass; as a scheme it would allow
            // nothing, since checkDeviceUri looks file: up in folders only.
            error = "file needs an output folder, as in file:/var/spool/inkband";
            return false;
        } else if (validScheme(item)) {
            parsed.schemes.emplace_back(item);
        } else {
            error = "'" + std::string(item) + "' is no URI scheme";
            return false;
        }
    }
    if (parsed.schemes.empty() && parsed.folders.empty()) {
        error = "no device allowed";
        return false;
    }
    policy = std::move(parsed);
    return true;
}

bool checkDeviceUri(const DevicePolicy &policy, std::string_view uri, std::string &folder, std::string &error) {
    char scheme[32], userpass[256], host[256], resource[1024];
    int port = 0;
    std::string copy(uri);
    // Percent escapes are decoded here, before any check on the path. Statuses above OK are only
    // warnings, such as a scheme CUPS does not know; the policy decides on those.
    if (httpSeparateURI(HTTP_URI_CODING_ALL, copy.c_str(), scheme, sizeof scheme, userpass, sizeof userpass, host,
                        sizeof host, &port, resource, sizeof resource) < HTTP_URI_STATUS_OK) {
        error = "'" + copy + "' is no valid device URI";
        return false;
    }
    if (std::string_view(scheme) != "file") {
        for (const std::string &allowed : policy.schemes)
            if (allowed == scheme) return true;
        error = std::string("devices of scheme '") + scheme + "' are not allowed here";
        return false;
    }
    if (policy.folders.empty()) {
        error = "file: devices are not allowed here";
        return false;
    }
    // The resource keeps its query, and escapes are already decoded, so a folder with `?` in its
    // name is refused even when written as `%3F`.
    if ((host[0] && std::string_view(host) != "localhost") || userpass[0] ||
        std::string_view(resource).find('?') != std::string_view::npos) {
        error = "a file: device is a local folder, as in file:///path/to/folder";
        return false;
    }
    // Resolved before the comparison: with `/srv/out` allowed, `/srv/out/../etc` becomes
    // `/srv/etc` and is refused.
    std::string real = realFolder(resource);
    if (real.empty()) {
        error = std::string("'") + resource +
                "' is no existing folder: a file: device writes one file per job into a folder";
        return false;
    }
    for (const std::string &allowed : policy.folders)
        if (within(real, allowed)) {
            // The caller gets the resolved path, not the URI's text; for other schemes folder
            // stays untouched.
            folder = real;
            return true;
        }
    error = std::string("'") + resource + "' is outside the allowed output folders";
    return false;
}

std::string allowedDevicesText(const DevicePolicy &policy) {
    std::string text;
    for (const std::string &scheme : policy.schemes) text += (text.empty() ? "" : ", ") + scheme;
    // The prefix depends on text so far, so a policy of folders alone starts with `file:` and no
    // comma.
    for (const std::string &folder : policy.folders) text += (text.empty() ? "file:" : ", file:") + folder;
    return text;
}

std::string jobFileName(int jobId, std::string_view jobName, int attempt) {
    std::string safe;
    // Works on bytes, one for one: a two-byte UTF-8 letter becomes `__`, and `/` becomes `_`, so
    // the name cannot leave its folder.
    for (char c : jobName.substr(0, 64)) {
        bool plain =
            std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || (c == '.' && !safe.empty());
        safe += plain ? c : '_';
    }
    if (safe.empty()) safe = "untitled";
    char number[16];
    // Four digits are a minimum: 7 gives `0007`, 12345 stays whole.
    std::snprintf(number, sizeof number, "%04d", jobId);
    std::string name = "job-" + std::string(number) + "-" + safe;
    // Job 7 named `a b` gives `job-0007-a_b.prn`, then `job-0007-a_b-2.prn` on attempt 2.
    if (attempt > 1) name += "-" + std::to_string(attempt);
    return name + ".prn";
}

}  // namespace inkband::printer_app
