// api_fuzzer.cpp -- the input becomes calls of all ten exports on two
// contexts, checked after every call against the header's promises.
//
// Checked: every status is one the header documents for the export; a
// refused call leaves listOut, the still-valid list's items and the host's
// plane bytes as they were; every item of a list is readable (ASan) and
// 1 to 62464 bytes long; no block is live once both contexts are closed; the
// stream of every job is accepted by the independent stream reader.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <vector>

#include "frame/context.h"
#include "fuzz_input.h"
#include "inkband.h"
#include "platform/memory.h"
#include "stream_reader.h"

namespace {

using fuzzing::check;
using fuzzing::FuzzInput;
using Bytes = std::vector<uint8_t>;


bool oneOf(int32_t status, std::initializer_list<int32_t> documented) {
    for (int32_t allowed : documented)
        if (status == allowed) return true;
    return false;
}

// Settings codes of every selectable mode, a few that select none, variants.
struct Codes {
    int16_t levelCode, typeCode, monoRequest, blackVariant, levelVariant;
};
constexpr Codes kCodes[] = {
    {10, 0, 1, 0, 0},  {5, 0, 0, 0, 0},  {10, 0, 0, 0, 0},  {10, 27, 0, 0, 0}, {10, 0, 0, 1, 0},  {10, 7, 0, 0, 0},
    {0, 52, 0, 0, 0},  {15, 7, 1, 0, 0}, {15, 7, 0, 0, 0},  {5, 0, 0, 0, 2},   {10, 18, 0, 0, 0}, {0, 0, 0, 0, 0},
    {10, 16, 0, 0, 0}, {5, 28, 0, 0, 0}, {10, 50, 0, 0, 0}, {5, 51, 0, 0, 0},
};
constexpr int16_t kResolutions[] = {300, 600, 150, 0};

// One list item as handed out: where it was and what it held.
struct ItemCopy {
    const uint8_t *data;  // the item's data pointer
    Bytes bytes;          // its content at hand-out
};

struct Slot {
    OutputContext *ctx = nullptr;  // the host's context pointer
    std::vector<ItemCopy> items;   // the list handed out and not yet completed
    Bytes stream;                  // every listed byte since OutputOpen
    int32_t lastY = 0;             // y of the page's last accepted line
    int32_t highestY = 0;          // highest y of the job's accepted lines
};

class Session {
public:
    Session(const uint8_t *data, std::size_t size) : in_(data, size) {
        inkband::resetAllocStats(0);
        liveBase_ = inkband::allocStats().live;
    }

    void run() {
        for (int calls = 0; calls < 400 && !in_.empty(); ++calls) step();
        for (Slot &slot : slots_) close(slot);
        inkband::resetAllocStats(0);
    }

private:
    // The handle of a call: mostly a slot's, sometimes null or empty.
    OutputContext **handle(Slot &slot) {
        const uint8_t choice = in_.byte();
        if (choice == 0) return nullptr;
        if (choice == 1) {
            nullContext_ = nullptr;
            return &nullContext_;
        }
        return &slot.ctx;
    }

    PrintSettings settings() {
        PrintSettings s{};
        if (in_.oneIn(4)) {
            s.levelCode = in_.i16();
            s.typeCode = in_.i16();
            s.monoRequest = in_.i16();
            s.blackVariant = in_.i16();
            s.levelVariant = in_.i16();
        } else {
            const Codes &c = kCodes[in_.byte() % std::size(kCodes)];
            s.levelCode = c.levelCode;
            s.typeCode = c.typeCode;
            s.monoRequest = c.monoRequest;
            s.blackVariant = c.blackVariant;
            s.levelVariant = c.levelVariant;
        }
        const uint8_t resolution = in_.byte();
        s.resolution = resolution < 4 * 60 ? kResolutions[resolution % 4] : in_.i16();
        const uint8_t alternate = in_.byte();
        s.alternateMode = static_cast<int16_t>(alternate < 200 ? 0 : alternate < 240 ? 1 : in_.i16());
        const uint8_t width = in_.byte();
        s.lineWidth = static_cast<int16_t>(width < 200   ? in_.pick(0, 400)
                                           : width < 230 ? in_.i16()
                                                         : in_.pick(400, 32767));
        return s;
    }

    // After every call: the still-valid lists of both contexts are intact.
    void checkLists() {
        for (const Slot &slot : slots_)
            for (const ItemCopy &item : slot.items)
                check(Bytes(item.data, item.data + item.bytes.size()) == item.bytes,
                      "a list item changed before its OutputComplete");
    }

