/* decode_command.h -- the `inkband decode` subcommand.
 * Registers the subcommand on the program's command line. */
#pragma once

#include <CLI/CLI.hpp>

namespace inkband::cli {

/* Adds `decode` to app; when it runs, its exit status goes to *status. */
CLI::App *addDecodeCommand(CLI::App &app, int *status);

}
