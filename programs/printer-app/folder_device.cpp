// folder_device.cpp -- the device behind file: URIs: a folder the policy
// allows, one new file per job, never an existing file opened or replaced.
// A job's file is written under NAME.part and takes its name once whole;
// a job that wrote nothing leaves no file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <unistd.h>

#include "folder_device.h"
#include "job_error.h"

namespace inkband::printer_app {

namespace {

const DevicePolicy *gPolicy = nullptr;  // set once before the first printer

// One open folder device: the folder, and the file of the job printing now.
struct FolderOutput {
    int folderFd = -1;      // the folder, opened at device open
    int fileFd = -1;        // the current job's file, open under its .part name; -1 between jobs
    std::string partName;   // that file's name while it is written
    std::string finalName;  // the name it takes when the job ends with its stream whole
    int writeError = 0;     // errno of the job's first failed write; 0 while all went out
    bool written = false;   // a byte of the current job reached its file
};

constexpr const char *kPartSuffix = ".part";

// Devices of ours, so that a job's callbacks can tell them from PAPPL's.
std::mutex gOpenMutex;
std::set<pappl_device_t *> gOpen;

FolderOutput *outputOf(pappl_device_t *device) {
    std::lock_guard<std::mutex> lock(gOpenMutex);
    return gOpen.count(device) ? static_cast<FolderOutput *>(papplDeviceGetData(device)) : nullptr;
}

bool folderOpen(pappl_device_t *device, const char *uri, const char *) {
    std::string folder, error;
    if (!gPolicy || !checkDeviceUri(*gPolicy, uri ? uri : "", folder, error)) {
        papplDeviceError(device, "%s", error.empty() ? "file: devices are not set up" : error.c_str());
        return false;
    }
    // folder is a real path: a symbolic link there now means it was swapped.
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        papplDeviceError(device, "Cannot open the folder '%s': %s", folder.c_str(), std::strerror(errno));
        return false;
    }
    auto *output = new FolderOutput;
    output->folderFd = fd;
    papplDeviceSetData(device, output);
    std::lock_guard<std::mutex> lock(gOpenMutex);
    gOpen.insert(device);
    return true;
}

void closeFile(FolderOutput &output) {
    if (output.fileFd >= 0) close(output.fileFd);
    output.fileFd = -1;
}

void folderClose(pappl_device_t *device) {
    {
        std::lock_guard<std::mutex> lock(gOpenMutex);
        gOpen.erase(device);
    }
    auto *output = static_cast<FolderOutput *>(papplDeviceGetData(device));
    if (!output) return;
    closeFile(*output);
    close(output->folderFd);
    delete output;
    papplDeviceSetData(device, nullptr);
}

ssize_t folderRead(pappl_device_t *, void *, size_t) { return 0; }  // a folder answers nothing

ssize_t folderWrite(pappl_device_t *device, const void *buffer, size_t bytes) {
    auto *output = static_cast<FolderOutput *>(papplDeviceGetData(device));
    if (!output || output->fileFd < 0) {
        papplDeviceError(device, "No job file is open on this folder device.");
        errno = EBADF;
        return -1;
    }
    const char *data = static_cast<const char *>(buffer);
    size_t done = 0;
    while (done < bytes) {
        ssize_t n = write(output->fileFd, data + done, bytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (!output->writeError) output->writeError = errno;
            papplDeviceError(device, "Cannot write the job file: %s", std::strerror(errno));
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    output->written = output->written || bytes > 0;
    return static_cast<ssize_t>(bytes);
}

pappl_preason_t folderStatus(pappl_device_t *) { return PAPPL_PREASON_NONE; }

// Offers the allowed output folders as devices (the Add Printer page, `devices`).
bool folderList(pappl_device_cb_t cb, void *data, pappl_deverror_cb_t, void *) {
    if (!gPolicy) return false;
    for (const std::string &folder : gPolicy->folders) {
        char uri[1024];
        httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof uri, "file", nullptr, "", 0, folder.c_str());
        const std::string info = "Output folder " + folder;
        if (cb(info.c_str(), uri, "", data)) return true;
    }
    return false;
}

// Renames the job's file from its .part name to its final one, never over
// an existing file: renameat2's RENAME_NOREPLACE, or a hard link where the
// file system lacks it. False with errno set.
bool giveFinalName(const FolderOutput &output) {
    const char *part = output.partName.c_str();
    const char *file = output.finalName.c_str();
    if (renameat2(output.folderFd, part, output.folderFd, file, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL || linkat(output.folderFd, part, output.folderFd, file, 0) != 0) return false;
    unlinkat(output.folderFd, part, 0);
    return true;
}

}  // namespace

void installFolderDevice(const DevicePolicy *policy) {
    gPolicy = policy;
    static bool installed = false;
    if (installed) return;
    installed = true;
    papplDeviceIsSupported("socket://localhost");  // PAPPL makes its schemes; ours then replaces its file:
    papplDeviceAddScheme("file", PAPPL_DEVTYPE_FILE, folderList, folderOpen, folderClose, folderRead, folderWrite,
                         folderStatus, nullptr);
}

bool openJobFile(pappl_job_t *job, pappl_device_t *device) {
    FolderOutput *output = outputOf(device);
    if (!output) return true;
    papplDeviceFlush(device);
    closeFile(*output);
    output->writeError = 0;
    output->written = false;
    const char *name = papplJobGetName(job);
    // O_EXCL: a name taken by any file, an earlier job's or not, is never
    // reused; nor is one whose final name is taken.
    for (int attempt = 1; attempt <= 100; ++attempt) {
        std::string file = jobFileName(papplJobGetID(job), name ? name : "", attempt);
        std::string part = file + kPartSuffix;
        output->fileFd =
            openat(output->folderFd, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
        if (output->fileFd < 0 && errno != EEXIST) break;
        if (output->fileFd < 0) continue;
        if (faccessat(output->folderFd, file.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
            closeFile(*output);
            unlinkat(output->folderFd, part.c_str(), 0);
            continue;
        }
        output->partName = part;
        output->finalName = file;
        papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Writing to the job file '%s'.", part.c_str());
        return true;
    }
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Cannot create the job file: %s", std::strerror(errno));
    papplJobSetMessage(job, "Cannot create the job file: %s", std::strerror(errno));
    return false;
}

bool closeJobFile(pappl_job_t *job, pappl_device_t *device, bool cut) {
    FolderOutput *output = outputOf(device);
    if (!output || output->fileFd < 0) return true;
    papplDeviceFlush(device);
    int error = output->writeError;
    if (close(output->fileFd) != 0 && !error) error = errno;
    output->fileFd = -1;
    if (!error && cut) {
        unlinkat(output->folderFd, output->partName.c_str(), 0);
        papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Canceled part way through the stream: no job file is kept.");
        return true;
    }
    if (!error && !output->written) {
        // A job that ended before its first page leaves no empty file behind.
        unlinkat(output->folderFd, output->partName.c_str(), 0);
        papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Nothing was printed: no job file is kept.");
        return true;
    }
    if (!error && !giveFinalName(*output)) error = errno;
    if (!error) {
        papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Wrote the job file '%s'.", output->finalName.c_str());
        return true;
    }
    // A stream cut by a failed write is no use to anyone: nothing is kept.
    unlinkat(output->folderFd, output->partName.c_str(), 0);
    std::string message =
        "Cannot write the job file '" + output->finalName + "': " + std::strerror(error) +
        (error == ENOSPC || error == EDQUOT ? " (the output folder's file system is full)" : "") +
        "; the partial file was removed.";
    reportJobError(job, PAPPL_JREASON_NONE, message);
    return false;
}

}  // namespace inkband::printer_app
