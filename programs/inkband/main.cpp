/* main.cpp -- the inkband program: prints documents to printer streams and
 * decodes streams. Each subcommand lives in its own file. */
#include <CLI/CLI.hpp>

#include "decode_command.h"
#include "inkband.h"
#include "print_command.h"

int main(int argc, char **argv)
{
    CLI::App app{"inkband: print documents to printer streams, decode and preview streams"};
    app.set_version_flag("--version", INKBAND_VERSION_STRING);
    app.require_subcommand(1);
    app.footer("Exit status: 0 success, 1 malformed stream (decode), 2 usage error or unusable input.");
    int status = 0;
    inkband::tools::addPrintCommand(app, &status);
    inkband::tools::addDecodeCommand(app, &status);
    inkband::tools::addPresetsCommand(app, &status);
    inkband::tools::addFeedCommand(app, &status);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        int rc = app.exit(e);
        return rc == 0 ? 0 : 2;
    }
    return status;
}
