/*
 * Tests a sample ring: a take blocks until more samples are queued than it asks for, a null put
 * queues zeros, a stopped ring ignores puts and answers takes with 0, and a byte ceiling drops
 * whole deliveries. The ceiling test also reads the log file to check that each run of drops is
 * logged once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "capture/resampler.h"
#include "common/conversions.h"
#include "common/logging.h"

using namespace std::chrono_literals;

namespace {

// Generous: only a hang would take this long.
constexpr auto guard_time = 20s;

std::size_t count_of(const std::string& text, const std::string& word) {
    std::size_t n = 0;
    // The search restarts one character past each match, so overlapping matches are counted too.
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(SampleRing, AReadWaitsForMoreThanItAsksFor) {
    std::atomic<bool> stopped{false};
    SampleRing ring(L"test", stopped);
    std::vector<sox_sample_t> samples = {1, 2, 3, 4, 5};
    ring.put(samples.data(), 4);
    std::vector<sox_sample_t> out(4);
    // The take runs on its own thread so that the test can watch it block while it waits for more
    // samples.
    auto reader = std::async(std::launch::async, [&] { return ring.take(out.data(), 4); });
    // Exactly the request queued: still waiting.
    EXPECT_EQ(reader.wait_for(100ms), std::future_status::timeout);
    ring.put(samples.data() + 4, 1);
    ASSERT_EQ(reader.wait_for(guard_time), std::future_status::ready);
    EXPECT_EQ(reader.get(), 4u);
    EXPECT_EQ(out, (std::vector<sox_sample_t>{1, 2, 3, 4}));
    // 5 samples were queued and 4 taken, so 1 sample of 4 bytes is left.
    EXPECT_EQ(ring.fill_bytes(), 4u);
}

TEST(SampleRing, ANullDeliveryQueuesZeros) {
    std::atomic<bool> stopped{false};
    SampleRing ring(L"test", stopped);
    sox_sample_t one = 7;
    ring.put(&one, 1);
    ring.put(nullptr, 3);
    ring.put(&one, 1);
    std::vector<sox_sample_t> out(4, -1);
    // 5 samples are queued, more than the 4 asked for, so this take returns without blocking.
    ASSERT_EQ(ring.take(out.data(), 4), 4u);
    EXPECT_EQ(out, (std::vector<sox_sample_t>{7, 0, 0, 0}));
}

TEST(SampleRing, AStoppedRingDropsAndAnswersZero) {
    std::atomic<bool> stopped{true};
    SampleRing ring(L"test", stopped);
    // The ring is stopped from the start, so this put is neither queued nor counted as a drop.
    ring.put(nullptr, 100);
    EXPECT_EQ(ring.fill_bytes(), 0u);
    EXPECT_EQ(ring.dropped_deliveries(), 0u);  // not a loss at the ceiling
    sox_sample_t out[4];
    EXPECT_EQ(ring.take(out, 1), 0u);
}

TEST(SampleRing, TheCeilingDropsWholeDeliveriesAndLogsOncePerRun) {
    std::string log_path = testing::TempDir() + "dorvex_sample_ring_" + std::to_string(getpid()) + ".log";
    init_logging(to_wide(log_path));

    std::atomic<bool> stopped{false};
    SampleRing ring(L"output", stopped);
    ring.put(nullptr, (SampleRing::ceiling - 4) / 4);
    // (ceiling - 4) / 4 samples of 4 bytes each fill ceiling - 4 bytes, so the ceiling is 0x200000
    // bytes (2 MiB).
    ASSERT_EQ(ring.fill_bytes(), 0x1FFFFCu);
    ring.put(nullptr, 10);  // one sample below the ceiling: taken whole, past it
    EXPECT_EQ(ring.fill_bytes(), 0x1FFFFCu + 40);
    // The fill is now past the ceiling, so this delivery and the next one are dropped within one
    // run of drops.
    ring.put(nullptr, 1);
    ring.put(nullptr, 1000);
    EXPECT_EQ(ring.fill_bytes(), 0x1FFFFCu + 40);
    EXPECT_EQ(ring.dropped_deliveries(), 2u);
    EXPECT_EQ(ring.drop_episodes(), 1u);

    std::vector<sox_sample_t> out(20);
    ring.take(out.data(), 20);
    ring.put(nullptr, 3);  // below the ceiling again: the run ends
    // Taking 20 samples frees 80 bytes, so the fill is 0x1FFFE0, below the ceiling, and this put
    // of 3 samples is queued.
    EXPECT_EQ(ring.fill_bytes(), 0x1FFFFCu + 40 - 80 + 12);
    // 100 samples are queued whole, which takes the fill past the ceiling, so the next single
    // sample is dropped and opens a second run.
    ring.put(nullptr, 100);
    ring.put(nullptr, 1);
    EXPECT_EQ(ring.dropped_deliveries(), 3u);
    EXPECT_EQ(ring.drop_episodes(), 2u);

    std::stringstream log;
    log << std::ifstream(log_path).rdbuf();
    std::remove(log_path.c_str());
    EXPECT_EQ(count_of(log.str(), "Resampler: the output ring holds 2 MiB or more; deliveries are dropped"), 2u)
        << log.str();

    // Emptying the ring ends a run too: the next drop starts a new one.
    {
        std::lock_guard<std::mutex> guard(ring.mutex);
        ring.clear();
    }
    EXPECT_EQ(ring.fill_bytes(), 0u);
    // An empty ring takes exactly ceiling bytes, and the following one-sample put is dropped in a
    // new run.
    ring.put(nullptr, SampleRing::ceiling / 4);
    ring.put(nullptr, 1);
    EXPECT_EQ(ring.drop_episodes(), 3u);
}
