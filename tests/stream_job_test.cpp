// Whole jobs through the exports: the exact lists of a band sequence, page
// ends, the completion clean-ups, and every limit a line can run into.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/context.h"
#include "platform/memory.h"
#include "stream_reader.h"

using namespace inkband;

namespace {

using Bytes = std::vector<uint8_t>;

PrintSettings settingsFor(int16_t levelCode, int16_t typeCode, int16_t resolution, int16_t lineWidth) {
    PrintSettings s{};
    s.levelCode = levelCode;
    s.typeCode = typeCode;
    s.resolution = resolution;
    s.lineWidth = lineWidth;
    return s;
}

// A job on one context; lines are given as one byte vector per input plane
// (empty vector: no data for that plane).
class Job {
public:
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed open
    // is recorded and construction goes on.
    explicit Job(const PrintSettings &job) : settings_(job) {
        EXPECT_EQ(OutputOpen(&ctx_), OUT_OPEN_OK);
        EXPECT_EQ(OutputInitTwo(&ctx_, &job, 333), OUT_OK);
    }
    ~Job() { OutputClose(&ctx_); }

    int16_t startPage() { return OutputInitPart(&ctx_, &settings_); }

    // Produces one line; on success returns the list's items and completes.
    int16_t line(int32_t y, std::vector<Bytes> planes, std::vector<Bytes> *items = nullptr,
                 int16_t trimPixels = 0) {
        // The bytes move into a member so that they outlive the call: planes() then shows whether
        // the library changed them.
        planes_ = std::move(planes);
        RasterLine raster{};
        raster.y = y;
        for (size_t i = 0; i < planes_.size(); ++i) {
            if (planes_[i].empty()) continue;
            raster.spans[i].data = planes_[i].data();
            // pixelsOf reads the shift from the context, so the context must be set up before a
            // line with data is built. 8 bytes with a shift of 3 are 64 pixels.
            raster.spans[i].endPixel = static_cast<int16_t>(pixelsOf(i, planes_[i].size()));
            raster.spans[i].trimPixels = trimPixels;
        }
        OutputList *list = nullptr;
        const int16_t status = OutputProduceTwo(&ctx_, &raster, &list);
        if (status != OUT_OK) return status;
        // The items are copied before OutputComplete runs, and the list is not touched after it.
        collect(list, items);
        return OutputComplete(&ctx_);
    }

    int16_t flush(std::vector<Bytes> *items = nullptr) {
        OutputList *list = nullptr;
        const int16_t status = OutputFlush(&ctx_, &list);
        if (status != OUT_OK) return status;
        collect(list, items);
        return OutputComplete(&ctx_);
    }

    OutputContext *&ctx() { return ctx_; }
    const Bytes &stream() const { return stream_; }
    const std::vector<Bytes> &planes() const { return planes_; }

private:
    int pixelsOf(size_t plane, size_t bytes) const { return static_cast<int>(bytes) << ctx_->planes[plane].shift; }
    void collect(const OutputList *list, std::vector<Bytes> *items) {
        for (int i = 0; i < list->count; ++i) {
            const OutputItem &item = list->items[i];
            Bytes bytes(item.data, item.data + item.length);
            stream_.insert(stream_.end(), bytes.begin(), bytes.end());
            if (items) items->push_back(bytes);
        }
    }

    PrintSettings settings_;
    OutputContext *ctx_ = nullptr;
    std::vector<Bytes> planes_;
    Bytes stream_;
};

const Bytes kPageHeader8 = {0x1B, 0x28, 0x49, 0x01, 0x00, 0x01, 0x1B, 0x28, 0x4A, 0x01, 0x00, 0x08};
const Bytes kEmptyBlock = {0x1B, 0x28, 0x46, 0x00, 0x00};

Bytes skipCommand(int count) {
    return {0x1B, 0x28, 0x65, 0x02, 0x00, static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)};
}

// Mode 3 (C M Y K; depths 4, 4, 2, 1 bits) with 8-line bands.
PrintSettings mode3Eight() { return settingsFor(5, 0, 300, 64); }

}  // namespace

