// driver_guard.h -- PAPPL's driver and filter callbacks wrapped: the device
// policy checked for every printer, each job's file opened and closed.
#pragma once

#include <pappl/pappl.h>

namespace inkband::printer_app {

// Driver callback in front of fillDriverData: refuses printers whose device
// URI the policy does not allow, whichever way they are added, and routes
// job starts and ends through openJobFile/closeJobFile. cbdata is the policy.
bool checkedDriverData(pappl_system_t *system, const char *driverName, const char *deviceUri, const char *deviceId,
                       pappl_pr_driver_data_t *data, ipp_t **attrs, void *cbdata);

// The document filter with the job file opened before and closed after.
bool filterDocumentToJobFile(pappl_job_t *job, pappl_device_t *device, void *data);

}  // namespace inkband::printer_app
