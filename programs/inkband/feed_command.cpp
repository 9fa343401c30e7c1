// feed_command.cpp -- `inkband feed`: the alternate mode's one-page job, a
// page header and a form feed, planned as any job is.
#include <cstdio>
#include <memory>

#include "host/job_plan.h"
#include "host/output_file.h"
#include "host/print_job.h"
#include "commands.h"

namespace inkband::cli {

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
        host::OutputFile out;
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

}  // namespace inkband::cli
