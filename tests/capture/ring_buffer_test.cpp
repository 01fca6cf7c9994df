#include "capture/ring_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <numeric>
#include <random>
#include <vector>

namespace {

std::uint32_t fill(const RingBuffer& ring) { return ring.bytes_written - ring.bytes_read; }

std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t first) {
    std::vector<std::uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// Writes n bytes through the ring's user protocol: grow to the fill plus n first.
void push(RingBuffer& ring, std::deque<std::uint8_t>& model, const std::vector<std::uint8_t>& bytes) {
    ring.reserve(fill(ring) + static_cast<std::uint32_t>(bytes.size()));
    EXPECT_EQ(ring.write(bytes.data(), static_cast<std::uint32_t>(bytes.size())), bytes.size());
    model.insert(model.end(), bytes.begin(), bytes.end());
}

void check_invariants(const RingBuffer& ring, const std::deque<std::uint8_t>& model) {
    ASSERT_EQ(fill(ring), model.size());
    ASSERT_GE(ring.read_position, ring.begin);
    ASSERT_LT(ring.read_position, ring.end);
    ASSERT_GE(ring.write_position, ring.begin);
    ASSERT_LT(ring.write_position, ring.end);
    ASSERT_LE(fill(ring), ring.capacity());
}

}  // namespace

TEST(RingBuffer, FreshRingIsEmptyWithItsFirstBlock) {
    RingBuffer ring;
    EXPECT_EQ(ring.capacity(), 19200u);
    EXPECT_EQ(fill(ring), 0u);
    EXPECT_EQ(ring.read_position, ring.begin);
    EXPECT_EQ(ring.write_position, ring.begin);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(ring.begin) % 4, 0u);
}

