// gs_input.cpp -- PDF and PostScript pages rendered by the Ghostscript program,
// read as a PNM stream from its standard output one row at a time.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/image_input.h"
#include "host/page_input.h"

extern char **environ;

namespace inkband::tools {

namespace {

// A child process whose standard output we read.
struct Child {
    pid_t pid = -1;         // the process, -1 when none
    FILE *out = nullptr;    // its standard output
};

// Starts program with args, its standard output on a pipe (and its errors
// dropped when quiet); false with a message.
bool spawnReading(const std::vector<std::string> &args, Child &child, std::string &error, bool quiet = false) {
    int fds[2];
    if (pipe(fds) != 0) {
        error = std::string("cannot create a pipe: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    if (quiet) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = posix_spawn(&child.pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        child.pid = -1;
        error = "cannot run " + args[0] + ": " + std::strerror(rc);
        return false;
    }
    // A larger pipe and read buffer: a 600-dpi page is about 100 MB of RGB,
    // and every 64 KiB pipe refill costs two context switches.
    fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
    child.out = fdopen(fds[0], "rb");
    if (child.out) setvbuf(child.out, nullptr, _IOFBF, 1 << 20);
    return true;
}

// Waits for the child; its exit status, or -1 when it did not exit normally.
int reap(Child &child, bool kill) {
    if (child.out) std::fclose(child.out);
    child.out = nullptr;
    if (child.pid < 0) return -1;
    if (kill) ::kill(child.pid, SIGTERM);
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {}
    child.pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class GhostscriptSource : public PageSource {
public:
    GhostscriptSource(std::string path, Child child)
        : path_(std::move(path)), child_(child), reader_(path_, child_.out) {}
    ~GhostscriptSource() override { reap(child_, !finished_); }

    bool nextPage(PageInfo &info) override {
        if (finished_) return false;
        if (reader_.readHeader(info, error_)) return true;
        if (!error_.empty()) return false;
        finished_ = true;  // the stream ended cleanly: Ghostscript's status tells the rest
        const int status = reap(child_, false);
        if (status != 0)
            error_ = path_ + ": Ghostscript could not render it (exit status " + std::to_string(status) + ")";
        return false;
    }
    bool readRow(uint8_t *row) override { return reader_.readRow(row, error_); }

private:
    std::string path_;        // the document, for messages
    Child child_;             // the running Ghostscript
    PnmReader reader_;        // its page stream
    bool finished_ = false;   // Ghostscript has been reaped
};

} // namespace

std::string findGhostscript() {
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = dirs.substr(start, end - start);
        const std::string candidate = (dir.empty() ? "." : dir) + "/gs";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

std::unique_ptr<PageSource> openDocument(const std::string &path, const RenderOptions &options,
                                         std::string &error) {
    const std::string gs = findGhostscript();
    if (gs.empty()) {
        error = path + ": PDF and PostScript need Ghostscript: the 'gs' program was not found "
                       "(install the package 'ghostscript')";
        return nullptr;
    }
    std::vector<std::string> args = {gs, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sstdout=%stderr",
                                     options.gray ? "-sDEVICE=pgmraw" : "-sDEVICE=ppmraw",
                                     "-r" + std::to_string(options.resolution)};
    if (options.firstPage > 1) args.push_back("-dFirstPage=" + std::to_string(options.firstPage));
    if (options.lastPage > 0) args.push_back("-dLastPage=" + std::to_string(options.lastPage));
    if (options.fit) {
        args.insert(args.end(), {"-sPAPERSIZE=letter", "-dFIXEDMEDIA", "-dPDFFitPage", "-dFitPage"});
    }
    args.insert(args.end(), {"-sOutputFile=-", "-f", path});
    Child child;
    if (!spawnReading(args, child, error)) {
        error = path + ": " + error;
        return nullptr;
    }
    return std::make_unique<GhostscriptSource>(path, child);
}

int countDocumentPages(const std::string &path) {
    const std::string gs = findGhostscript();
    if (gs.empty()) return 0;
    std::string quoted;  // the path as a PostScript string
    for (char c : path) {
        if (c == '(' || c == ')' || c == '\\') quoted += '\\';
        quoted += c;
    }
    Child child;
    std::string error;
    if (!spawnReading({gs, "-q", "-dSAFER", "-dNODISPLAY", "-dBATCH", "-dNOPAUSE", "--permit-file-read=" + path,
                       "-c", "(" + quoted + ") (r) file runpdfbegin pdfpagecount = quit"},
                      child, error, true))
        return 0;
    char line[64] = {};
    const bool got = std::fgets(line, sizeof line, child.out) != nullptr;
    const int status = reap(child, false);
    return got && status == 0 ? std::atoi(line) : 0;
}

} // namespace inkband::tools
