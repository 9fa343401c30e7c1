/* report.h -- how every subcommand of the inkband program reports: the exit
 * statuses its --help lists and the one message prefix. */
#pragma once

#include <cstdio>
#include <string>

namespace inkband::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitMalformed = 1;  // decode: the stream is malformed
inline constexpr int kExitUsage = 2;      // usage error, unusable input or a failed output

// "inkband: MESSAGE" on standard error; returns status, so `return reportError(...)` ends a subcommand.
inline int reportError(const std::string &message, int status = kExitUsage) {
    std::fprintf(stderr, "inkband: %s\n", message.c_str());
    return status;
}

// "inkband: MESSAGE" on standard error for what the user should know but
// does not stop the run (a guess, a cut).
inline void reportNote(const std::string &message) { std::fprintf(stderr, "inkband: %s\n", message.c_str()); }

}  // namespace inkband::cli
