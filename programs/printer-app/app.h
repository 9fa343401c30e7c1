// app.h -- inkband-printer-app: the driver families, the system set-up, the
// document filter and the job bounds.
#pragma once

#include <pappl/pappl.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/device.h"
#include "host/page_loop.h"
#include "host/policy.h"

namespace inkband::printer_app {

// The program name PAPPL uses for its sockets, state and log names.
inline constexpr const char *kAppName = "inkband-printer-app";

// One driver family: what a printer of it can do and which presets it prints with.
struct DriverFamily {
    const char *name;                         // driver name: `drivers`, printer=NAME,DRIVER,URI
    const char *makeAndModel;                 // printer-make-and-model and driver description
    bool color;                               // offers print-color-mode=color
    host::PrinterKind printerKind;            // what the job policy knows of it (host/policy.h)
    pappl_kind_t kind;                        // printer-kind values
    std::span<const char *const> mediaTypes;  // media-type-supported; the first is the default
    int pagesPerMinute;                       // pages-per-minute (monochrome)
    int pagesPerMinuteColor;                  // pages-per-minute-color; 0 without colour
};

// The families, one per file, in listing order.
const DriverFamily &monoFamily();
const DriverFamily &colorFamily();
const DriverFamily &photoFamily();
std::span<const DriverFamily *const> driverFamilies();

// The family called name, or null.
const DriverFamily *findFamily(std::string_view name);

// What a job of this family asks the job policy (host/policy.h) for. Auto
// colour modes must be resolved before (PAPPL does so); every non-colour
// mode prints monochrome. mediaType is the job's media-col media-type
// keyword; empty or unknown ones count as plain paper.
host::JobRequest jobRequestFor(const DriverFamily &family, ipp_quality_t quality, pappl_color_mode_t mode,
                               const char *mediaType);

// The inks a family's printers report as supplies: those of the device
// (host/device.h) that a preset the family prints with prints, in its order.
std::vector<const host::Ink *> familyInks(const DriverFamily &family);

// The colour PAPPL reports for an ink.
pappl_supply_color_t supplyColor(host::InkColor color);

// The test page's file: the colour chart scripts/make-chart.py draws, made at
// build time and installed beside the profiles; the build tree's for a
// program that runs there. Empty when neither is there.
std::string testPagePath();

// Lines a page may be wide at a resolution: the printable line (host/device.h).
int maxLineWidth(int resolution);

// PAPPL's driver callback: fills the driver data of a printer of one family.
bool fillDriverData(pappl_system_t *system, const char *driverName, const char *deviceUri, const char *deviceId,
                    pappl_pr_driver_data_t *data, ipp_t **attrs, void *cbdata);

// The `-o printer=NAME,DRIVER,DEVICE-URI` value split in its three fields.
struct PrinterEntry {
    std::string name;       // printer name (also its resource /ipp/print/NAME)
    std::string driver;     // one of the family names
    std::string deviceUri;  // where the stream goes: file:///..., socket://..., usb://...
};

// Splits and checks a printer=... value. False with a message when a field
// is missing or empty, the name holds characters outside [A-Za-z0-9_.-], the
// driver is unknown or the URI has no scheme.
bool parsePrinterEntry(std::string_view value, PrinterEntry &entry, std::string &error);

// Per-application data handed through papplMainloop to the system callback.
struct AppData {
    bool serving = false;  // the sub-command is `server`: listen and add printers
};

// papplMainloop's system callback: creates the system from the -o options.
pappl_system_t *createSystem(int numOptions, cups_option_t *options, void *data);

// The control socket's path: -o control-socket, else control.sock in the
// state folder (-o state-directory or the default one).
std::string controlSocketPath(int numOptions, cups_option_t *options);

// The `server` sub-command: creates the system from the -o options, listens
// on the control socket and runs until shut down. Returns the exit status.
int runServer(int numOptions, cups_option_t *options);

// The filter of every document format the application renders itself
// (document_filter.cpp): PDF and PostScript through MuPDF or Ghostscript,
// JPEG, PNG and TIFF through the host's image inputs, each page through
// the host's page loop into the job's device.
bool filterDocument(pappl_job_t *job, pappl_device_t *device, void *data);

// Registers filterDocument's formats (drivers.cpp), wrapped by wrap (the
// job file's opening and closing), ahead of PAPPL's own image filters.
void addDocumentFilters(pappl_system_t *system, pappl_mime_filter_cb_t wrap);

// The bounds of every job, -o options of the server: pages, stream bytes
// and processor seconds per page of the job's thread (MuPDF renders and
// every page is halftoned there) and of the gs program.
// 0 turns a bound off. A job that passes one ends aborted, naming it.
inline constexpr int kDefaultMaxJobPages = 1000;                    // two reams: more is a mistake or an attack
inline constexpr uint64_t kDefaultMaxJobBytes = uint64_t{2} << 30;  // 2 GiB: hundreds of photo pages
inline constexpr double kDefaultMaxPageSeconds = 120;               // a photo page takes a few seconds
// Reads max-job-pages, max-job-bytes and max-page-seconds; false with a
// message naming the option for a bad value. Called before any job runs.
bool readJobBounds(int numOptions, cups_option_t *options, std::string &error);
// The -o name of a bound, for messages.
const char *boundName(host::Bound bound);

// The printer's own stream format, for documents made by `inkband print`.
inline constexpr const char *kStreamFormat = "application/vnd.inkband";

}  // namespace inkband::printer_app
