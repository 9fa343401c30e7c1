// The zero scans (16, 64 and 128 bytes a step): every length up to a few steps, a single
// non-zero byte at every position, and none at all.
#include <gtest/gtest.h>

#include <vector>

#include "raster/trim.h"

namespace {

using inkband::firstNonZeroByte;
using inkband::lastNonZeroByte;

TEST(ZeroScan, FindsTheOnlyNonZeroByteAtEveryPositionOfEveryLength) {
    for (int32_t count = 0; count <= 300; ++count) {
        // Exactly count bytes: a read past them shows in the sanitizer build.
        std::vector<uint8_t> bytes(static_cast<size_t>(count), 0);
        const uint8_t *line = bytes.data();
        EXPECT_EQ(firstNonZeroByte(line, count), count) << count;
        EXPECT_EQ(lastNonZeroByte(line, count), -1) << count;
        for (int32_t at = 0; at < count; ++at) {
            bytes[static_cast<size_t>(at)] = 0x80;
            ASSERT_EQ(firstNonZeroByte(line, count), at) << count << " " << at;
            ASSERT_EQ(lastNonZeroByte(line, count), at) << count << " " << at;
            bytes[static_cast<size_t>(at)] = 0;
        }
    }
}

TEST(ZeroScan, FirstAndLastOfSeveral) {
    std::vector<uint8_t> bytes(150, 0);
    for (int32_t at : {3, 17, 64, 65, 130}) bytes[static_cast<size_t>(at)] = 1;
    EXPECT_EQ(firstNonZeroByte(bytes.data(), 150), 3);
    EXPECT_EQ(lastNonZeroByte(bytes.data(), 150), 130);
    EXPECT_EQ(firstNonZeroByte(bytes.data() + 4, 146), 13);
    EXPECT_EQ(lastNonZeroByte(bytes.data(), 130), 65);
}

}  // namespace
