// presets_command.cpp -- `inkband presets`: what each preset selects.
#include <cstdio>
#include <memory>

#include "host/device.h"
#include "host/policy.h"
#include "host/presets.h"
#include "commands.h"

namespace inkband::cli {

CLI::App *addPresetsCommand(CLI::App &app, int *status) {
    auto fields = std::make_shared<bool>(false);
    CLI::App *cmd = app.add_subcommand(
        "presets", "List the presets: one a line, its name first, then what it selects; the default is marked");
    cmd->add_flag("--fields", *fields,
                  "Print each preset's PrintSettings values instead, as a C program sets them");
    cmd->footer("Exit status: 0 success, 2 usage error.");
    cmd->callback([status, fields] {
        for (const host::Preset &p : host::presets()) {
            if (*fields) {  // the record at the preset's own resolution and the full printable line
                std::printf(
                    "%-17s %s\n", p.name,
                    host::settingsText(host::settingsFor(p, p.resolution, host::lineWidthPixels(p.resolution)))
                        .c_str());
                continue;
            }
            // The plan at the preset's own resolution, then the band height at the others.
            host::ModePlan own;
            std::string error, others;
            bool ok =
                host::planFor(host::settingsFor(p, p.resolution, host::lineWidthPixels(p.resolution)), own, error);
            for (int dpi : host::resolutions()) {
                host::ModePlan plan;
                if (!ok || dpi == p.resolution) continue;
                ok = host::planFor(host::settingsFor(p, dpi, host::lineWidthPixels(dpi)), plan, error);
                others += " (" + std::to_string(plan.bandHeight) + " at " + std::to_string(dpi) + " dpi)";
            }
            if (!ok) {
                std::fprintf(stderr, "inkband: preset %s: %s\n", p.name, error.c_str());
                *status = 2;
                return;
            }
            const bool isDefault = std::string_view(p.name) == host::kDefaultPreset;
            std::printf("%-17s %s%s; %s, --dither %s%s\n", p.name, host::describePlan(own).c_str(), others.c_str(),
                        p.summary, host::ditherName(p.dither), isDefault ? " (default)" : "");
        }
        *status = 0;
    });
    return cmd;
}

}  // namespace inkband::cli
