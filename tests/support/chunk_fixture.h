// chunk_fixture.h -- a chunk over an exact-size test buffer, and byte
// sequence helpers shared by the encoder and command tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "frame/context.h"

namespace inkband::test {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kUntouched = 0xAA;  // fills test buffers: any write shows

// A chunk over an exact-size buffer pre-filled with kUntouched, so ASan
// catches a write past its end and a comparison catches a stray write.
struct TestChunk {
    explicit TestChunk(std::size_t size = 80) : storage(new uint8_t[size]) {
        std::fill_n(storage.get(), size, kUntouched);
        chunk.buffer = chunk.start = chunk.cursor = storage.get();
        chunk.capacity = static_cast<int32_t>(size);
    }
    Bytes content() const { return Bytes(chunk.start, chunk.cursor); }
    std::unique_ptr<uint8_t[]> storage;
    Chunk chunk{};
};

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

}  // namespace inkband::test
