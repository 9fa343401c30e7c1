/* output_file.h -- files written under a temporary name in their folder and
 * renamed into place only when complete, so a failure leaves nothing behind. */
#pragma once

#include <cstdio>
#include <string>

namespace inkband::reader {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();                        // removes the temporary file unless committed
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Opens a temporary file next to path; false with error set on failure.
    bool open(const std::string &path, std::string &error);
    std::FILE *file() const { return file_; }
    // Closes and renames the file to its path; false with error set on failure.
    bool commit(std::string &error);

private:
    std::string path_;          // final name
    std::string temporary_;     // name while being written
    std::FILE *file_ = nullptr; // open stream, null once closed
};

// Writes text to path through a temporary file.
bool writeTextFile(const std::string &path, const std::string &text, std::string &error);

} // namespace inkband::reader
