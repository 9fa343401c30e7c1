// presets_command.cpp -- `inkband presets` (what each preset selects) and
// `inkband feed` (the alternate mode's one-page job).
#include <cstdio>
#include <memory>

#include "host/print_job.h"
#include "host/output_file.h"
#include "print_command.h"

namespace inkband::tools {

CLI::App *addPresetsCommand(CLI::App &app, int *status) {
    CLI::App *cmd = app.add_subcommand("presets", "List the presets: one a line, its name first, then what it selects");
    cmd->callback([status] {
        for (const host::Preset &p : host::presets()) {
            host::ModePlan at300, at600;
            std::string error;
            if (!host::planFor(host::settingsFor(p, 300, 2550), at300, error) ||
                !host::planFor(host::settingsFor(p, 600, 5100), at600, error)) {
                std::fprintf(stderr, "inkband: preset %s: %s\n", p.name, error.c_str());
                *status = 2;
                return;
            }
            const host::ModePlan &own = p.resolution == 300 ? at300 : at600;
            const host::ModePlan &other = p.resolution == 300 ? at600 : at300;
            std::printf("%-17s %s (%d at %d dpi); %s\n", p.name, host::describePlan(own).c_str(), other.bandHeight,
                        other.resolution, p.summary);
        }
        *status = 0;
    });
    return cmd;
}

CLI::App *addFeedCommand(CLI::App &app, int *status) {
    struct FeedOptions {
        std::string output;                  // stream to write
        std::string preset = "mono-draft";   // codes for the job record
        std::vector<std::string> settings;   // --set field=value
    };
    auto options = std::make_shared<FeedOptions>();
    CLI::App *cmd = app.add_subcommand("feed", "Write the alternate mode's one-page job: a page header and a form feed");
    cmd->footer("Exit status: 0 success, 2 usage error or failure (no output file is left behind).");
    cmd->add_option("-o,--output", options->output, "The stream to write")->required();
    cmd->add_option("-p,--preset", options->preset, "Named settings for the job record")->capture_default_str();
    cmd->add_option("--set", options->settings, "Raw settings field=value over the preset (repeatable)")->allow_extra_args(false);
    cmd->callback([options, status] {
        host::HostJobOptions job;
        job.preset = options->preset;
        job.settings = options->settings;
        OutputFile out;
        std::string error;
        const bool ok = out.open(options->output, error) &&
                        host::writeFeedJob(job, [&](const uint8_t *d, std::size_t n) { return out.write(d, n); }, error) &&
                        out.commit(error);
        if (!ok) std::fprintf(stderr, "inkband: %s\n", error.c_str());
        *status = ok ? 0 : 2;
    });
    return cmd;
}

} // namespace inkband::tools
