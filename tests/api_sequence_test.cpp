// Random call sequences through the exports, with allocation failures mixed
// in: whatever the order, every list handed out stays within its limits and
// readable until the next completion, and closing leaves no block behind.
// Under the sanitizer build any stale or out-of-bounds access fails here.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "inkband.h"
#include "platform/memory.h"

using namespace inkband;

namespace {

// Plays random calls on one context handle and checks each list that comes back. Sequence::run
// loops over step, which picks a call without asking whether the context's state allows it, so
// refusals are expected and a list is read only after OUT_OK. produceLine builds raster lines from
// reused plane buffers, while readList walks a list and remembers it, so that a later step can
// read it again just before completing it. The seed fixes the order of calls, so a failing seed
// can be replayed.
struct SettingsCodes {
    int16_t levelCode, typeCode, monoRequest, blackVariant, levelVariant;
};

// Jobs of every selectable mode, a few that select none, and variants.
const SettingsCodes kCodes[] = {
    {10, 0, 1, 0, 0}, {5, 0, 0, 0, 0},  {10, 0, 0, 0, 0}, {10, 27, 0, 0, 0}, {10, 0, 0, 1, 0},
    {10, 7, 0, 0, 0}, {0, 52, 0, 0, 0}, {15, 7, 1, 0, 0}, {15, 7, 0, 0, 0},  {5, 0, 0, 0, 2},
};
const int16_t kResolutions[] = {300, 600, 150, 0};

class Sequence {
public:
    explicit Sequence(uint32_t seed) : rng_(seed) {}

    void run(int calls) {
        resetAllocStats(0);
        const long live = allocStats().live;
        for (int n = 0; n < calls; ++n) {
            // Both ends of pick count, so this arms a failure before about 1 step in 31, or some
            // 13 times in 400 calls.
            if (pick(0, 30) == 0) resetAllocStats(pick(1, 4));  // one of the next allocations fails
            step();
        }
        OutputClose(&ctx_);
        resetAllocStats(0);
        EXPECT_EQ(allocStats().live, live);
    }

private:
    // Both bounds are inclusive and low must not exceed high, which is why an index needs size -
    // 1.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

    PrintSettings settings() {
        const SettingsCodes &c = kCodes[pick(0, std::size(kCodes) - 1)];
        PrintSettings s{};
        s.levelCode = c.levelCode;
        s.typeCode = c.typeCode;
        s.monoRequest = c.monoRequest;
        s.blackVariant = c.blackVariant;
        s.levelVariant = c.levelVariant;
        // The bound 3 is the last index of kResolutions and must follow the table when it grows.
        s.resolution = kResolutions[pick(0, 3)];
        s.alternateMode = static_cast<int16_t>(pick(0, 12) == 0 ? 1 : 0);
        s.lineWidth = static_cast<int16_t>(pick(0, 20) == 0 ? -pick(1, 50) : pick(1, 300));
        return s;
    }

    // Touches every byte of a list so that a stale buffer shows.
    void readList(const OutputList *list) {
        // A failed ASSERT leaves only readList; run goes on and still closes the context.
        ASSERT_NE(list, nullptr);
        ASSERT_GE(list->count, 0);
        ASSERT_LE(list->count, INKBAND_MAX_ITEMS);
        unsigned sum = 0;
        for (int i = 0; i < list->count; ++i) {
            const OutputItem &item = list->items[i];
            ASSERT_GE(item.length, 1);
            ASSERT_LE(item.length, INKBAND_CHUNK_CAPACITY);
            for (int k = 0; k < item.length; ++k) sum += item.data[k];
        }
        checksum_ += sum;
        pendingList_ = list;
    }

    int16_t produceLine() {
        RasterLine line{};
        // One line in six jumps anywhere, even backwards or below zero. The others move 0 to 20
        // lines on from the last accepted one, so a y can repeat.
        line.y = pick(0, 5) == 0 ? pick(-2, 100000) : lastY_ + pick(0, 20);
        for (int i = 0; i < INKBAND_MAX_INPUT_PLANES; ++i) {
            if (pick(0, 2) == 0) continue;
            Plane &plane = planes_[i];
            for (uint8_t &b : plane) b = static_cast<uint8_t>(pick(0, 3) == 0 ? pick(0, 255) : 0);
            // Spans may begin before pixel 0 and end past the line width, which is at most 300.
            // Drawing end from start upwards keeps pick's bounds in order.
            const int start = pick(-2, 320);
            const int end = pick(start, 320);
            // The end pixel comes before the start pixel in this initializer.
            line.spans[i] = PlaneSpan{plane.data(), static_cast<int16_t>(end), static_cast<int16_t>(start),
                                      static_cast<int16_t>(pick(-1, 8)), 0};
        }
        OutputList *list = nullptr;
        const int16_t status = OutputProduceTwo(&ctx_, &line, &list);
        if (status == OUT_OK) {
            lastY_ = line.y;
            readList(list);
        } else {
            EXPECT_EQ(list, nullptr);
        }
        return status;
    }

    void step() {
        OutputList *list = nullptr;
        // Of 13 equally likely values, four produce a line. Only 12 reaches the default, which
        // closes one time in six, so about 1 step in 78.
        switch (pick(0, 12)) {
        case 0:
            // Opening over a live handle would lose the only pointer to its context.
            if (!ctx_) {
                OutputOpen(&ctx_);
                lastY_ = 0;
            }
            break;
        case 1: {
            const PrintSettings s = settings();
            OutputInitTwo(&ctx_, &s, static_cast<int16_t>(pick(0, 10) == 0 ? 332 : 333));
            break;
        }
        case 2: {
            const PrintSettings s = settings();
            if (OutputInitPart(&ctx_, &s) == OUT_OK) lastY_ = 0;
            break;
        }
        case 3: OutputProduce(&ctx_); break;
        case 4:
        case 5:
        case 6:
        case 7: produceLine(); break;
        case 8:
            if (OutputFlush(&ctx_, &list) == OUT_OK) readList(list);
            break;
        case 9:
            if (OutputFormFeed(&ctx_, &list, pick(0, 200)) == OUT_OK) readList(list);
            break;
        case 10:
        case 11:
            // The last list must still be intact when the host completes it.
            if (pendingList_ && ctx_ && pick(0, 1) == 0) readList(pendingList_);
            // A refused completion keeps the list pending, so later steps may read it again.
            if (OutputComplete(&ctx_) == OUT_OK) pendingList_ = nullptr;
            break;
        default:
            if (pick(0, 5) == 0) {
                OutputClose(&ctx_);
                pendingList_ = nullptr;
            }
            break;
        }
    }

    using Plane = std::vector<uint8_t>;
    std::mt19937 rng_;
    OutputContext *ctx_ = nullptr;
    std::vector<Plane> planes_ = std::vector<Plane>(INKBAND_MAX_INPUT_PLANES, Plane(320));
    const OutputList *pendingList_ = nullptr;
    int32_t lastY_ = 0;
    unsigned checksum_ = 0;
};

}  // namespace

TEST(ApiSequence, RandomCallOrdersStayWithinBoundsAndLeakNothing) {
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Sequence(seed).run(400);
        if (testing::Test::HasFailure()) return;
    }
}