// The block of a band goes out when a line of a later band arrives, not when its eighth line is
// in. y 0 sends just the page header and y 1 to 7 send nothing; y 20 lies in band 2 (20 / 8), so
// it sends band 0 and skips the untouched band 1 in the same list.
TEST(BandSequence, WorkedExampleListsItemByItem) {
    Job job(mode3Eight());
    ASSERT_EQ(job.startPage(), OUT_OK);
    // K plane (1 bit, 8 bytes) with data in byte 2 only: FF 00 | 00 FF | 80.
    const Bytes k = {0, 0, 0xFF, 0, 0, 0, 0, 0};
    std::vector<Bytes> items;
    ASSERT_EQ(job.line(0, {{}, {}, {}, k}, &items), OUT_OK);
    EXPECT_EQ(items, std::vector<Bytes>{kPageHeader8});
    for (int y = 1; y < 8; ++y) {
        items.clear();
        ASSERT_EQ(job.line(y, {{}, {}, {}, k}, &items), OUT_OK);
        EXPECT_TRUE(items.empty()) << "line " << y;
    }
    items.clear();
    Bytes c(32, 0);
    c[0] = 0x12;
    ASSERT_EQ(job.line(20, {c, {}, {}, {}}, &items), OUT_OK);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], (Bytes{0x1B, 0x28, 0x4C, 0x01, 0x00, 0x4B}));
    Bytes block = {0x1B, 0x28, 0x46, 40, 0};
    for (int y = 0; y < 8; ++y) block.insert(block.end(), {0xFF, 0x00, 0x00, 0xFF, 0x80});
    EXPECT_EQ(items[1], block);
    EXPECT_EQ(items[2], skipCommand(1));

    // After completion band 2 is being built: lines 16-19 empty, then line 20.
    const Chunk &band = job.ctx()->planes[0].bandChain;
    // The length 7 is four end markers for y 16 to 19 and three bytes for y 20. The 31 zeros after
    // 0x12 are left out, as the end marker stands for them.
    EXPECT_EQ(Bytes(band.start, band.start + band.used),
              (Bytes{0x1B, 0x28, 0x46, 7, 0, 0x80, 0x80, 0x80, 0x80, 0x00, 0x12, 0x80}));
    EXPECT_EQ(job.ctx()->stagingChunk[0].used, 5);
}

// y 26 is the third line of band 3, so bands 0 to 2 are pending and go out as one skip ahead of
// the block. In the block, 80 80 are y 24 and 25, 00 80 80 is the data byte 0x80 with its end
// marker, and the last five bytes close y 27 to 31.
TEST(BandSequence, FirstLineBeyondBandZeroCountsEarlierBandsAsPending) {
    Job job(mode3Eight());
    ASSERT_EQ(job.startPage(), OUT_OK);
    const Bytes k = {0x80, 0, 0, 0, 0, 0, 0, 0};
    std::vector<Bytes> items;
    ASSERT_EQ(job.line(26, {{}, {}, {}, k}, &items), OUT_OK);  // band 3, line 2
    EXPECT_EQ(items, std::vector<Bytes>{kPageHeader8});
    EXPECT_EQ(job.ctx()->pendingSkipBands, 3);
    items.clear();
    ASSERT_EQ(job.flush(&items), OUT_OK);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], skipCommand(3));
    EXPECT_EQ(items[1], (Bytes{0x1B, 0x28, 0x4C, 0x01, 0x00, 0x4B}));
    EXPECT_EQ(items[2],
              (Bytes{0x1B, 0x28, 0x46, 10, 0, 0x80, 0x80, 0x00, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}));
}

// One skip command carries at most 32767 bands, so a longer gap takes several: 65535 is 32767
// twice and then 1. With one line a band, y equals the band number.
TEST(BandSequence, SkipCommandsSplitAtTheLargestCount) {
    struct Case {
        int32_t bands;
        std::vector<int> counts;
    };
    const Case cases[] = {
        {32767, {32767}},
        {32768, {32767, 1}},
        {65534, {32767, 32767}},
        {65535, {32767, 32767, 1}},
    };
    for (const Case &c : cases) {
        Job job(settingsFor(5, 0, 150, 64));  // 1-line bands
        ASSERT_EQ(job.startPage(), OUT_OK);
        const Bytes k = {1, 0, 0, 0, 0, 0, 0, 0};
        ASSERT_EQ(job.line(c.bands, {{}, {}, {}, k}), OUT_OK);
        std::vector<Bytes> items;
        ASSERT_EQ(job.flush(&items), OUT_OK);
        ASSERT_EQ(items.size(), c.counts.size() + 2) << c.bands;
        for (size_t i = 0; i < c.counts.size(); ++i) EXPECT_EQ(items[i], skipCommand(c.counts[i]));
    }
}

