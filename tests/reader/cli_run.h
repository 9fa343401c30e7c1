// cli_run.h -- runs the inkband program the way a user does and keeps what
// it said, for the tests of its subcommands.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/wait.h>

namespace decode_test {

struct Outcome {
    int status;       // exit status
    std::string out;  // standard output
    std::string err;  // standard error
};

inline std::string slurp(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// `inkband ARGS` with its output kept in dir (files out and err).
inline Outcome runCli(const std::string &args, const std::filesystem::path &dir) {
    const std::string command =
        std::string(INKBAND_CLI) + " " + args + " >" + (dir / "out").string() + " 2>" + (dir / "err").string();
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir / "out"), slurp(dir / "err")};
}

}  // namespace decode_test
