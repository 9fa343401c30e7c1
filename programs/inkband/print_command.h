/* print_command.h -- the `inkband print`, `inkband feed` and `inkband presets`
 * subcommands: registration on the program's command line. */
#pragma once

#include <CLI/CLI.hpp>

namespace inkband::cli {

/* Adds `print` to app; when it runs, its exit status goes to *status. */
CLI::App *addPrintCommand(CLI::App &app, int *status);

/* Adds `feed` (the alternate mode's one-page job) and `presets` (the table). */
CLI::App *addFeedCommand(CLI::App &app, int *status);
CLI::App *addPresetsCommand(CLI::App &app, int *status);

}  // namespace inkband::cli