// Random writes (sometimes of zeros), reads and growth against a plain queue, started at
// several counter values so that the 32-bit counters wrap during the run.
TEST(RingBuffer, MatchesAQueueUnderRandomOperations) {
    for (std::uint32_t start : {0u, 0xFFFFF000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(start);
        std::mt19937 random(start ^ 12345u);
        RingBuffer ring;
        ring.bytes_read = ring.bytes_written = start;
        std::deque<std::uint8_t> model;
        std::uint8_t next = 0;
        unsigned grew = 0, wrapped_reads = 0;
        for (int step = 0; step < 4000; ++step) {
            int op = std::uniform_int_distribution<int>(0, 9)(random);
            if (op < 5) {
                // Mostly small writes, now and then one large enough to force growth.
                std::size_t n = op == 0 ? std::uniform_int_distribution<std::size_t>(0, 30000)(random)
                                        : std::uniform_int_distribution<std::size_t>(0, 3000)(random);
                std::uint32_t old_capacity = ring.capacity();
                if (op == 1) {
                    ring.reserve(fill(ring) + static_cast<std::uint32_t>(n));
                    ring.write(nullptr, static_cast<std::uint32_t>(n));
                    model.insert(model.end(), n, 0);
                } else {
                    std::vector<std::uint8_t> bytes = pattern(n, next);
                    next = static_cast<std::uint8_t>(next + n);
                    push(ring, model, bytes);
                }
                if (ring.capacity() != old_capacity) {
                    ++grew;
                    // Growth asks for exactly the fill plus the delivery and restarts the counters.
                    EXPECT_EQ(ring.capacity(), model.size());
                    EXPECT_EQ(ring.bytes_read, 0u);
                    EXPECT_EQ(ring.bytes_written, model.size());
                }
            } else {
                std::size_t n = std::uniform_int_distribution<std::size_t>(0, model.size())(random);
                std::vector<std::uint8_t> out(n);
                bool spans_end = ring.read_position + n > ring.end;
                ring.read(out.data(), static_cast<std::uint32_t>(n));
                wrapped_reads += spans_end;
                std::vector<std::uint8_t> expected(model.begin(), model.begin() + n);
                model.erase(model.begin(), model.begin() + n);
                ASSERT_EQ(out, expected) << "step " << step;
            }
            check_invariants(ring, model);
        }
        EXPECT_GT(grew, 3u);
        EXPECT_GT(wrapped_reads, 10u);
    }
}

TEST(RingBuffer, WritingUpToTheEndWrapsTheWritePosition) {
    RingBuffer ring;
    ring.write(nullptr, ring.capacity());
    EXPECT_EQ(ring.write_position, ring.begin);
    EXPECT_EQ(fill(ring), ring.capacity());  // full: positions equal, only the counters tell
    ring.read(nullptr, 0);
    ring.write(nullptr, 0);
    EXPECT_EQ(fill(ring), ring.capacity());
}

TEST(RingBuffer, AWriteAcrossTheEndIsReadBackInOrder) {
    RingBuffer ring;
    std::vector<std::uint8_t> skip(ring.capacity() - 60);
    ring.write(skip.data(), static_cast<std::uint32_t>(skip.size()));
    ring.read(skip.data(), static_cast<std::uint32_t>(skip.size()));
    std::vector<std::uint8_t> bytes = pattern(100, 1);
    ring.write(bytes.data(), 100);
    EXPECT_EQ(ring.write_position, ring.begin + 40);
    EXPECT_EQ(ring.end[-60], 1);
    EXPECT_EQ(ring.begin[0], 61);
    std::vector<std::uint8_t> out(100);
    ring.read(out.data(), 100);
    EXPECT_EQ(out, bytes);
}

TEST(RingBuffer, ANullSourceAppendsZeros) {
    RingBuffer ring;
    std::vector<std::uint8_t> ones(8, 0xFF);
    ring.write(ones.data(), 8);
    ring.write(nullptr, 8);
    std::vector<std::uint8_t> out(16, 0x55);
    ring.read(out.data(), 16);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(RingBuffer, ReserveWithinTheCapacityChangesNothing) {
    RingBuffer ring;
    ring.write(nullptr, 1000);
    std::uint8_t* block = ring.begin;
    for (std::uint32_t n : {0u, 10u, 1000u, 19200u}) {
        ring.reserve(n);
        EXPECT_EQ(ring.begin, block);
        EXPECT_EQ(ring.capacity(), 19200u);
        EXPECT_EQ(ring.bytes_written, 1000u);
    }
}

TEST(RingBuffer, ReserveOnAFullWrappedRingMovesTheBytesInOrder) {
    RingBuffer ring;
    std::vector<std::uint8_t> head(5000);
    ring.write(head.data(), 5000);
    ring.read(head.data(), 5000);
    std::vector<std::uint8_t> bytes(ring.capacity());
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    ring.write(bytes.data(), ring.capacity());
    ASSERT_EQ(ring.write_position, ring.read_position);
    ring.reserve(30000);
    EXPECT_EQ(ring.capacity(), 30000u);
    EXPECT_EQ(ring.bytes_read, 0u);
    EXPECT_EQ(ring.bytes_written, 19200u);
    EXPECT_EQ(ring.read_position, ring.begin);
    EXPECT_EQ(ring.write_position, ring.begin + 19200);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), ring.begin));
}

TEST(RingBuffer, ClearForgetsTheBytesAndKeepsTheBlock) {
    RingBuffer ring;
    ring.reserve(40000);
    ring.write(nullptr, 25000);
    ring.read(nullptr, 0);
    ring.clear();
    EXPECT_EQ(ring.capacity(), 40000u);
    EXPECT_EQ(fill(ring), 0u);
    EXPECT_EQ(ring.read_position, ring.begin);
    EXPECT_EQ(ring.write_position, ring.begin);
}

TEST(RingBuffer, CallerErrorsAreRefusedWithoutDamage) {
    RingBuffer ring;
    ring.write(nullptr, 10);
    std::uint8_t out[32];
    EXPECT_THROW(ring.read(out, 11), std::logic_error);
    EXPECT_THROW(ring.write(nullptr, ring.capacity() - 9), std::logic_error);
    EXPECT_EQ(fill(ring), 10u);
}
