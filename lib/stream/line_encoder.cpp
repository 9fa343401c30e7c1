// line_encoder.cpp -- one plane line into its plane block, and the PackBits
// coder that finds pairs and runs sixteen bytes at a time.
#include "stream/line_encoder.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/simd.h"
#include "stream/commands.h"

namespace inkband {

namespace {

constexpr std::size_t kMaxLiteral = 128;    // bytes one literal code carries
constexpr std::size_t kMaxRepeat = 128;     // bytes one repeat code stands for
constexpr uint8_t kLastLiteralCount = 127;  // count byte of a full literal
constexpr uint8_t kPairSplitCount = 125;    // from here a pair opens a new literal
constexpr uint8_t kFullRepeat = 0x81;       // 128 times the following byte
constexpr int32_t kPrefixPairZeros = 128;   // zeros one prefix pair stands for

// How many positions from i on start a run of one byte: those up to the
// first byte that equals its successor, or up to the end.
std::size_t singlesFrom(const uint8_t *source, std::size_t i, std::size_t count) {
    std::size_t j = i;
    for (; j + simd::kBlock < count; j += simd::kBlock) {
        const uint32_t equal = simd::equalMask(source + j, source + j + 1);
        if (equal) return j + static_cast<std::size_t>(simd::lowestMarked(equal)) - i;
    }
    for (; j + 1 < count; ++j)
        if (source[j] == source[j + 1]) return j - i;
    return count - i;
}

// Length of the run at i, which the caller knows is at least 2 long.
std::size_t runFrom(const uint8_t *source, std::size_t i, std::size_t count) {
    const uint8_t value = source[i];
    std::size_t j = i + 2;
    if (j >= count || source[j] != value) return 2;  // pairs are the common case in halftones
    for (; j + simd::kBlock <= count; j += simd::kBlock) {
        const uint32_t differ = simd::valueMask(source + j, value) ^ 0xFFFFu;
        if (differ) return j + static_cast<std::size_t>(simd::lowestMarked(differ)) - i;
    }
    while (j < count && source[j] == value) ++j;
    return j - i;
}

// Copies n bytes (1 to 128) with fixed-size moves that overlap at the end
// instead of a call per literal; writes nothing past to + n.
inline void copyLiteral(uint8_t *to, const uint8_t *from, std::size_t n) {
    if (n >= 16) {
        for (std::size_t k = 0; k + 16 < n; k += 16) simd::copy16(to + k, from + k);
        simd::copy16(to + n - 16, from + n - 16);
    } else if (n >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else {
        to[0] = from[0];
        to[n - 1] = from[n - 1];
        to[n / 2] = from[n / 2];
    }
}

}  // namespace

uint16_t packBits(uint8_t *destination, const uint8_t *source, uint16_t count) {
    const std::size_t total = count;
    uint8_t *out = destination;
    uint8_t *literal = nullptr;  // count byte of the open literal, null for none
    std::size_t i = 0;
    while (i < total) {
        // Bytes unlike their successor go into literals, which close at 128.
        for (std::size_t singles = singlesFrom(source, i, total); singles > 0;) {
            std::size_t take;
            if (literal) {
                take = std::min<std::size_t>(singles, kLastLiteralCount - *literal);
                *literal = static_cast<uint8_t>(*literal + take);
            } else {
                take = std::min(singles, kMaxLiteral);
                literal = out++;
                *literal = static_cast<uint8_t>(take - 1);
            }
            copyLiteral(out, source + i, take);
            out += take;
            i += take;
            singles -= take;
            if (*literal == kLastLiteralCount) literal = nullptr;
        }
        if (i == total) break;

        const uint8_t value = source[i];
        std::size_t run = runFrom(source, i, total);
        i += run;
        if (literal) {
            if (run == 2) {
                // A pair joins the literal unless that would leave it too full
                // for the pair; then the pair opens a literal of its own.
                if (*literal >= kPairSplitCount) {
                    literal = out++;
                    *literal = 1;
                } else {
                    *literal = static_cast<uint8_t>(*literal + 2);
                }
                out[0] = value;
                out[1] = value;
                out += 2;
                continue;
            }
            literal = nullptr;
        }
        for (; run > kMaxRepeat; run -= kMaxRepeat) {
            out[0] = kFullRepeat;
            out[1] = value;
            out += 2;
        }
        if (run >= 2) {
            out[0] = static_cast<uint8_t>(257 - run);
        } else {
            // The byte left over from a split run opens a literal.
            literal = out;
            out[0] = 0;
        }
        out[1] = value;
        out += 2;
    }
    return static_cast<uint16_t>(out - destination);
}

void encodeLine(const LineRecord &record, Chunk *chunk, const uint8_t *lineBytes) {
    uint8_t *out = chunk->cursor;
    if (record.emptyFlag != kEmptyLine) {
        // The bytes before the first with data are sent as zeros, whatever
        // the line holds there.
        if (record.firstByte > 0) {
            int32_t rest = record.firstByte;
            for (; rest > kPrefixPairZeros; rest -= kPrefixPairZeros) {
                out[0] = kFullRepeat;
                out[1] = 0;
                out += 2;
            }
            out[0] = static_cast<uint8_t>(1 - rest);
            out[1] = 0;
            out += 2;
        }
        const int32_t dataBytes = record.lastByte - record.firstByte + 1;
        if (dataBytes > 0) out += packBits(out, lineBytes + record.firstByte, static_cast<uint16_t>(dataBytes));
    }
    *out++ = kLineEnd;
    addBlockLength(chunk, static_cast<int32_t>(out - chunk->cursor));
    chunk->cursor = out;
}

}  // namespace inkband
