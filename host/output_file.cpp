// output_file.cpp -- temporary output files renamed on success and removed on
// failure or interruption.
#include "host/output_file.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace inkband::tools {

namespace {

// The temporary file being written, for the signal handler (one per process).
char signalPath[4096];
volatile sig_atomic_t signalPathSet = 0;

void onSignal(int sig) {
    if (signalPathSet) unlink(signalPath);
    signal(sig, SIG_DFL);
    raise(sig);
}

} // namespace

void removeOutputOnSignal() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, onSignal);
}

OutputFile::~OutputFile() {
    if (file_) std::fclose(file_);
    if (!temporary_.empty()) {
        signalPathSet = 0;
        std::remove(temporary_.c_str());
    }
}

bool OutputFile::open(const std::string &path, std::string &error) {
    path_ = path;
    // "-", a terminal, a pipe or a device is written as it is: there is no
    // folder to stage a file in, and renaming would replace the device's name.
    struct stat st{};
    if (path == "-" || (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))) {
        file_ = path == "-" ? fdopen(dup(STDOUT_FILENO), "wb") : std::fopen(path.c_str(), "wb");
        direct_ = true;
        if (!file_) {
            error = path + ": cannot open the output (" + std::strerror(errno) + ")";
            return false;
        }
        return true;
    }
    std::string pattern = path + ".tmp-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        error = path + ": cannot create the output (" + std::strerror(errno) + ")";
        return false;
    }
    const mode_t mask = umask(0);  // mkstemp makes 0600; give the file the usual permissions
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    temporary_ = pattern;
    if (temporary_.size() < sizeof signalPath) {
        std::memcpy(signalPath, temporary_.c_str(), temporary_.size() + 1);
        signalPathSet = 1;
    }
    file_ = fdopen(fd, "wb");
    if (!file_) {
        close(fd);
        error = path + ": cannot open the output (" + std::strerror(errno) + ")";
        return false;
    }
    return true;
}

bool OutputFile::write(const uint8_t *data, std::size_t size) {
    if (failed_ || !file_) return false;
    failed_ = std::fwrite(data, 1, size, file_) != size;
    return !failed_;
}

bool OutputFile::commit(std::string &error) {
    if (!file_) {
        error = path_ + ": no output open";
        return false;
    }
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (failed_ || !closed) {
        error = path_ + ": writing the output failed (" + std::strerror(errno) + ")";
        return false;
    }
    if (direct_) return true;
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        error = path_ + ": cannot rename the finished output into place (" + std::strerror(errno) + ")";
        return false;
    }
    signalPathSet = 0;
    temporary_.clear();
    return true;
}

} // namespace inkband::tools