// A band whose data is all zero prints nothing, but that is settled just when the next band
// begins. y 8 sends band 0, y 16 finds band 1 empty and adds it to the pending count, and y 24
// sends the skip ahead of band 2.
TEST(BandSequence, EmptyBandsJoinThePendingCountAndSelectionRepeatsAreDropped) {
    Job job(mode3Eight());
    ASSERT_EQ(job.startPage(), OUT_OK);
    const Bytes k = {0, 0, 0, 0, 0, 0, 0, 0x11};
    ASSERT_EQ(job.line(0, {{}, {}, {}, k}), OUT_OK);
    ASSERT_EQ(job.line(8, {{}, {}, {}, Bytes(8, 0)}), OUT_OK);  // band 1: nothing to print
    std::vector<Bytes> items;
    ASSERT_EQ(job.line(16, {{}, {}, {}, k}, &items), OUT_OK);  // band 1 judged empty
    EXPECT_TRUE(items.empty());
    items.clear();
    ASSERT_EQ(job.line(24, {{}, {}, {}, k}, &items), OUT_OK);  // band 2 sent after one skip
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], skipCommand(1));
    // Five bytes of block header, five for the first line (FA 00 for seven zeros, 00 11, 80) and
    // seven end markers.
    EXPECT_EQ(items[1].size(), 5u + 5 + 7);  // same selection: no command
}

// The stream as a line of tokens: H page header, S:letters selection,
// B plane block with data, b empty plane block, K:n skip.
std::string outline(const Bytes &stream) {
    const readback::ParsedStream parsed = readback::parseStream(stream);
    EXPECT_TRUE(parsed.ok()) << parsed.error;
    std::string text;
    for (const readback::Command &c : parsed.commands) {
        using Kind = readback::Command::Kind;
        if (!text.empty()) text += ' ';
        switch (c.kind) {
        case Kind::PageHeader: text += 'H'; break;
        case Kind::Skip: text += "K:" + std::to_string(c.count); break;
        case Kind::Select:
            text += "S:";
            // Clearing the top bit keeps the text readable, but the second four letters of an
            // eight-plane selection then look like the first four.
            for (uint8_t letter : c.letters) text += static_cast<char>(letter & 0x7F);
            break;
        case Kind::PlaneBlock: text += c.data.empty() ? 'b' : 'B'; break;
        case Kind::FormFeed: text += 'F'; break;
        }
    }
    return text;
}

TEST(BandSequence, SelectionFollowsThePlanesWithData) {
    // Five planes C M Y K k (2p, 2p, 1, 1, 2p bits), 8-line bands: one line
    // per band, with data on the planes listed.
    Job job(settingsFor(10, 7, 300, 64));
    ASSERT_EQ(job.startPage(), OUT_OK);
    const std::vector<std::vector<int>> bands = {{3}, {4}, {3, 4}, {3, 4}, {0}, {}, {3}};
    for (size_t b = 0; b < bands.size(); ++b) {
        std::vector<Bytes> planes(5);
        for (int p : bands[b]) {
            planes[p] = Bytes(p == 2 || p == 3 ? 8 : 16, 0);
            planes[p][1] = 0x40;  // one pixel of value 1
        }
        ASSERT_EQ(job.line(static_cast<int32_t>(b * 8), planes), OUT_OK) << b;
    }
    ASSERT_EQ(job.flush(), OUT_OK);
    // K and k can be selected alone or together; once plane C has data, the whole set is selected
    // and planes without data get an empty block. Band 3 repeats the selection of band 2 and needs
    // no command, and the empty band 5 becomes K:1.
    EXPECT_EQ(outline(job.stream()), "H S:K B S:k B S:Kk B B B B S:CMYKk B b b b b K:1 S:K B");
}

