// output_file.h -- an output written under a temporary name beside its final
// name and renamed only on success, so a failed or interrupted run leaves nothing behind.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace inkband::host {

// One output of a program: the stream of `inkband print`, a preview or report
// of `inkband decode`. "-" is standard output; an existing device, pipe or
// FIFO is written in place (there is no folder to stage it in, and a rename
// would replace the device's name). A regular file is written as
// NAME.tmp-XXXXXX in its folder, synced and renamed over NAME by commit();
// the temporary is removed by the destructor, and by SIGINT, SIGTERM or
// SIGHUP, which then end the program as they would have.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // removes the temporary file unless commit() succeeded
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Creates the temporary file (or opens the direct output); false with a
    // message naming path.
    bool open(const std::string &path, std::string &error);
    // Appends bytes; false once any write has failed.
    bool write(const uint8_t *data, std::size_t size);
    // Why the first failed write failed, naming the output and the system's
    // reason ("out.prn: cannot write the output: No space left on device");
    // empty while every write went out.
    const std::string &writeError() const { return writeError_; }
    // The open stream, for writers that take a FILE; null before open().
    std::FILE *file() const { return file_; }
    // Flushes, syncs, closes and renames the file to its final name; false
    // with a message (the temporary is then removed by the destructor).
    bool commit(std::string &error);

private:
    std::string path_;           // final name
    std::string temporary_;      // name while writing, empty when none exists
    std::FILE *file_ = nullptr;  // open stream
    std::string writeError_;     // see writeError()
    int slot_ = -1;              // entry in the signal cleanup list, -1 for none
    bool direct_ = false;        // standard output, a pipe or a device: written in place
};

// Writes text to path through an OutputFile.
bool writeTextFile(const std::string &path, const std::string &text, std::string &error);

}  // namespace inkband::host
