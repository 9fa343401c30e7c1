/* decode_command.cpp -- the `inkband decode` subcommand: reads a command
 * stream, checks it and reports what it holds. */
#include "decode/decode_command.h"

namespace inkband::tools {

CLI::App *addDecodeCommand(CLI::App &app, int *status)
{
    CLI::App *cmd = app.add_subcommand("decode", "Check a printer stream and report what it holds");
    cmd->callback([status] { *status = 2; });
    return cmd;
}

}
