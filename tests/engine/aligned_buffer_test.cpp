#include "engine/aligned_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct ResizeCase {
    const char* name;
    std::vector<unsigned> before;  // resizes done first, each followed by scribbling over the block
    unsigned n;
    std::uint32_t capacity;
    std::uint32_t size;
    bool same_block;
};

const ResizeCase cases[] = {
    {"small on new", {}, 100, 19200, 100, true},
    {"exactly the capacity", {}, 19200, 19200, 19200, true},
    {"grows to twice the capacity", {}, 20000, 38400, 20000, false},
    {"grows to the request when larger than twice", {}, 50000, 50000, 50000, false},
    {"zero writes nothing", {}, 0, 19200, 0, true},
    {"zero after a grow keeps the larger block", {50000}, 0, 50000, 0, true},
    {"never shrinks", {50000}, 30, 50000, 30, true},
    {"second growth doubles the grown block", {20000}, 40000, 76800, 40000, false},
    {"smaller than the last size re-zeroes", {1000}, 500, 19200, 500, true},
};

}  // namespace

TEST(AlignedBuffer, NewBufferHasItsFirstBlock) {
    AlignedBuffer buffer;
    EXPECT_EQ(buffer.capacity, 19200u);
    EXPECT_EQ(buffer.size, 0u);
    ASSERT_NE(buffer.data, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data) % 4, 0u);
}

TEST(AlignedBuffer, ResizeTable) {
    for (const ResizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        AlignedBuffer buffer;
        for (unsigned n : c.before) buffer.resize(n);
        // Whatever the user wrote into the block must not survive the resize.
        std::memset(buffer.data, 0xA5, buffer.capacity);
        std::uint8_t* block = buffer.data;
        buffer.resize(c.n);
        EXPECT_EQ(buffer.capacity, c.capacity);
        EXPECT_EQ(buffer.size, c.size);
        EXPECT_EQ(buffer.data == block, c.same_block);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data) % 4, 0u);
        EXPECT_TRUE(std::all_of(buffer.data, buffer.data + c.n, [](std::uint8_t b) { return b == 0; }));
        if (c.same_block && c.n < buffer.capacity) {
            // Only the requested bytes are zeroed.
            EXPECT_EQ(buffer.data[c.n], 0xA5);
        }
    }
}
