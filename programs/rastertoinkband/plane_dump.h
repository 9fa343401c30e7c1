/* plane_dump.h -- writes every plane line the filter hands the library to a
 * file, so tests can compare them with the planes decoded from the stream. */
#pragma once

#include <cstdio>
#include <string>

#include "host/print_job.h"

namespace inkband::filter {

// File layout: the line "inkband-planes 1\n", then per plane line eight
// native-endian 32-bit integers (page from 0, y, plane, letter, startPixel,
// endPixel, trimPixels, byte count) followed by the bytes.
class PlaneDump {
public:
    ~PlaneDump();
    bool open(const std::string &path, std::string &error);
    void write(const host::PlaneLine &line);
    bool close(std::string &error);  // false when a write failed

private:
    std::FILE *file_ = nullptr;  // the dump, null when closed
    bool failed_ = false;        // a write failed
};

}  // namespace inkband::filter