    // A list just handed out: every item readable and within bounds.
    void takeList(Slot &slot, const OutputList *list) {
        check(list != nullptr, "success without a list");
        check(list->count >= 0 && list->count <= INKBAND_MAX_ITEMS, "list count out of range");
        check(list->count == 0 || list->items != nullptr, "items missing");
        slot.items.clear();
        for (int i = 0; i < list->count; ++i) {
            const OutputItem &item = list->items[i];
            check(item.length >= 1 && item.length <= INKBAND_CHUNK_CAPACITY, "item length out of range");
            check(item.data != nullptr, "item without data");
            slot.items.push_back({item.data, Bytes(item.data, item.data + item.length)});
            slot.stream.insert(slot.stream.end(), item.data, item.data + item.length);
        }
    }

    void close(Slot &slot) {
        const bool open = slot.ctx != nullptr;
        OutputClose(&slot.ctx);
        check(slot.ctx == nullptr, "OutputClose left the context pointer");
        slot.items.clear();
        if (open) checkStream(slot);
        slot.stream.clear();
        slot.lastY = 0;
        slot.highestY = 0;
        if (!slots_[0].ctx && !slots_[1].ctx)
            check(inkband::allocStats().live == liveBase_, "blocks live after OutputClose");
    }

    // The stream reader accepts the job's stream; page images are rebuilt
    // only where their rows fit in memory.
    void checkStream(const Slot &slot) {
        if (slot.highestY < 100000) {
            const readback::JobImage image = readback::reconstructJob(slot.stream);
            if (!image.ok()) std::fprintf(stderr, "reader: %s\n", image.error.c_str());
            check(image.ok(), "the stream reader refused the job's stream");
            return;
        }
        const readback::ParsedStream parsed = readback::parseStream(slot.stream);
        check(parsed.ok(), "the stream reader refused the job's commands");
        for (const readback::Command &command : parsed.commands)
            if (command.kind == readback::Command::Kind::PlaneBlock)
                check(readback::decodeBlock(command.data).ok(), "the stream reader refused a plane block");
    }

    // Bytes the span of input plane i needs from data[0] on; refused spans
    // and planes the page does not read get none.
    std::size_t spanBytes(const Slot &slot, int i, const PlaneSpan &span) {
        if (!slot.ctx || i >= slot.ctx->inputPlaneCount) return 0;
        if (span.startPixel < 0 || span.trimPixels < 0) return 0;
        const int16_t shift = slot.ctx->planes[i].shift;
        const int32_t last = span.endPixel - span.trimPixels - 1;
        if (last < 0) return 0;
        return static_cast<std::size_t>((last >> (shift >= 1 && shift <= 3 ? shift : 0)) + 1);
    }

    // Plane bytes: straight from the input, or runs of one value (long runs
    // and literals of every length reach all of the encoder's cases).
    void fillPlane(uint8_t *bytes, std::size_t size) {
        if (in_.byte() < 128) {
            in_.fill(bytes, size);
            return;
        }
        for (std::size_t at = 0; at < size;) {
            const uint8_t value = in_.byte();
            const std::size_t run = std::min<std::size_t>(size - at, in_.pick(1, 300));
            std::fill_n(bytes + at, run, value);
            at += run;
        }
    }

    void produceLine(Slot &slot) {
        RasterLine line{};
        const uint8_t yChoice = in_.byte();
        line.y = yChoice < 200 ? slot.lastY + in_.pick(0, 40) : yChoice < 250 ? in_.pick(0, 3000) : in_.i32();
        std::unique_ptr<uint8_t[]> buffers[INKBAND_MAX_INPUT_PLANES];
        Bytes given[INKBAND_MAX_INPUT_PLANES];
        const int16_t width = slot.ctx ? slot.ctx->lineWidth : 0;
        for (int i = 0; i < INKBAND_MAX_INPUT_PLANES; ++i) {
            const uint8_t kind = in_.byte();
            if (kind < 40) continue;  // no data
            PlaneSpan &span = line.spans[i];
            if (kind < 230 && width > 0) {
                span.startPixel = static_cast<int16_t>(in_.pick(0, width));
                span.endPixel = static_cast<int16_t>(in_.pick(span.startPixel, width));
                span.trimPixels =
                    static_cast<int16_t>(in_.oneIn(3) ? in_.pick(0, span.endPixel - span.startPixel) : 0);
            } else {
                span.startPixel = in_.i16();
                span.endPixel = in_.i16();
                span.trimPixels = in_.i16();
            }
            if (kind < 60) continue;  // pixel values but null data: an empty span
            const std::size_t size = spanBytes(slot, i, span);
            buffers[i].reset(new uint8_t[size]);  // exact size: an overread trips ASan
            fillPlane(buffers[i].get(), size);
            given[i].assign(buffers[i].get(), buffers[i].get() + size);
            span.data = buffers[i].get();
        }
        OutputList sentinel{};
        OutputList *list = &sentinel;
        const bool noLine = in_.oneIn(40);
        const bool noListOut = in_.oneIn(40);
        OutputContext **h = handle(slot);
        const int16_t status = OutputProduceTwo(h, noLine ? nullptr : &line, noListOut ? nullptr : &list);
        check(oneOf(status, {OUT_OK, OUT_E_INVALID, OUT_E_LIMIT, OUT_E_NOMEM, OUT_E_STATE, OUT_E_REFUSED}),
              "OutputProduceTwo: undocumented status");
        if (status == OUT_OK) {
            takeList(slot, list);
            slot.lastY = line.y;
            if (line.y > slot.highestY) slot.highestY = line.y;
            return;
        }
        check(list == &sentinel, "a refused OutputProduceTwo wrote listOut");
        for (int i = 0; i < INKBAND_MAX_INPUT_PLANES; ++i)
            check(Bytes(buffers[i].get(), buffers[i].get() + given[i].size()) == given[i],
                  "a refused OutputProduceTwo changed the host's bytes");
    }

