/* commands.h -- the inkband program's subcommands: each adds itself to the
 * program's command line; when it runs, its exit status goes to *status. */
#pragma once

#include <CLI/CLI.hpp>

namespace inkband::cli {

/* `print`: documents and images into one printer stream. */
CLI::App *addPrintCommand(CLI::App &app, int *status);

/* `decode`: a stream's summary, previews and report. */
CLI::App *addDecodeCommand(CLI::App &app, int *status);

/* `feed` (the alternate mode's one-page job) and `presets` (the table). */
CLI::App *addFeedCommand(CLI::App &app, int *status);
CLI::App *addPresetsCommand(CLI::App &app, int *status);

}  // namespace inkband::cli
