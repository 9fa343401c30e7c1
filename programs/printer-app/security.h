// security.h -- the printer application's guards around PAPPL: the folder
// device behind file: URIs, administration, the control socket.
#pragma once

#include <pappl/pappl.h>

#include <string>

#include "policy.h"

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
// the partial file is removed and the job's message says why: false.
bool closeJobFile(pappl_job_t *job, pappl_device_t *device);

// Without an authentication service, refuses administration (the IPP
// operations that add, delete or change printers and the system, and every
// web form that does) to clients outside the loopback interface and the
// control socket. With one, PAPPL asks for a login as it does by itself.
void installAdminGuard(pappl_system_t *system, bool authService);

// Driver callback in front of fillDriverData: refuses printers whose device
// URI the policy does not allow, whichever way they are added, and routes
// job starts and ends through openJobFile/closeJobFile. cbdata is the policy.
bool checkedDriverData(pappl_system_t *system, const char *driverName, const char *deviceUri, const char *deviceId,
                       pappl_pr_driver_data_t *data, ipp_t **attrs, void *cbdata);

// The PDF filter with the job file opened before and closed after.
bool filterPdfToJobFile(pappl_job_t *job, pappl_device_t *device, void *data);

// Listens on the control socket at path, owner-only (0600), or 0660 with
// group when group is not empty. False with a message when another server
// answers there, the path is too long or the socket cannot be made.
bool listenOnControlSocket(pappl_system_t *system, const std::string &path, const std::string &group,
                           std::string &error);

// The control socket's path: -o control-socket, else control.sock in the
// state folder (-o state-directory or the default one).
std::string controlSocketPath(int numOptions, cups_option_t *options);

// The `server` sub-command: creates the system from the -o options, listens
// on the control socket and runs until shut down. Returns the exit status.
int runServer(int numOptions, cups_option_t *options);

}  // namespace inkband::printer_app
