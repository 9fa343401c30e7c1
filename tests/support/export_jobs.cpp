// export_jobs.cpp -- the job table and the host loop of export_jobs.h.
#include "export_jobs.h"

#include <gtest/gtest.h>

namespace exportjobs {

namespace {

constexpr int16_t kWidth = 120;   // pixels per line
constexpr int32_t kNoStatus = 1;  // no export returns it

// Plane bytes of line y, input plane i: sparse and different per line, so
// that some bands print and some stay empty.
Bytes planeBytes(int32_t y, int i) {
    Bytes bytes(kWidth / 2 + 1, 0);  // room for 4 bits per pixel
    if ((y / 4 + i) % 3 == 0) return bytes;
    const auto yy = static_cast<size_t>(y);
    const auto ii = static_cast<size_t>(i);
    for (size_t k = 0; k < bytes.size(); ++k)
        if ((k * 7 + yy * 3 + ii) % 5 == 0) bytes[k] = static_cast<uint8_t>(k * 37 + yy + ii * 11);
    return bytes;
}

class Host {
public:
    Host(const JobSpec &job, bool retry) : job_(job), retry_(retry) {}

    Outcome run() {
        runJob();
        OutputClose(&ctx_);
        EXPECT_EQ(ctx_, nullptr);
        return outcome_;
    }

private:
    // Whether the job goes on after a call, where failure is the call's
    // documented status for a failed allocation.
    template <class Call>
    bool attempt(const char *what, Call call, int32_t failure) {
        int32_t status = call();
        if (status == failure) {
            EXPECT_FALSE(outcome_.failed) << what << ": a second failure";
            outcome_.failed = true;
            if (!retry_) return false;
            status = call();
        }
        const int32_t ok = failure == OUT_OPEN_FAILED ? OUT_OPEN_OK : OUT_OK;
        EXPECT_EQ(status, ok) << what;
        return status == ok;
    }

    // OutputComplete allocates nothing, so no status counts as its failure.
    bool complete() {
        return attempt(
            "OutputComplete", [&] { return OutputComplete(&ctx_); }, kNoStatus);
    }

    bool line(int32_t y) {
        std::vector<Bytes> planes;
        RasterLine raster{};
        raster.y = y;
        for (int i = 0; i < INKBAND_MAX_INPUT_PLANES; ++i) planes.push_back(planeBytes(y, i));
        for (int i = 0; i < INKBAND_MAX_INPUT_PLANES; ++i)
            raster.spans[i] = PlaneSpan{planes[i].data(), kWidth, static_cast<int16_t>(i * 3), 0, 0};
        const std::vector<Bytes> given = planes;
        OutputList *list = nullptr;
        const bool ok = attempt(
            "OutputProduceTwo",
            [&] {
            const int16_t status = OutputProduceTwo(&ctx_, &raster, &list);
            if (status != OUT_OK) {
                EXPECT_EQ(list, nullptr) << "a failed line wrote listOut";
                EXPECT_EQ(planes, given) << "a failed line changed the host's bytes";
            }
            return status;
            },
            OUT_E_NOMEM);
        if (!ok) return false;
        append(list);
        return complete();
    }

    bool flush() {
        OutputList *list = nullptr;
        const bool ok = attempt(
            "OutputFlush",
            [&] {
            const int16_t status = OutputFlush(&ctx_, &list);
            if (status != OUT_OK) {
                EXPECT_EQ(list, nullptr) << "a failed flush wrote listOut";
            }
            return status;
            },
            OUT_E_NOMEM);
        if (!ok) return false;
        append(list);
        return complete();
    }

    void runJob() {
        if (!attempt(
                "OutputOpen",
                [&] {
            const int32_t status = OutputOpen(&ctx_);
            if (status != OUT_OPEN_OK) {
                EXPECT_EQ(ctx_, nullptr);
            }
            return status;
                },
                OUT_OPEN_FAILED))
            return;
        PrintSettings settings{};
        settings.levelCode = job_.levelCode;
        settings.typeCode = job_.typeCode;
        settings.monoRequest = job_.monoRequest;
        settings.blackVariant = job_.blackVariant;
        settings.alternateMode = job_.alternateMode;
        settings.lineWidth = kWidth;
        if (OutputInitTwo(&ctx_, &settings, INKBAND_INTERFACE_VERSION) != OUT_OK) {
            ADD_FAILURE() << "OutputInitTwo";
            return;
        }
        for (const PageSpec &page : job_.pages) {
            settings.resolution = page.resolution;
            if (!attempt(
                    "OutputInitPart", [&] { return OutputInitPart(&ctx_, &settings); }, OUT_E_NOMEM))
                return;
            for (int32_t y : page.lines)
                if (!line(y)) return;
            if (!flush()) return;
        }
    }

    void append(const OutputList *list) {
        for (int i = 0; i < list->count; ++i)
            outcome_.stream.insert(outcome_.stream.end(), list->items[i].data,
                                   list->items[i].data + list->items[i].length);
    }

    const JobSpec &job_;
    bool retry_;
    OutputContext *ctx_ = nullptr;
    Outcome outcome_;
};

}  // namespace

const std::vector<JobSpec> &allJobs() {
    // Two pages: band changes, bands left empty, a first line beyond band 0.
    static const std::vector<PageSpec> kTwoPages = {
        {300, {0, 1, 5, 9, 30, 31, 70}},
        {600, {20, 21, 40, 41, 90}},
    };
    static const std::vector<JobSpec> kJobs = {
        {"mono", 10, 0, 1, 0, 0, kTwoPages},
        {"cmyk", 5, 0, 0, 0, 0, kTwoPages},
        {"cmyk packed", 10, 0, 0, 0, 0, kTwoPages},
        {"cmyk light", 10, 27, 0, 0, 0, kTwoPages},
        {"cmyk light packed", 10, 0, 0, 1, 0, kTwoPages},
        {"five planes", 10, 7, 0, 0, 0, kTwoPages},
        {"eight planes", 0, 52, 0, 0, 0, kTwoPages},
        // Skips longer than one band skip command, from the first line and
        // between two bands; a page without lines whose flush sends its header.
        {"long skip", 5, 0, 0, 0, 0, {{150, {40000, 40001, 80000}}, {300, {}}}},
        {"alternate mode", 5, 0, 0, 0, 1, {{300, {}}}},
    };
    return kJobs;
}

Outcome runJob(const JobSpec &job, bool retry) { return Host(job, retry).run(); }

}  // namespace exportjobs
