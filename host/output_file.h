// output_file.h -- an output written under a temporary name beside its final
// name and renamed only on success, so a failed run leaves nothing behind.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace inkband::tools {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // removes the temporary file unless commit() succeeded
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Creates the temporary file in path's folder ("-" and anything but a
    // regular file are written directly); false with a message.
    bool open(const std::string &path, std::string &error);
    // Appends bytes; false once any write has failed.
    bool write(const uint8_t *data, std::size_t size);
    // Closes the file and renames it to its final name; false with a message.
    bool commit(std::string &error);

private:
    std::string path_;       // final name
    std::string temporary_;  // name while writing, empty when none exists
    FILE *file_ = nullptr;   // open temporary file
    bool failed_ = false;    // a write failed
    bool direct_ = false;    // standard output, a pipe or a device: written in place
};

// Removes the temporary file of the output being written when the program is
// interrupted (SIGINT, SIGTERM, SIGHUP), then ends it.
void removeOutputOnSignal();

} // namespace inkband::tools