TEST(BandSequence, SplitModeSelectsTheLowerKAloneOrEveryPlane) {
    // Input plane 3 value 1 prints on output plane 3 only; value 3 also on plane 7.
    Job job(settingsFor(0, 52, 300, 16));
    ASSERT_EQ(job.startPage(), OUT_OK);
    ASSERT_EQ(job.line(0, {{}, {}, {}, Bytes{0x10, 0, 0, 0, 0, 0, 0, 0}}), OUT_OK);
    ASSERT_EQ(job.line(8, {{}, {}, {}, Bytes{0x30, 0, 0, 0, 0, 0, 0, 0}}), OUT_OK);
    ASSERT_EQ(job.flush(), OUT_OK);
    // Band 0 has data on one plane and selects k alone. The value 3 in band 1 also reaches plane
    // 7, which brings in all eight planes, six of them with empty blocks.
    EXPECT_EQ(outline(job.stream()), "H S:k B S:CMYkCMYk b b b B b b b B");
}

TEST(PageEnd, PagesWithoutLinesAndModeZeroPages) {
    {  // 8-line bands: the page header alone.
        Job job(mode3Eight());
        ASSERT_EQ(job.startPage(), OUT_OK);
        std::vector<Bytes> items;
        ASSERT_EQ(job.flush(&items), OUT_OK);
        EXPECT_EQ(items, std::vector<Bytes>{kPageHeader8});
    }
    {  // 16-line bands: nothing.
        Job job(settingsFor(5, 0, 600, 64));
        ASSERT_EQ(job.startPage(), OUT_OK);
        std::vector<Bytes> items;
        ASSERT_EQ(job.flush(&items), OUT_OK);
        EXPECT_TRUE(items.empty());
    }
    {  // A page whose mode has no planes takes lines and ends without hanging.
        // The job starts in a mode that has planes; the page then clears monoRequest and gets a
        // mode with none. y 5 and y 100 lie in bands 0 and 12, yet neither a block nor a skip
        // follows the page header.
        PrintSettings mono = settingsFor(15, 7, 300, 64);
        mono.monoRequest = 1;
        Job job(mono);
        PrintSettings page = mono;
        page.monoRequest = 0;
        ASSERT_EQ(OutputInitPart(&job.ctx(), &page), OUT_OK);
        ASSERT_EQ(job.ctx()->outputPlaneCount, 0);
        ASSERT_EQ(job.line(5, {}), OUT_OK);
        ASSERT_EQ(job.line(100, {}), OUT_OK);
        ASSERT_EQ(job.flush(), OUT_OK);
        EXPECT_EQ(job.stream(), kPageHeader8);
        EXPECT_EQ(job.ctx()->opState->state, 2);
    }
}

TEST(PageEnd, AlternateModeJobSendsHeaderAndFormFeed) {
    PrintSettings s = mode3Eight();
    s.alternateMode = 1;
    Job job(s);
    ASSERT_EQ(job.startPage(), OUT_OK);
    std::vector<Bytes> items;
    ASSERT_EQ(job.flush(&items), OUT_OK);
    Bytes header = kPageHeader8;
    header.back() = 0;  // no band height on this path
    EXPECT_EQ(items, (std::vector<Bytes>{header, {0x0C}}));
    // The form feed ends this path: in the state it leaves, neither a second flush nor a separate
    // form feed is admitted.
    EXPECT_EQ(job.ctx()->opState->state, 19);
    OutputList *list = nullptr;
    EXPECT_EQ(OutputFlush(&job.ctx(), &list), OUT_E_STATE);
    EXPECT_EQ(OutputFormFeed(&job.ctx(), &list, 0), OUT_E_STATE);
}

