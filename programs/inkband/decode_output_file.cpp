/* output_file.cpp -- temporary-name-and-rename output files. */
#include "decode_output_file.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace inkband::reader {

// Writes a file under a temporary name and renames it over the final path once it is complete. The
// order is open, write through file(), then commit; if commit is not reached or fails, the
// destructor removes the temporary file. file_ and temporary_ record what is left to clean up.
OutputFile::~OutputFile()
{
    if (file_) std::fclose(file_);
    if (!temporary_.empty()) std::remove(temporary_.c_str());
}

bool OutputFile::open(const std::string &path, std::string &error)
{
    path_ = path;
    // mkstemp replaces the six X's in place, so the buffer then holds the real name. Staying in
    // the target's folder lets rename work within one file system.
    std::string pattern = path + ".XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        error = path + ": cannot create: " + std::strerror(errno);
        return false;
    }
    temporary_ = pattern;
    const mode_t mask = umask(0); // mkstemp makes 0600; give the file the usual permissions
    umask(mask);
    // With a umask of 022 this gives 0644.
    fchmod(fd, 0666 & ~mask);
    file_ = fdopen(fd, "wb");
    if (!file_) {
        error = path + ": cannot open: " + std::strerror(errno);
        close(fd);
        return false;
    }
    return true;
}

bool OutputFile::commit(std::string &error)
{
    // ferror must come before fclose, which ends the stream; fclose can itself fail while
    // flushing.
    const bool written = file_ && std::ferror(file_) == 0;
    const bool closed = file_ && std::fclose(file_) == 0;
    file_ = nullptr;
    if (!written || !closed) {
        error = path_ + ": write failed: " + std::strerror(errno);
        return false;
    }
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        error = path_ + ": cannot rename into place: " + std::strerror(errno);
        return false;
    }
    // An empty name keeps the destructor from removing anything.
    temporary_.clear();
    return true;
}

bool writeTextFile(const std::string &path, const std::string &text, std::string &error)
{
    OutputFile out;
    if (!out.open(path, error)) return false;
    if (std::fwrite(text.data(), 1, text.size(), out.file()) != text.size()) {
        error = path + ": write failed: " + std::strerror(errno);
        return false;
    }
    return out.commit(error);
}

} // namespace inkband::reader
