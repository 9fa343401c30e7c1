// folder_device.h -- the device behind file: URIs: one new file per job in a
// folder the device policy allows.
#pragma once

#include <pappl/pappl.h>

#include "device_policy.h"

namespace inkband::printer_app {

// Replaces PAPPL's file: device with one that writes each job to a new file
// in a folder the policy allows (checked again at every open); the policy
// must outlive every printer.
void installFolderDevice(const DevicePolicy *policy);

// Creates the job's own output file when device is a folder device; true
// for other devices. Call before the first byte of a job reaches the device.
bool openJobFile(pappl_job_t *job, pappl_device_t *device);

// Flushes and closes the job's output file of a folder device and gives it
// its final name; true for other devices. When a write failed (a full disk)
// the partial file is removed and the job's message says why: false. With
// cut (a canceled copy stopped mid-stream) the partial file is removed too,
// since no printer can take a stream that ends inside a command.
bool closeJobFile(pappl_job_t *job, pappl_device_t *device, bool cut = false);

}  // namespace inkband::printer_app