// The job is opened without the alternate mode and just the page asks for it, so this flush gives
// an empty list and does not end the page.
TEST(PageEnd, FlushOfAnAlternateModePageKeepsItsBuffers) {
    Job job(mode3Eight());
    PrintSettings page = mode3Eight();
    page.alternateMode = 1;
    ASSERT_EQ(OutputInitPart(&job.ctx(), &page), OUT_OK);
    OutputList *list = nullptr;
    ASSERT_EQ(OutputFlush(&job.ctx(), &list), OUT_OK);
    EXPECT_EQ(list->count, 0);
    // The empty flush leaves nothing to complete. The OutputProduce that follows can be completed,
    // and that completion must leave the band chunks in place for the line at y 3.
    EXPECT_EQ(OutputComplete(&job.ctx()), OUT_E_STATE);
    ASSERT_EQ(OutputProduce(&job.ctx()), OUT_OK);
    ASSERT_EQ(OutputComplete(&job.ctx()), OUT_OK);
    // The page stays open and its buffers stay usable.
    const Bytes k = {0xF0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(job.line(3, {{}, {}, {}, k}), OUT_OK);
    ASSERT_NE(job.ctx()->planes[3].bandChain.buffer, nullptr);
}

TEST(Completion, ProduceAfterABandChangeDoesNotLoseTheStagedBand) {
    Job job(mode3Eight());
    ASSERT_EQ(job.startPage(), OUT_OK);
    const Bytes k = {0x0F, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(job.line(0, {{}, {}, {}, k}), OUT_OK);
    ASSERT_EQ(job.line(8, {{}, {}, {}, k}), OUT_OK);
    // band refers to the live chunk, while staged is a copy of its bytes taken before the calls.
    // OutputProduce brings no line, so its completion must not repeat the clean-up that followed
    // the band change at y 8.
    const Chunk &band = job.ctx()->planes[3].bandChain;
    const Bytes staged(band.start, band.start + band.used);
    ASSERT_EQ(OutputProduce(&job.ctx()), OUT_OK);
    ASSERT_EQ(OutputComplete(&job.ctx()), OUT_OK);
    EXPECT_EQ(Bytes(band.start, band.start + band.used), staged);
}

TEST(LineAdmission, BadLinesAreRefusedAndChangeNothing) {
    Job job(mode3Eight());
    ASSERT_EQ(job.startPage(), OUT_OK);
    const Bytes k = {0xFF, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(job.line(5, {{}, {}, {}, k}), OUT_OK);
    EXPECT_EQ(job.line(5, {{}, {}, {}, k}), OUT_E_INVALID);  // repeated y
    EXPECT_EQ(job.line(4, {{}, {}, {}, k}), OUT_E_INVALID);  // decreasing y
    EXPECT_EQ(job.line(-1, {{}, {}, {}, k}), OUT_E_INVALID);
    RasterLine raster{};
    raster.y = 6;
    OutputList *list = nullptr;
    EXPECT_EQ(OutputProduceTwo(&job.ctx(), nullptr, &list), OUT_E_INVALID);
    EXPECT_EQ(OutputProduceTwo(&job.ctx(), &raster, nullptr), OUT_E_INVALID);
    Bytes bytes = {0xFF, 0xFF};
    // The span ends at pixel 16, but start and trim together take 4 + 13 = 17 pixels.
    raster.spans[3] = PlaneSpan{bytes.data(), 16, 4, 13, 0};  // trim beyond the span
    EXPECT_EQ(OutputProduceTwo(&job.ctx(), &raster, &list), OUT_E_INVALID);
    EXPECT_EQ(bytes, (Bytes{0xFF, 0xFF}));
    // Refusals leave the list pointer, the op state and the last accepted y as they were, which is
    // why y 6 still goes through below.
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(job.ctx()->opState->state, 3);
    EXPECT_EQ(job.line(6, {{}, {}, {}, k}), OUT_OK);
}

TEST(LineAdmission, ALineThatWouldOverrunItsPlaneBlockIsRefused) {
    // Mode 1, 1 bit, 16-line bands, 32000 pixels: 4000 incompressible bytes a line.
    PrintSettings mono = settingsFor(10, 0, 600, 32000);
    mono.monoRequest = 1;
    Job job(mono);
    ASSERT_EQ(job.startPage(), OUT_OK);
    ASSERT_EQ(job.ctx()->bandHeight, 16);
    Bytes noisy(4000);
    // Neighbouring bytes differ by 7, so there are no runs to shorten, and packing makes each line
    // longer than 4000 bytes.
    for (size_t i = 0; i < noisy.size(); ++i) noisy[i] = static_cast<uint8_t>(i * 7 + 1);
    int32_t y = 0;
    int16_t status = OUT_OK;
    for (; y < 16 && status == OUT_OK; ++y) status = job.line(y, {noisy});
    ASSERT_EQ(status, OUT_E_LIMIT);
    // The loop has stepped past the refused line; going back one gives its number, which is still
    // free.
    --y;
    EXPECT_EQ(job.planes()[0], noisy) << "a refused line leaves the host's bytes alone";
    const int32_t used = job.ctx()->planes[0].bandChain.used;
    EXPECT_LE(used, kChunkCapacity);
    // The page goes on: an empty line, then the page end, all within the chunk.
    ASSERT_EQ(job.line(y, {{}}), OUT_OK);
    std::vector<Bytes> items;
    ASSERT_EQ(job.flush(&items), OUT_OK);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_LE(items[1].size(), static_cast<size_t>(kChunkCapacity));
}

TEST(LineAdmission, ALineTooFarDownForOneListIsRefused) {
    Job job(settingsFor(5, 0, 150, 64));  // 1-line bands
    ASSERT_EQ(job.startPage(), OUT_OK);
    const Bytes k = {1, 0, 0, 0, 0, 0, 0, 0};
    // With one line a band, this y would need 125 skip commands in a single list. The refusal
    // comes before the page header is counted as sent, so headerState stays 0 and the next line
    // can still begin the page.
    EXPECT_EQ(job.line(32767 * 125, {{}, {}, {}, k}), OUT_E_LIMIT);
    EXPECT_EQ(job.ctx()->headerState, 0);
    ASSERT_EQ(job.line(32767 * 100, {{}, {}, {}, k}), OUT_OK);
    std::vector<Bytes> items;
    ASSERT_EQ(job.flush(&items), OUT_OK);
    EXPECT_EQ(items.size(), 102u);
}

TEST(LineAdmission, AFailedCommandAllocationChangesNothing) {
    Job job(mode3Eight());
    ASSERT_EQ(job.startPage(), OUT_OK);
    const Bytes k = {0xFF, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(job.line(0, {{}, {}, {}, k}), OUT_OK);
    const long live = allocStats().live;
    // An argument of 1 makes the next allocation fail, and 0 turns that off.
    resetAllocStats(1);
    EXPECT_EQ(job.line(24, {{}, {}, {}, k}), OUT_E_NOMEM);
    resetAllocStats(0);
    EXPECT_EQ(job.planes()[3], k);
    EXPECT_EQ(job.ctx()->opState->state, 3);
    EXPECT_EQ(allocStats().live, live);
    std::vector<Bytes> items;
    ASSERT_EQ(job.line(24, {{}, {}, {}, k}, &items), OUT_OK);
    EXPECT_EQ(items.size(), 3u);  // selection, K block, skip of bands 1 and 2
}

TEST(JobAllocation, EveryAllocationOfAJobCanFailWithoutLeaking) {
    // The test does not fix the number of allocations: it fails the first, then the second and so
    // on, until a completed run makes fewer calls than failAt.
    for (long failAt = 1;; ++failAt) {
        resetAllocStats(0);
        const long live = allocStats().live;
        resetAllocStats(failAt);
        OutputContext *ctx = nullptr;
        PrintSettings s = mode3Eight();
        bool completed = false;
        if (OutputOpen(&ctx) == OUT_OPEN_OK && OutputInitTwo(&ctx, &s, 333) == OUT_OK) {
            const int16_t init = OutputInitPart(&ctx, &s);
            if (init == OUT_OK) {
                Bytes k = {0xFF, 0, 0, 0, 0, 0, 0, 0};
                RasterLine line{};
                OutputList *list = nullptr;
                // y 0 and 1 share band 0, 17 lies in band 2 and 40 in band 5, so the job both
                // closes bands and skips gaps.
                for (int32_t y : {0, 1, 17, 40}) {
                    line.y = y;
                    line.spans[3] = PlaneSpan{k.data(), 64, 0, 0, 0};
                    if (OutputProduceTwo(&ctx, &line, &list) == OUT_OK) OutputComplete(&ctx);
                }
                completed = OutputFlush(&ctx, &list) == OUT_OK && OutputComplete(&ctx) == OUT_OK;
            }
        }
        OutputClose(&ctx);
        const long calls = allocStats().calls;
        resetAllocStats(0);
        EXPECT_EQ(allocStats().live, live) << "failing allocation " << failAt;
        // completed alone is not enough, since a flush can succeed after a line was refused for
        // want of memory. A call count below failAt proves that the planned failure was not
        // reached.
        if (completed && calls < failAt) break;
    }
}
