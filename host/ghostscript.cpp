// ghostscript.cpp -- spawning gs with its pages on a pipe and its messages in
// a temporary file, reaping it, and turning its complaints into our error.
#include "host/ghostscript.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

extern char **environ;

namespace inkband::host {

namespace {

constexpr int kMaxMessages = 200;                      // lines of gs's standard error kept
constexpr const char *kScratchPrefix = "inkband-gs-";  // then the pid of the process that made it

// An unlinked temporary file in dir for gs's standard error: a pipe could
// fill and stall gs while we block reading its pages.
int messageFile(const std::string &dir) {
    std::string name = dir + "/messages-XXXXXX";
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) unlink(name.c_str());
    return fd;
}

// This process's environment with every temporary folder variable naming dir.
std::vector<std::string> environmentWithTemp(const std::string &dir) {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "TMPDIR=", 7) && std::strncmp(*e, "TEMP=", 5) && std::strncmp(*e, "TMP=", 4))
            env.emplace_back(*e);
    for (const char *name : {"TMPDIR=", "TEMP=", "TMP="}) env.push_back(name + dir);
    return env;
}

}  // namespace

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

namespace {

// Removes the folders under base that ScratchFolder made for processes of
// this user that have gone without removing them (ended by a signal).
void sweepScratchFolders(const std::string &base) {
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(base, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kScratchPrefix, 0) != 0) continue;
        char *end = nullptr;
        const long pid = std::strtol(name.c_str() + std::strlen(kScratchPrefix), &end, 10);
        struct stat info {};
        if (pid <= 0 || !end || *end != '-' || lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != geteuid() || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        std::filesystem::remove_all(entry.path(), ec);
    }
}

}  // namespace

bool ScratchFolder::make(const std::string &document, std::string &error) {
    const char *dir = std::getenv("TMPDIR");
    const std::string base = dir && *dir ? dir : "/tmp";
    sweepScratchFolders(base);
    std::string name = base + "/" + kScratchPrefix + std::to_string(getpid()) + "-XXXXXX";
    if (!mkdtemp(name.data())) {  // mode 0700
        error = (document.empty() ? "" : document + ": ") + "cannot make a temporary folder for Ghostscript (" +
                name + "): " + std::strerror(errno);
        return false;
    }
    path_ = name;
    return true;
}

std::string findGhostscript() {
    const char *path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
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

std::vector<std::string> ghostscriptArguments(const GhostscriptRequest &request) {
    std::vector<std::string> args = {"-q",
                                     "-dSAFER",
                                     "-dBATCH",
                                     "-dNOPAUSE",
                                     "-sstdout=%stderr",  // PostScript's own output must not mix with the pages
                                     "-sDEVICE=" + request.device};
    args.push_back(request.xResolution == request.yResolution
                       ? "-r" + std::to_string(request.xResolution)
                       : "-r" + std::to_string(request.xResolution) + "x" + std::to_string(request.yResolution));
    if (request.firstPage > 1) args.push_back("-dFirstPage=" + std::to_string(request.firstPage));
    if (request.lastPage > 0) args.push_back("-dLastPage=" + std::to_string(request.lastPage));
    args.insert(args.end(), request.options.begin(), request.options.end());
    if (!request.outputFile.empty()) args.push_back("-sOutputFile=" + request.outputFile);
    args.insert(args.end(), {"-f", request.document});
    return args;
}

Ghostscript::~Ghostscript() {
    std::string ignored;
    if (pid_ >= 0) finish(true, 0, ignored);
    if (killer_.joinable()) killer_.join();
    if (out_) std::fclose(out_);
    if (errFd_ >= 0) close(errFd_);
}

bool Ghostscript::start(const GhostscriptRequest &request, std::string &error) {
    document_ = request.document;
    return run(ghostscriptArguments(request), error);
}

bool Ghostscript::run(const std::vector<std::string> &arguments, std::string &error) {
    const std::string program = findGhostscript();
    const std::string at = document_.empty() ? "" : document_ + ": ";
    if (program.empty()) {
        error = at + kNoGhostscript;
        return false;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = at + "cannot create a pipe for Ghostscript: " + std::strerror(errno);
        return false;
    }
    if (!scratch_.make(document_, error)) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    errFd_ = messageFile(scratch_.path());
    std::vector<char *> argv = {const_cast<char *>(program.c_str())};
    for (const std::string &a : arguments) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env = environmentWithTemp(scratch_.path());
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // The child of a threaded process: async-signal-safe calls only.
        // gs dies with the thread that started it, even one killed with its
        // process, so no page is rendered for a job nobody reads.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);  // a server's blocked signals are not gs's
        const int in = open("/dev/null", O_RDONLY);
        if (in < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(fds[1], STDOUT_FILENO) < 0 ||
            (errFd_ >= 0 && dup2(errFd_, STDERR_FILENO) < 0))
            _exit(127);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    const int rc = pid_ < 0 ? errno : 0;
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        pid_ = -1;
        error = at + "cannot run " + program + ": " + std::strerror(rc);
        return false;
    }
    // A larger pipe and read buffer: a 600-dpi page is about 100 MB of RGB,
    // and every 64 KiB pipe refill costs two context switches.
    fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
    out_ = fdopen(fds[0], "rb");
    if (!out_) {
        close(fds[0]);
        error = at + "cannot read from Ghostscript: " + std::strerror(errno);
        return false;  // the destructor stops and reaps gs
    }
    setvbuf(out_, nullptr, _IOFBF, 1 << 20);
    return true;
}

