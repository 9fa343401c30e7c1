// decode_fuzzer.cpp -- arbitrary bytes through the reader behind `inkband
// decode`: a clear error or a consistent parse, never a crash or a hang, and
// never more memory held than a fixed multiple of the input.
#include <cstddef>
#include <cstdint>

#include "reader/stream_reader.h"
#include "fuzz_input.h"

namespace {

using fuzzing::check;
namespace reader = inkband::reader;

// Memory the reader may hold per input byte, and a floor for tiny inputs:
// a two-byte repeat code stands for 128 decoded bytes, and vectors may hold
// twice what they use.
constexpr std::size_t kBytesPerInputByte = 256;
constexpr std::size_t kFloorBytes = 64 * 1024;

std::size_t heldBytes(const reader::ReadResult &result) {
    std::size_t held = result.pages.capacity() * sizeof(reader::Page);
    for (const reader::Page &page : result.pages) {
        held += page.bands.capacity() * sizeof(reader::SentBand);
        held += page.planes.capacity() * sizeof(reader::PlaneData);
        for (const reader::PlaneData &plane : page.planes)
            held += plane.pool.capacity() + plane.lines.capacity() * sizeof(reader::DecodedLine);
    }
    return held + result.error.message.capacity();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const reader::ReadResult result = reader::readStream(data, size);
    check(result.streamBytes == size, "stream size");
    if (!result.ok) {
        check(!result.error.message.empty(), "an error without a message");
        check(result.error.offset <= size, "an error beyond the input");
        check(!reader::describe(result.error).empty(), "an error that describes nothing");
    }
    for (const reader::Page &page : result.pages) {
        check(page.offset < size && page.streamBytes <= size - page.offset, "page outside the input");
        for (const reader::PlaneData &plane : page.planes) {
            int32_t previousY = -1;
            for (const reader::DecodedLine &line : plane.lines) {
                check(line.y > previousY, "decoded lines out of order");
                check(line.offset <= plane.pool.size() && line.length <= plane.pool.size() - line.offset,
                      "a decoded line outside its pool");
                check(line.y < page.lineCount() || page.bandHeight == 0, "a decoded line beyond the page");
                check(plane.line(line.y).size() == line.length, "a line looked up by y differs");
                previousY = line.y;
            }
        }
    }
    check(heldBytes(result) <= kFloorBytes + kBytesPerInputByte * size, "memory beyond a multiple of the input");
    return 0;
}
