/* commands.h -- the inkband program's subcommands: each adds itself to the
 * program's command line; when it runs, its exit status goes to *status. */
#pragma once

#include <CLI/CLI.hpp>

namespace inkband::cli {

/* Refuses an empty value, which (an unset shell variable) would otherwise
 * read as the option left out, with message. */
inline CLI::Validator notEmpty(const std::string &message) {
    return CLI::Validator([message](const std::string &value) { return value.empty() ? message : std::string(); },
                          "");
}
inline const CLI::Validator kNotEmpty = notEmpty("the value is empty (give one, or leave the option out)");

/* `print`: documents and images into one printer stream. */
CLI::App *addPrintCommand(CLI::App &app, int *status);

/* `decode`: a stream's summary, previews and report. */
CLI::App *addDecodeCommand(CLI::App &app, int *status);

/* `feed` (the alternate mode's one-page job) and `presets` (the table). */
CLI::App *addFeedCommand(CLI::App &app, int *status);
CLI::App *addPresetsCommand(CLI::App &app, int *status);

}  // namespace inkband::cli
