/* print_raster.cpp -- the page loop from CUPS raster rows to the host print job. */
#include "host/print_raster.h"

#include <vector>

namespace inkband::cupsraster {

RasterOutcome printRasterPages(RasterReader &reader, host::PrintJob &job, const RasterHooks &hooks,
                               std::string &error)
{
    RasterPage page;
    std::vector<uint8_t> row;
    for (;;) {
        const NextPage next = reader.nextPage(page);
        if (next == NextPage::End) return RasterOutcome::Done;
        if (next == NextPage::Failed) {
            error = reader.error();
            return hooks.cancel && *hooks.cancel ? RasterOutcome::Canceled : RasterOutcome::RasterFailed;
        }
        if (hooks.cancel && *hooks.cancel) return RasterOutcome::Canceled;
        if (!job.startPage(page.width, page.height, page.format)) {
            error = "page " + std::to_string(page.number) + ": " + job.error();
            return RasterOutcome::JobFailed;
        }
        if (hooks.pageStarted) hooks.pageStarted(page);
        row.resize(host::rowBytes(page.format, page.width));
        RasterOutcome outcome = RasterOutcome::Done;
        for (int y = 0; y < page.height; ++y) {
            if (hooks.cancel && *hooks.cancel) {
                outcome = RasterOutcome::Canceled;
                break;
            }
            if (!reader.readRow(row.data())) {
                error = reader.error();
                const bool canceled = hooks.cancel && *hooks.cancel;  // the read was cut short on purpose
                outcome = canceled ? RasterOutcome::Canceled : RasterOutcome::RasterFailed;
                break;
            }
            if (!job.writeLine(y, row.data())) {
                error = "page " + std::to_string(page.number) + ": " + job.error();
                return RasterOutcome::JobFailed;
            }
        }
        if (!job.endPage()) {  // the rows so far make a complete page
            error = "page " + std::to_string(page.number) + ": " + job.error();
            return RasterOutcome::JobFailed;
        }
        if (hooks.pageEnded) hooks.pageEnded(page);
        if (outcome != RasterOutcome::Done) return outcome;
    }
}

} // namespace inkband::cupsraster
