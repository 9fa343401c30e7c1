/* plane_dump.cpp -- the filter's plane dump file. */
#include "plane_dump.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace inkband::filter {

// Closes a dump left open on an early return; a failure here goes unreported, unlike in close().
PlaneDump::~PlaneDump() {
    if (file_) std::fclose(file_);
}

bool PlaneDump::open(const std::string &path, std::string &error) {
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        error = "cannot write the plane dump " + path + ": " + std::strerror(errno);
        return false;
    }
    // Must come before the first output to the stream; lines then collect in a 1 MiB buffer.
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    std::fputs("inkband-planes 1\n", file_);
    return true;
}

void PlaneDump::write(const host::PlaneLine &line) {
    if (!file_) return;
    // A line without bytes still gets its record, with count 0, so a reader stays in step.
    const std::size_t size = line.bytes ? line.size : 0;
    const int32_t record[8] = {line.page,
                               line.y,
                               line.plane,
                               line.letter,
                               line.span.startPixel,
                               line.span.endPixel,
                               line.span.trimPixels,
                               static_cast<int32_t>(size)};
    // Failures are only remembered here; close() reports them.
    if (std::fwrite(record, sizeof record, 1, file_) != 1) failed_ = true;
    if (size && std::fwrite(line.bytes, 1, size, file_) != size) failed_ = true;
}

bool PlaneDump::close(std::string &error) {
    if (!file_) return true;
    // fclose runs first because it flushes the buffer, so a full disk may show only now.
    const bool ok = std::fclose(file_) == 0 && !failed_;
    // Keeps the destructor from closing the file twice.
    file_ = nullptr;
    if (!ok) error = "writing the plane dump failed";
    return ok;
}

}  // namespace inkband::filter
