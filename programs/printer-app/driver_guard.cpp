// driver_guard.cpp -- the device policy in front of the driver callback,
// and the job file around every way a job reaches its device.
#include <string>

#include "app.h"
#include "device_policy.h"
#include "driver_guard.h"
#include "folder_device.h"
#include "raster.h"

namespace inkband::printer_app {

namespace {

// On a device that is not an open folder device, openJobFile and closeJobFile do nothing and
// return true, so the raster callback alone decides.
bool startJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device) {
    if (!openJobFile(job, device)) return false;
    if (rasterStartJob(job, options, device)) return true;
    closeJobFile(job, device);  // PAPPL ends no job that did not start
    return false;
}

bool endJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device) {
    bool ok = rasterEndJob(job, options, device);
    // The close comes before ok in the && so that it runs even when rasterEndJob failed; the other
    // way round, the file would stay open under its .part name.
    return closeJobFile(job, device) && ok;
}

bool printFile(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *device) {
    if (!openJobFile(job, device)) return false;
    bool cut = false;
    bool ok = copyRawFile(job, device, cut);
    // With cut set and no write error, closeJobFile deletes the .part file and returns true,
    // leaving ok as the result.
    return closeJobFile(job, device, cut) && ok;
}

}  // namespace

bool checkedDriverData(pappl_system_t *system, const char *driverName, const char *deviceUri, const char *deviceId,
                       pappl_pr_driver_data_t *data, ipp_t **attrs, void *cbdata) {
    const auto *policy = static_cast<const DevicePolicy *>(cbdata);
    std::string folder, error;
    if (deviceUri && policy && !checkDeviceUri(*policy, deviceUri, folder, error)) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Printer refused: %s (see -o allowed-devices).", error.c_str());
        return false;
    }
    // This has to come first: it sets the same three callbacks to the unwrapped functions, which
    // would undo the assignments below.
    if (!fillDriverData(system, driverName, deviceUri, deviceId, data, attrs, nullptr)) return false;
    data->rstartjob_cb = startJob;
    data->rendjob_cb = endJob;
    data->printfile_cb = printFile;
    return true;
}

// A failed filter still reaches closeJobFile, and either failure makes the result false.
bool filterDocumentToJobFile(pappl_job_t *job, pappl_device_t *device, void *data) {
    if (!openJobFile(job, device)) return false;
    bool ok = filterDocument(job, device, data);
    return closeJobFile(job, device) && ok;
}

}  // namespace inkband::printer_app
