// output_file.cpp -- temporary output files renamed on success and removed on
// failure or interruption.
#include "host/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace inkband::host {

namespace {

// Temporary files being written, for the signal handler: fixed storage, since
// the handler may neither allocate nor lock. A process writes a few at once
// (decode's previews: a composite and one image per plane).
constexpr int kSlots = 16;
constexpr std::size_t kPathMax = 4096;
char slotPath[kSlots][kPathMax];
volatile sig_atomic_t slotUsed[kSlots];

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void removeTemporaries(int sig) {
    for (int i = 0; i < kSlots; ++i)
        if (slotUsed[i]) unlink(slotPath[i]);
    signal(sig, SIG_DFL);
    raise(sig);  // delivered on return, so the exit status says which signal ended us
}

// Installs the handler once, for the signals still at their default: an
// ignored signal (nohup) stays ignored, a program's own handler stays.
void installHandler() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int sig : kSignals) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = removeTemporaries;
        sigemptyset(&action.sa_mask);
        for (int other : kSignals) sigaddset(&action.sa_mask, other);
        sigaction(sig, &action, nullptr);
    }
}

// A slot holding path, or -1 when all are taken or the path is too long (the
// file is then still removed on failure, just not on a signal).
int registerTemporary(const std::string &path) {
    if (path.size() >= kPathMax) return -1;
    for (int i = 0; i < kSlots; ++i) {
        if (slotUsed[i]) continue;
        std::memcpy(slotPath[i], path.c_str(), path.size() + 1);
        std::atomic_signal_fence(std::memory_order_seq_cst);  // the path is whole before the handler can see it
        slotUsed[i] = 1;
        installHandler();
        return i;
    }
    return -1;
}

void unregisterTemporary(int &slot) {
    if (slot >= 0) slotUsed[slot] = 0;
    slot = -1;
}

// The folder a path's file goes in.
std::string folderOf(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

OutputFile::~OutputFile() {
    if (file_) std::fclose(file_);
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
        unregisterTemporary(slot_);
    }
}

bool OutputFile::open(const std::string &path, std::string &error) {
    path_ = path;
    if (path.empty()) {
        error = "the output's name is empty (give a file name, or - for standard output)";
        return false;
    }
    struct stat st {};
    if (path == "-" || (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))) {
        if (path != "-" && S_ISDIR(st.st_mode)) {
            error = path + ": cannot create the output: it is a folder";
            return false;
        }
        file_ =
            path == "-" ? fdopen(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0), "wb") : std::fopen(path.c_str(), "wbe");
        direct_ = true;
        if (!file_) {
            error = path + ": cannot open the output (" + std::strerror(errno) + ")";
            return false;
        }
        return true;
    }
    const std::string folder = folderOf(path);
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = path + ": cannot create the output: the folder " + folder + " does not exist";
        return false;
    }
    std::string pattern = path + ".tmp-XXXXXX";
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);  // not inherited by Ghostscript
    if (fd < 0) {
        error = path + ": cannot create the output (" + std::strerror(errno) + ")";
        return false;
    }
    temporary_ = pattern;
    slot_ = registerTemporary(temporary_);
    const mode_t mask = umask(0);  // mkstemp makes 0600; give the file the usual permissions
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    file_ = fdopen(fd, "wb");
    if (!file_) {
        close(fd);
        error = path + ": cannot open the output (" + std::strerror(errno) + ")";
        return false;
    }
    return true;
}

bool OutputFile::write(const uint8_t *data, std::size_t size) {
    if (!file_ || std::ferror(file_)) return false;
    if (std::fwrite(data, 1, size, file_) == size) return true;
    writeError_ = (path_ == "-" ? std::string("standard output") : path_) +
                  ": cannot write the output: " + std::strerror(errno);
    return false;
}

bool OutputFile::commit(std::string &error) {
    if (!file_) {
        error = path_ + ": no output open";
        return false;
    }
    // Synced before the rename, so a crash leaves the old file or the whole new one.
    bool written = std::fflush(file_) == 0 && !std::ferror(file_);
    if (written && !direct_) written = fsync(fileno(file_)) == 0;
    const int writeErrno = errno;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!written || !closed) {
        error = writeError_.empty()
                    ? path_ + ": cannot write the output: " + std::strerror(written ? errno : writeErrno)
                    : writeError_;
        return false;
    }
    if (direct_) return true;
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        error = path_ + ": cannot rename the finished output into place (" + std::strerror(errno) + ")";
        return false;
    }
    unregisterTemporary(slot_);
    temporary_.clear();
    return true;
}

bool writeTextFile(const std::string &path, const std::string &text, std::string &error) {
    OutputFile out;
    if (!out.open(path, error)) return false;
    out.write(reinterpret_cast<const uint8_t *>(text.data()), text.size());  // a failed write fails commit()
    return out.commit(error);
}

}  // namespace inkband::host
