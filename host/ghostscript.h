// ghostscript.h -- the one launcher of the Ghostscript program: its command
// line, the process, its page stream on a pipe, and its messages as our error.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace inkband::host {

// One rendering of a document.
struct GhostscriptRequest {
    std::string document;              // PDF or PostScript file
    std::string device;                // output device: ppmraw, pgmraw, pwgraster
    int xResolution = 600;             // dots per inch across
    int yResolution = 600;             // dots per inch down
    int firstPage = 1;                 // first page to render, from 1
    int lastPage = 0;                  // last page to render; 0 for all
    std::vector<std::string> options;  // further -d/-s arguments: media, colour space
    std::string outputFile = "-";      // -sOutputFile; empty: none (the display device)
};

// The Ghostscript program to run ("gs" from PATH), or empty when none is installed.
std::string findGhostscript();

// The message for a missing gs program.
inline constexpr const char *kNoGhostscript =
    "Ghostscript is needed: the 'gs' program was not found (install the package 'ghostscript')";

struct RenderOptions;
// The request that renders a document as options ask, to PNM (ppmraw or pgmraw).
GhostscriptRequest documentRequest(const std::string &path, const RenderOptions &options);

// gs's arguments (after the program name) for a request: safe mode, batch,
// pages on standard output.
std::vector<std::string> ghostscriptArguments(const GhostscriptRequest &request);

// gs's messages, one line at a time: progress and INFO lines dropped, the
// first PostScript error kept apart as the reason it stopped.
class GhostscriptMessages {
public:
    void add(const char *line);
    void clear();
    // The first PostScript error, else the last message; empty when gs said nothing.
    std::string reason() const;
    // A PostScript error was reported: gs stops the document there, yet may
    // end without a failure status.
    bool failed() const { return !failure_.empty(); }

private:
    std::vector<std::string> lines_;  // the first 200 kept
    std::string failure_;             // the first PostScript error line, if any
};

// "DOCUMENT: page N: Ghostscript: REASON", N the page after pagesRead, the
// one gs was working on.
std::string ghostscriptError(const std::string &document, int pagesRead, const std::string &reason);

// A folder of Ghostscript's own for one document, made 0700 under TMPDIR (or
// /tmp) and removed with what is in it at the end: the one place where the
// document may write, read back and delete files. Ghostscript's SAFER lets
// a document do all three in its temporary folder, so that folder is this one.
class ScratchFolder {
public:
    ScratchFolder() = default;
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    // Makes the folder; false with a message naming document.
    bool make(const std::string &document, std::string &error);
    // The folder, without a trailing slash; empty until made.
    const std::string &path() const { return path_; }

private:
    std::string path_;  // the folder made; empty: none
};

// A running gs: its standard output is read through stream(); its standard
// error goes to an unlinked temporary file and is read back by finish(). It
// runs with TMPDIR set to a ScratchFolder of its own.
class Ghostscript {
public:
    Ghostscript() = default;
    ~Ghostscript();  // stops and reaps a gs still running
    Ghostscript(const Ghostscript &) = delete;
    Ghostscript &operator=(const Ghostscript &) = delete;

    // Renders request; false with a message naming the document.
    bool start(const GhostscriptRequest &request, std::string &error);
    // Runs gs with these arguments (after the program name).
    bool run(const std::vector<std::string> &arguments, std::string &error);

    // gs's standard output, buffered for large pages; null when not running.
    std::FILE *stream() const { return out_; }

    // Stops gs: SIGTERM now, SIGKILL a second later unless finish() has begun
    // by then, so that a reader blocked on its pipe wakes either way. Safe
    // from another thread while gs runs, never after finish() has begun.
    void interrupt();

    // Waits for gs to end, stopping it first when stop is set (nothing more
    // will be read): SIGTERM, and SIGKILL when it has not ended a second
    // later. False with an error when it failed on its own: exited non-zero
    // or reported a PostScript error, "DOCUMENT: page N: Ghostscript:
    // MESSAGE", N the page after pagesRead, the one it was working on.
    bool finish(bool stop, int pagesRead, std::string &error);

private:
    void readMessages();

    ScratchFolder scratch_;         // gs's temporary folder, removed after gs has been reaped
    pid_t pid_ = -1;                // the process, -1 when none
    std::FILE *out_ = nullptr;      // its standard output
    int errFd_ = -1;                // its standard error, an unlinked file
    std::string document_;          // for messages
    GhostscriptMessages messages_;  // what it wrote to standard error, read back by finish()

    std::mutex killMutex_;             // guards reapingStarted_ and the start of killer_
    std::condition_variable reaping_;  // finish() has begun: killer_ sends nothing
    bool reapingStarted_ = false;      // see reaping_
    std::thread killer_;               // sends SIGKILL a second after interrupt()
};

}  // namespace inkband::host
