// presets_command.cpp -- `inkband presets` (what each preset selects) and
// `inkband feed` (the alternate mode's one-page job).
#include <cstdio>
#include <memory>

#include "host/device.h"
#include "host/policy.h"
#include "host/print_job.h"
#include "host/output_file.h"
#include "print_command.h"

namespace inkband::tools {

CLI::App *addPresetsCommand(CLI::App &app, int *status) {
    auto fields = std::make_shared<bool>(false);
    CLI::App *cmd = app.add_subcommand(
        "presets", "List the presets: one a line, its name first, then what it selects; the default is marked");
    cmd->add_flag("--fields", *fields,
                  "Print each preset's PrintSettings values instead, as a C program sets them");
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
            std::printf("%-17s %s%s; %s%s\n", p.name, host::describePlan(own).c_str(), others.c_str(), p.summary,
                        isDefault ? " (default)" : "");
        }
        *status = 0;
    });
    return cmd;
}

CLI::App *addFeedCommand(CLI::App &app, int *status) {
    struct FeedOptions {
        std::string output;                         // stream to write
        std::string preset = host::kDefaultPreset;  // codes for the job record
        std::vector<std::string> settings;          // --set field=value
    };
    auto options = std::make_shared<FeedOptions>();
    CLI::App *cmd =
        app.add_subcommand("feed", "Write the alternate mode's one-page job: a page header and a form feed");
    cmd->footer("Exit status: 0 success, 2 usage error or failure (no output file is left behind).");
    cmd->add_option("-o,--output", options->output, "The stream to write")->required();
    cmd->add_option("-p,--preset", options->preset, "Named settings for the job record")->capture_default_str();
    cmd->add_option("--set", options->settings, "Raw settings field=value over the preset (repeatable)")
        ->allow_extra_args(false);
    cmd->callback([options, status] {
        host::PlanRequest request;
        request.preset = options->preset;
        request.settings = options->settings;
        request.feed = true;
        host::JobPlan plan;
        OutputFile out;
        std::string error;
        const bool ok = host::planJob(request, plan, error) && out.open(options->output, error) &&
                        host::writeFeedJob(
                            plan, [&](const uint8_t *d, std::size_t n) { return out.write(d, n); }, error) &&
                        out.commit(error);
        if (!ok) std::fprintf(stderr, "inkband: %s\n", error.c_str());
        *status = ok ? 0 : 2;
    });
    return cmd;
}

}  // namespace inkband::tools