    // OutputFlush or OutputFormFeed.
    void produceList(Slot &slot, bool formFeed) {
        OutputList sentinel{};
        OutputList *list = &sentinel;
        OutputList **listOut = in_.oneIn(40) ? nullptr : &list;
        OutputContext **h = handle(slot);
        const int32_t feedLine = formFeed ? in_.i32() : 0;
        const int16_t status = formFeed ? OutputFormFeed(h, listOut, feedLine) : OutputFlush(h, listOut);
        check(oneOf(status, {OUT_OK, OUT_E_INVALID, OUT_E_NOMEM, OUT_E_STATE, OUT_E_REFUSED}),
              "OutputFlush/OutputFormFeed: undocumented status");
        if (status == OUT_OK) {
            takeList(slot, list);
        } else {
            check(list == &sentinel, "a refused call wrote listOut");
        }
    }

    void step() {
        Slot &slot = slots_[in_.byte() & 1];
        switch (in_.byte() % 12) {
        case 0: {
            if (in_.oneIn(20)) {
                check(OutputOpen(nullptr) == OUT_OPEN_FAILED, "OutputOpen(null) succeeded");
                break;
            }
            if (slot.ctx) break;  // the header forbids opening over a live context
            const int32_t status = OutputOpen(&slot.ctx);
            check(status == OUT_OPEN_OK || (status == OUT_OPEN_FAILED && !slot.ctx), "OutputOpen");
            break;
        }
        case 1:
            if (in_.oneIn(10)) {
                OutputClose(nullptr);
                nullContext_ = nullptr;
                OutputClose(&nullContext_);
            } else {
                close(slot);
            }
            break;
        case 2: {
            const PrintSettings s = settings();
            const int16_t version = in_.oneIn(10) ? in_.i16() : INKBAND_INTERFACE_VERSION;
            const PrintSettings *job = in_.oneIn(30) ? nullptr : &s;
            const int16_t status = OutputInitTwo(handle(slot), job, version);
            check(oneOf(status, {OUT_OK, OUT_E_INVALID, OUT_E_REFUSED}), "OutputInitTwo: undocumented status");
            break;
        }
        case 3: {
            const PrintSettings s = settings();
            const PrintSettings *page = in_.oneIn(30) ? nullptr : &s;
            const int16_t status = OutputInitPart(handle(slot), page);
            check(oneOf(status, {OUT_OK, OUT_E_INVALID, OUT_E_NOMEM, OUT_E_STATE, OUT_E_REFUSED}),
                  "OutputInitPart: undocumented status");
            if (status == OUT_OK) slot.lastY = 0;
            break;
        }
        case 4:
            check(oneOf(OutputProduce(handle(slot)), {OUT_OK, OUT_E_INVALID, OUT_E_STATE, OUT_E_REFUSED}),
                  "OutputProduce: undocumented status");
            break;
        case 5:
        case 6: produceLine(slot); break;
        case 7: produceList(slot, false); break;
        case 8: produceList(slot, true); break;
        case 9: {
            OutputContext **h = handle(slot);
            const int16_t status = OutputComplete(h);
            check(oneOf(status, {OUT_OK, OUT_E_INVALID, OUT_E_STATE, OUT_E_REFUSED}),
                  "OutputComplete: undocumented status");
            if (status == OUT_OK) slot.items.clear();  // its list is spent
            break;
        }
        case 10: check(OutputInit() == OUT_E_INVALID, "OutputInit"); break;
        default:
            inkband::resetAllocStats(in_.pick(1, 4));  // one of the next allocations fails
            break;
        }
        checkLists();
    }

    FuzzInput in_;
    Slot slots_[2];
    OutputContext *nullContext_ = nullptr;  // target of the empty handle
    long liveBase_ = 0;                     // blocks live before the session
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    Session(data, size).run();
    return 0;
}
