// line_encoder.cpp -- one plane line into its plane block, and the PackBits
// coder that reads runs and literals from a mask of equal neighbours.
#include "stream/line_encoder.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "platform/simd.h"
#include "stream/commands.h"

namespace inkband {

namespace {

constexpr std::size_t kMaxLiteral = 128;           // bytes one literal code carries
constexpr std::size_t kMaxRepeat = 128;            // bytes one repeat code stands for
constexpr std::size_t kPairOpensFrom = 126;        // a literal this long takes no pair
constexpr uint8_t kFullRepeat = 0x81;              // 128 times the following byte
constexpr int32_t kPrefixPairZeros = 128;          // zeros one prefix pair stands for
constexpr std::size_t kWordBits = 64;              // mask bits per word
constexpr std::size_t kBlockBytes = simd::kBlock;  // bytes per compare
// Words of the neighbour mask: the longest input's bits and the zero words
// the scans read past its end (up to kMaxLiteral bits and one word more).
constexpr std::size_t kMaskWords = 32768 / kWordBits + 4;

// Bit k of the mask: source[k] equals source[k + 1]. The walk reads the
// input's structure from it, so after this pass no byte is compared again.
class NeighbourMask {
public:
    NeighbourMask(const uint8_t *source, std::size_t count) {
        const std::size_t used = count / kWordBits + 4;
        std::memset(words_, 0, used * sizeof(uint64_t));
        if (count < 2) return;
        // Every load ends at or before the last byte: block j compares bytes
        // j .. j + 15 with j + 1 .. j + 16, so j + 17 <= count.
        std::size_t j = 0;
        for (; j + 4 * kBlockBytes + 1 <= count; j += 4 * kBlockBytes)
            words_[j / kWordBits] = equalBlock(source + j) | equalBlock(source + j + 16) << 16 |
                                    equalBlock(source + j + 32) << 32 | equalBlock(source + j + 48) << 48;
        for (; j + kBlockBytes + 1 <= count; j += kBlockBytes)
            words_[j / kWordBits] |= equalBlock(source + j) << (j % kWordBits);
        if (j + 1 >= count) return;
        if (count > kBlockBytes) {
            // The rest by one block that ends at the last byte, overlapping
            // bits already set to the same values.
            const std::size_t k = count - 1 - kBlockBytes;
            orBits(k, equalBlock(source + k));
            return;
        }
        for (; j + 1 < count; ++j)
            if (source[j] == source[j + 1]) words_[j / kWordBits] |= uint64_t{1} << (j % kWordBits);
    }

    // Whether source[k] equals source[k + 1]; false from the last byte on.
    bool at(std::size_t k) const { return (words_[k / kWordBits] >> (k % kWordBits)) & 1; }

    // First p from from to limit - 1 that starts a run of 3 or more (bits p
    // and p + 1 set), or limit when none does.
    std::size_t firstTriple(std::size_t from, std::size_t limit) const {
        std::size_t w = from / kWordBits;
        uint64_t triples = tripleWord(w) & (~uint64_t{0} << (from % kWordBits));
        while (!triples) {
            if (++w * kWordBits >= limit) return limit;
            triples = tripleWord(w);
        }
        return std::min(limit, w * kWordBits + static_cast<std::size_t>(std::countr_zero(triples)));
    }

    // Length of the run starting at k, whose bit k is set.
    std::size_t runFrom(std::size_t k) const {
        std::size_t w = k / kWordBits;
        const std::size_t shift = k % kWordBits;
        const std::size_t ones = static_cast<std::size_t>(std::countr_one(words_[w] >> shift));
        if (ones < kWordBits - shift) return ones + 1;
        std::size_t run = kWordBits - shift + 1;
        while (words_[++w] == ~uint64_t{0}) run += kWordBits;  // the zero words past the end stop it
        return run + static_cast<std::size_t>(std::countr_one(words_[w]));
    }

private:
    static uint64_t equalBlock(const uint8_t *at) { return simd::equalMask(at, at + 1); }
    void orBits(std::size_t k, uint64_t bits) {
        const std::size_t shift = k % kWordBits;
        words_[k / kWordBits] |= bits << shift;
        if (shift) words_[k / kWordBits + 1] |= bits >> (kWordBits - shift);
    }
    uint64_t tripleWord(std::size_t w) const { return words_[w] & (words_[w] >> 1 | words_[w + 1] << 63); }

    uint64_t words_[kMaskWords];  // bit k is bit k % 64 of word k / 64; zero words follow the input's
};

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

// A literal holds input bytes start .. end - 1 whole, so it is decided from
// the mask and copied in one piece. From its first byte on, pairs join it
// and bytes unlike their successor fill it; it ends at the first run of 3
// or more, at 128 bytes, or where a pair meets it holding 126 or 127 bytes:
// that pair opens the next literal. Before the first run of 3 no two mask
// bits are neighbours, so every set bit there is a pair and a literal
// holding b - start bytes meets the pair at b.
uint16_t packBits(uint8_t *destination, const uint8_t *source, uint16_t count) {
    const std::size_t total = count;
    const NeighbourMask equal(source, total);
    uint8_t *out = destination;
    std::size_t i = 0;
    bool literalOpen = false;  // a literal starts at i
    while (true) {
        if (literalOpen) {
            const std::size_t start = i;
            std::size_t end = equal.firstTriple(start, start + kMaxLiteral);
            literalOpen = false;
            if (end == start + kMaxLiteral) {
                if (equal.at(start + kPairOpensFrom)) {
                    end = start + kPairOpensFrom;
                    literalOpen = true;
                } else if (equal.at(start + kPairOpensFrom + 1)) {
                    end = start + kPairOpensFrom + 1;
                    literalOpen = true;
                } else {
                    end = std::min(end, total);
                }
            }
            const std::size_t length = end - start;
            *out++ = static_cast<uint8_t>(length - 1);
            copyLiteral(out, source + start, length);
            out += length;
            i = end;
            continue;
        }
        if (i >= total) break;
        if (!equal.at(i)) {
            literalOpen = true;
            continue;
        }
        // A pair or longer run with no literal open, or the run of 3 or more
        // that closed one.
        const uint8_t value = source[i];
        std::size_t run = equal.runFrom(i);
        i += run;
        for (; run > kMaxRepeat; run -= kMaxRepeat) {
            out[0] = kFullRepeat;
            out[1] = value;
            out += 2;
        }
        if (run >= 2) {
            out[0] = static_cast<uint8_t>(257 - run);
            out[1] = value;
            out += 2;
        } else {
            // The byte left over from a split run opens a literal.
            --i;
            literalOpen = true;
        }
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
