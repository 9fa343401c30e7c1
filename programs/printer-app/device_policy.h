// device_policy.h -- the devices printers may use (-o allowed-devices) and
// the names of the files folder devices write.
#pragma once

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

// The policy as -o allowed-devices spells it, for messages: "usb, socket,
// file:/srv/out".
std::string allowedDevicesText(const DevicePolicy &policy);

// The name of a job's output file in a folder device: job-NNNN-NAME.prn, the
// name reduced to [A-Za-z0-9._-] (others become '_') and to 64 bytes, and no
// leading '.'; attempt > 1 appends -ATTEMPT for when the name is taken.
std::string jobFileName(int jobId, std::string_view jobName, int attempt = 1);

}  // namespace inkband::printer_app