void GhostscriptMessages::add(const char *line) {
    const char *text = line + std::strspn(line, " \t*");  // gs indents and stars its PDF complaints
    if (!text[0] || !std::strncmp(text, "INFO:", 5) || !std::strncmp(text, "DEBUG", 5)) return;
    if (lines_.size() >= kMaxMessages) return;
    // "Error: /name in ..." is a PostScript error: gs stops the document
    // there, yet may exit 0 with the pages so far. PDF repairs are starred.
    if (failure_.empty() && line[0] != ' ' && line[0] != '*' && !std::strncmp(text, "Error: ", 7)) failure_ = text;
    lines_.push_back(text);
}

void GhostscriptMessages::clear() {
    lines_.clear();
    failure_.clear();
}

std::string GhostscriptMessages::reason() const {
    if (!failure_.empty()) return failure_;
    return lines_.empty() ? std::string() : lines_.back();
}

std::string ghostscriptError(const std::string &document, int pagesRead, const std::string &reason) {
    return (document.empty() ? "" : document + ": ") + "page " + std::to_string(pagesRead + 1) +
           ": Ghostscript: " + (reason.empty() ? "could not render it" : reason);
}

void Ghostscript::readMessages() {
    messages_.clear();
    if (errFd_ < 0 || lseek(errFd_, 0, SEEK_SET) != 0) return;
    std::FILE *file = fdopen(errFd_, "r");
    if (!file) return;
    errFd_ = -1;  // closed with file
    char line[512];
    while (std::fgets(line, sizeof line, file)) {
        line[std::strcspn(line, "\r\n")] = '\0';
        messages_.add(line);
    }
    std::fclose(file);
}

void Ghostscript::interrupt() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    std::lock_guard lock(killMutex_);
    if (killer_.joinable() || reapingStarted_) return;
    // The pid stays gs's until finish() reaps it, which waits for killer_ first.
    const pid_t pid = pid_;
    try {
        killer_ = std::thread([this, pid] {
            std::unique_lock wait(killMutex_);
            if (!reaping_.wait_for(wait, std::chrono::seconds(1), [this] { return reapingStarted_; }))
                kill(pid, SIGKILL);
        });
    } catch (const std::system_error &) {
        kill(pid, SIGKILL);  // no thread to wait with
    }
}

bool Ghostscript::finish(bool stop, int pagesRead, std::string &error) {
    // Stopped before its pipe closes, so it ends by our signal, not a broken pipe.
    if (stop && pid_ >= 0) kill(pid_, SIGTERM);
    if (out_) std::fclose(out_);
    out_ = nullptr;
    if (pid_ < 0) return true;
    {
        std::lock_guard lock(killMutex_);
        reapingStarted_ = true;
    }
    reaping_.notify_all();
    if (killer_.joinable()) killer_.join();
    int status = 0;
    pid_t reaped = 0;
    // A gs busy in a loop may take its time over SIGTERM: a second, then SIGKILL.
    for (int tick = 0; stop && tick < 100 && (reaped = waitpid(pid_, &status, WNOHANG)) == 0; ++tick)
        usleep(10000);
    if (stop && reaped == 0) kill(pid_, SIGKILL);
    while (reaped <= 0 && waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    // The exit status, or 128 + the signal that ended it.
    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    readMessages();
    if (exitStatus == 0 && !messages_.failed()) return true;
    if (stop && (exitStatus == 128 + SIGTERM || exitStatus == 128 + SIGKILL))
        return true;  // ended by us, not by the document
    error = ghostscriptError(document_, pagesRead, messages_.reason()) +
            (exitStatus ? " (exit status " + std::to_string(exitStatus) + ")" : "");
    return false;
}

}  // namespace inkband::host
