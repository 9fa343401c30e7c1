// policy.h -- what the printer application lets whom do: the device URIs a
// printer may use, who may administer it, and the bounds on requests.
#pragma once

#include <cups/ipp.h>

#include <string>
#include <string_view>
#include <vector>

namespace inkband::printer_app {

// The devices printers may be attached to, fixed at start by -o allowed-devices.
struct DevicePolicy {
    std::vector<std::string> schemes;  // URI schemes allowed as they are (usb, socket, ...)
    std::vector<std::string> folders;  // real paths below which file: folder devices may write
};

// The schemes allowed when -o allowed-devices is not given; file: adds the
// state folder's output folder.
inline constexpr const char *kDefaultDeviceSchemes = "usb,socket,dnssd,snmp";

// Reads an allowed-devices value: comma-separated schemes, and file:FOLDER
// items for output folders (absolute, existing; kept as real paths). False
// with a message on an empty list, a bad scheme name, a bare `file` or a
// folder that is not one.
bool parseAllowedDevices(std::string_view value, DevicePolicy &policy, std::string &error);

// Checks a device URI against the policy. A file: URI must name, after
// resolving `..` and symbolic links, an existing folder at or below one of
// the allowed output folders, with no host other than localhost and no
// query; folder receives its real path. Other schemes must be listed.
bool checkDeviceUri(const DevicePolicy &policy, std::string_view uri, std::string &folder, std::string &error);

// The name of a job's output file in a folder device: job-NNNN-NAME.prn, the
// name reduced to [A-Za-z0-9._-] (others become '_') and to 64 bytes, and no
// leading '.'; attempt > 1 appends -ATTEMPT for when the name is taken.
std::string jobFileName(int jobId, std::string_view jobName, int attempt = 1);

// Where a client's request comes from, as far as administration goes.
enum class ClientOrigin {
    LocalSocket,    // the control socket (file permissions decide who reaches it)
    LoopbackOwner,  // 127.0.0.0/8 or ::1 from a socket of the server's own user or root
    LoopbackOther,  // 127.0.0.0/8 or ::1 from another local user, or one the kernel does not name
    Network,        // anything else
};

// Whether a request that changes printers or the system may go on to PAPPL:
// from the control socket and the server's own user (or root) on the
// loopback interface always; from other local users and the network only
// with an authentication service, which then asks for a login.
bool adminMayProceed(ClientOrigin origin, bool authService);

// Whether an IPP operation is one anybody who may print may send: printing,
// validating, its own job's documents and reading jobs and status. Every
// other operation administers (and is refused by adminMayProceed).
bool isPrintOperation(ipp_op_t operation);

// Longest job-name or document-name kept, in bytes (IPP's limit for names).
inline constexpr std::size_t kMaxName = 255;

// Most distinct requested-attributes values a request keeps.
inline constexpr int kMaxRequestedAttributes = 256;

// The longest prefix of name of at most kMaxName bytes that does not cut a
// UTF-8 sequence.
std::string_view boundedName(std::string_view name);

// Brings a request within the bounds before PAPPL reads it: job-name and
// document-name cut to kMaxName bytes (longer names break clients that read
// them back), requested-attributes without repeated values and with at
// most kMaxRequestedAttributes (a thousand "all" cost PAPPL half a minute).
void boundRequest(ipp_t *request);

}  // namespace inkband::printer_app
