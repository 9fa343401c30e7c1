/* main.cpp -- the inkband program: prints documents to printer streams and
 * decodes streams. Each subcommand lives in its own file. */
#include <CLI/CLI.hpp>

#include "commands.h"
#include "inkband.h"
#include "report.h"

int main(int argc, char **argv) {
    CLI::App app{"inkband: print documents to printer streams, decode and preview streams"};
    app.set_version_flag("--version", INKBAND_VERSION_STRING);
    app.require_subcommand(1);
    app.footer("Exit status: 0 success, 1 malformed stream (decode), 2 usage error or unusable input.");
    // Command line errors carry the same prefix as every other message.
    app.failure_message([](const CLI::App *cli, const CLI::Error &e) {
        return "inkband: " + CLI::FailureMessage::simple(cli, e);
    });
    int status = inkband::cli::kExitOk;
    inkband::cli::addPrintCommand(app, &status);
    inkband::cli::addDecodeCommand(app, &status);
    inkband::cli::addPresetsCommand(app, &status);
    inkband::cli::addFeedCommand(app, &status);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        const int rc = app.exit(e);
        return rc == 0 ? inkband::cli::kExitOk : inkband::cli::kExitUsage;
    }
    return status;
}
