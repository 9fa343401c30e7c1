/* print_raster.cpp -- the page loop from rows to the host print job. */
#include "host/print_raster.h"

#include <vector>

namespace inkband::cupsraster {

// Pulls rows out of a reader and pushes them into a started print job, one page after another.
// printRasterPages takes each checked page and hands printPage a callback that reads the next row
// on demand, so one row buffer serves the whole loop. A page cut short by bad input or
// cancellation still goes through endPage, whereas a job failure returns at once without it.
RasterOutcome printPage(host::PrintJob &job, int width, int height, host::PixelFormat format,
                        const RowSource &rows, const std::function<bool()> &canceled, std::string &error) {
    if (!job.startPage(width, height, format)) {
        error = job.error();
        return RasterOutcome::JobFailed;
    }
    RasterOutcome outcome = RasterOutcome::Done;
    for (int y = 0; y < height; ++y) {
        if (canceled && canceled()) {
            outcome = RasterOutcome::Canceled;
            break;
        }
        const uint8_t *row = rows(y);
        if (!row) {
            const bool stopped = canceled && canceled();  // the read was cut short on purpose
            outcome = stopped ? RasterOutcome::Canceled : RasterOutcome::RasterFailed;
            break;
        }
        if (!job.writeLine(y, row)) {
            error = job.error();
            return RasterOutcome::JobFailed;
        }
    }
    if (!job.endPage()) {  // the rows so far make a complete page
        error = job.error();
        return RasterOutcome::JobFailed;
    }
    return outcome;
}

RasterOutcome printRasterPages(RasterReader &reader, host::PrintJob &job, const RasterHooks &hooks,
                               std::string &error) {
    const auto canceled = [&hooks] { return hooks.canceled && hooks.canceled(); };
    RasterPage page;
    std::vector<uint8_t> row;
    for (;;) {
        const NextPage next = reader.nextPage(page);
        if (next == NextPage::End) return RasterOutcome::Done;
        if (next == NextPage::Failed) {
            error = reader.error();
            // A cancel that interrupts a blocked header read also arrives here as Failed, so the
            // flag decides which outcome is reported.
            return canceled() ? RasterOutcome::Canceled : RasterOutcome::RasterFailed;
        }
        if (canceled()) return RasterOutcome::Canceled;
        const std::string at = "page " + std::to_string(page.number) + ": ";
        // Refusal comes before startPage, so no page is open that would need ending.
        if (hooks.admitPage && !hooks.admitPage(page, error)) return RasterOutcome::RasterFailed;
        if (hooks.pageStarted) hooks.pageStarted(page);
        // Sized before the first row and left alone during the page, which keeps the pointer the
        // callback returns valid.
        row.resize(host::rowBytes(page.format, page.width));
        const RasterOutcome outcome = printPage(
            job, page.width, page.height, page.format,
            [&](int) { return reader.readRow(row.data()) ? row.data() : nullptr; }, hooks.canceled, error);
        if (outcome == RasterOutcome::JobFailed) {
            error = at + error;
            return outcome;
        }
        // A cancel noticed between rows leaves the reader's error empty and error untouched; one
        // that broke a read passes on the reader's message.
        if (outcome == RasterOutcome::RasterFailed ||
            (outcome == RasterOutcome::Canceled && !reader.error().empty()))
            error = reader.error();
        if (hooks.pageEnded) hooks.pageEnded(page);
        if (outcome != RasterOutcome::Done) return outcome;
    }
}

}  // namespace inkband::cupsraster
