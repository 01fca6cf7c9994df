// The "Auto Sync Function": its thresholds, and the drift scenario that decides which stream gets
// the second of silence, on simulated devices under the manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>

#include "capture/win7_recorder.h"
#include "platform/win32/clock.h"
#include "tests/support/recorder_fixtures.h"

using namespace recorder_fixtures;

namespace {

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Samples that went into a resampler and have not been read from it (input and output rings).
std::uint32_t queued_bytes(Resampler& r) { return r.input_ring().fill_bytes() + r.output_ring().fill_bytes(); }

struct SyncTest : SimulatedDevices {
    SyncTest() : SimulatedDevices(true) {}

    void SetUp() override {
        add_defaults(*world, device(L"mic", eCapture, sim::Signal::silence(), 32000),
                     device(L"spk", eRender, sim::Signal::silence(), 32000));
    }
    void TearDown() override { world.reset(); }
};

}  // namespace

// The gaps come from a seam, so that each check sees exactly the value of the case.
TEST_F(SyncTest, ProbationEnablesAfterTwentyChecksUnlessAGapExceedsHalfASecond) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> gaps;  // one per check, a second apart
        bool enabled;
        int checks;
    } cases[] = {
        {"500 ms every time", std::vector<std::int64_t>(20, 500), true, 20},
        {"501 ms at the third", {0, 0, 501}, false, 21},
        {"501 ms at the twentieth", [] { auto g = std::vector<std::int64_t>(20, 0); g[19] = 501; return g; }(), false,
         21},
        {"microphone lags far behind", std::vector<std::int64_t>(20, -5000), true, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::int64_t gap = 0;
        auto options = plain_options();
        options.clock_lag = [&](EDataFlow flow) { return flow == eRender ? gap : 0; };
        Win7Recorder rec(options);
        for (std::int64_t g : c.gaps) {
            gap = g;
            rec.sync_step();  // less than a second since the last check: nothing
            clock->advance(std::chrono::seconds(1));
            rec.sync_step();
        }
        EXPECT_EQ(rec.sync_enabled(), c.enabled);
        EXPECT_EQ(rec.sync_checks(), c.checks);
        rec.sync_step();
        EXPECT_EQ(rec.sync_checks(), c.checks);
    }
    std::string text = read_text(log);
    EXPECT_EQ(count_of(text, "Auto Sync Function: Enabled"), 2u) << text;
    EXPECT_EQ(count_of(text, "Auto Sync Function: Disabled"), 2u) << text;
}

TEST_F(SyncTest, CorrectsOnceAMinuteWhenTheSpeakerLagsByMoreThanASecondMore) {
    std::int64_t gap = 0;
    auto options = plain_options();
    options.clock_lag = [&](EDataFlow flow) { return flow == eRender ? gap : 0; };
    Win7Recorder rec(options);
    for (int i = 0; i < 20; ++i) {
        clock->advance(std::chrono::seconds(1));
        rec.sync_step();
    }
    ASSERT_TRUE(rec.sync_enabled());
    struct Step {
        std::int64_t gap;
        int offset;
    } steps[] = {{1000, 0}, {1001, 1000}, {2000, 1000}, {2001, 2000}, {-3000, 2000}};
    for (const Step& s : steps) {
        gap = s.gap;
        const int before = rec.sync_offset();
        clock->advance(std::chrono::seconds(59));
        rec.sync_step();
        EXPECT_EQ(rec.sync_offset(), before) << "before the minute";
        clock->advance(std::chrono::seconds(1));
        rec.sync_step();
        EXPECT_EQ(rec.sync_offset(), s.offset) << s.gap;
    }
    EXPECT_EQ(count_of(read_text(log), "Auto Sync Function: Adjusted + 1000.0"), 2u);
    // Two seconds of silence (32000 Hz stereo, 4 bytes a sample) went to the lagging speaker.
    EXPECT_TRUE(wait_for([&] { return queued_bytes(rec.speaker_capture()->resampler()) == 2u * 32000 * 2 * 4; }))
        << queued_bytes(rec.speaker_capture()->resampler());
    EXPECT_EQ(queued_bytes(rec.microphone_capture()->resampler()), 0u);
}

namespace {

struct DriftResult {
    std::vector<double> offsets;  // microphone burst minus speaker burst, in seconds of the file
    std::string log;
};

// Both devices play a burst at the same moments of real time, every 5 s; the speaker's clock
// runs 2 % slow. Recorded for 150 virtual seconds; `idle` is a stretch of scenario time in which
// the speaker delivers nothing (then its bursts there are missing).
DriftResult drift_scenario(Win7Recorder::SyncTarget target, sim::Span idle = {0, 0}) {
    const double ratio = 0.98;
    Dir dir;
    std::string log = log_into(dir);
    auto clock = sysclock::ManualClock::install();
    auto world = sim::World::install();
    std::vector<double> real_times, speaker_times;
    for (double t = 2.5; t < 150; t += 5) {
        real_times.push_back(t);
        speaker_times.push_back(t * ratio);
    }
    auto speaker = device(L"spk", eRender, sim::Signal::markers(speaker_times, 0.05, 3000.0, 0.8), 32000);
    speaker.clock_ratio = ratio;
    if (idle.end > idle.start) speaker.active = {{0, idle.start}, {idle.end, sim::forever}};
    add_defaults(*world, device(L"mic", eCapture, sim::Signal::markers(real_times, 0.05, 1000.0, 0.8), 32000), speaker);

    auto options = plain_options();
    options.sync_target = target;
    DriftResult result;
    std::vector<sox_sample_t> recorded;
    {
        Win7Recorder rec(options);
        EXPECT_TRUE(rec.start());
        EXPECT_TRUE(wait_for([&] { return !rec.speaker_capture()->stopped() && !rec.microphone_capture()->stopped(); }));
        EXPECT_TRUE(clock->await_waiters(2));
        std::thread reader([&] {
            std::vector<sox_sample_t> block(640);
            while (rec.read(block.data(), block.size()) == block.size())
                recorded.insert(recorded.end(), block.begin(), block.end());
        });
        EXPECT_TRUE(run_recording(*clock, rec, 150, 640));
        rec.interrupt();
        EXPECT_TRUE(returns_within([&] { reader.join(); }));
        rec.stop();
    }
    world.reset();
    clock.reset();
    std::vector<double> m = onsets(recorded, 1000.0), s = onsets(recorded, 3000.0);
    // A burst that silence pushed past the end of the recording has no pair.
    const std::size_t missing = static_cast<std::size_t>(std::count_if(
        real_times.begin(), real_times.end(), [&](double t) { return t >= idle.start && t < idle.end; }));
    EXPECT_EQ(s.size(), 30u - missing);
    EXPECT_GE(m.size(), 29u);
    // Each speaker burst goes with the microphone burst of the same moment: the next one in the
    // file (the microphone is never ahead), skipping those of the idle stretch.
    std::size_t j = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        while (j < real_times.size() && real_times[j] >= idle.start && real_times[j] < idle.end) ++j;
        if (j < m.size()) result.offsets.push_back(m[j] - s[i]);
        ++j;
    }
    result.log = read_text(log);
    return result;
}

}  // namespace

// Reading equal counts from both streams, a slow speaker holds the microphone's samples back: the
// microphone's bursts fall ever later in the file. Silence in the microphone widens that offset;
// silence in the lagging speaker narrows it.
TEST(SyncDrift, SilenceGoesIntoTheLaggingStream) {
    ComScope com;
    DriftResult part = drift_scenario(Win7Recorder::SyncTarget::microphone);
    DriftResult ours = drift_scenario(Win7Recorder::SyncTarget::lagging_stream);
    ASSERT_GE(part.offsets.size(), 28u);
    ASSERT_GE(ours.offsets.size(), 28u);
    auto show = [](const char* name, const DriftResult& r) {
        std::cout << name << ": offsets (microphone minus speaker, s):";
        for (std::size_t i = 0; i < r.offsets.size(); i += 4) std::cout << " " << r.offsets[i];
        std::cout << " ... " << r.offsets.back() << "\n";
    };
    show("silence into the microphone", part);
    show("silence into the lagging speaker", ours);
    for (const DriftResult* r : {&part, &ours}) {
        EXPECT_EQ(count_of(r->log, "Auto Sync Function: Enabled"), 1u) << r->log;
        EXPECT_EQ(count_of(r->log, "Auto Sync Function: Adjusted + 1000.0"), 2u) << r->log;
        EXPECT_EQ(count_of(r->log, "Auto Sync Function: Disabled"), 0u) << r->log;
        EXPECT_NEAR(r->offsets.front(), 0.05, 0.05);  // 2 % of the first 2.5 s
    }
    // Uncorrected, the pair of real second T is 2 % of T apart; the corrections come at about 80 s
    // and 140 s. Pair 24 is real second 122.5 (2.45 s of drift), pair 28 is 142.5 (2.85 s).
    EXPECT_NEAR(part.offsets[24], 2.45 + 1, 0.06);
    EXPECT_NEAR(ours.offsets[24], 2.45 - 1, 0.06);
    EXPECT_NEAR(part.offsets[28], 2.85 + 2, 0.06);
    EXPECT_NEAR(ours.offsets[28], 2.85 - 2, 0.06);
    EXPECT_LT(std::fabs(ours.offsets.back()), std::fabs(part.offsets.back()));
}

// Six seconds in which the speaker delivers nothing, during the first twenty seconds of checks: its
// clock stands still meanwhile, but the silence filled in at its own pace counts as stream time,
// so the lag does not jump and the function is not switched off. The speaker does not drift while
// it is filled, so afterwards its bursts are 2 % of 6 s nearer to the microphone's than without
// the stretch, and the two corrections come as before.
TEST(SyncDrift, SilenceFilledIntoAGapDoesNotFoolTheCorrection) {
    ComScope com;
    DriftResult plain = drift_scenario(Win7Recorder::SyncTarget::lagging_stream);
    DriftResult gap = drift_scenario(Win7Recorder::SyncTarget::lagging_stream, {8.0, 14.0});
    EXPECT_EQ(count_of(gap.log, "Auto Sync Function: Enabled"), 1u) << gap.log;
    EXPECT_EQ(count_of(gap.log, "Auto Sync Function: Disabled"), 0u) << gap.log;
    EXPECT_EQ(count_of(gap.log, "Auto Sync Function: Adjusted + 1000.0"), 2u) << gap.log;
    EXPECT_NE(gap.log.find("Speaker: no sound while the other stream delivers"), std::string::npos) << gap.log;
    ASSERT_GE(plain.offsets.size(), 28u);
    ASSERT_GE(gap.offsets.size(), 27u);
    // The bursts at 2.5 and 7.5 s come before the stretch, the one at 12.5 s falls into it.
    EXPECT_NEAR(gap.offsets[0], plain.offsets[0], 0.011);
    EXPECT_NEAR(gap.offsets[1], plain.offsets[1], 0.011);
    for (std::size_t k = 2; k < gap.offsets.size() && k + 1 < plain.offsets.size(); ++k)
        EXPECT_NEAR(gap.offsets[k], plain.offsets[k + 1] - 0.12, 0.03) << "burst " << k;
}

TEST(SyncDrift, ALargeEarlyLagSwitchesTheFunctionOff) {
    ComScope com;
    Dir dir;
    std::string log = log_into(dir);
    auto clock = sysclock::ManualClock::install();
    auto world = sim::World::install();
    auto speaker = device(L"spk", eRender, sim::Signal::silence(), 32000);
    speaker.clock_ratio = 0.9;
    add_defaults(*world, device(L"mic", eCapture, sim::Signal::silence(), 32000), speaker);
    {
        Win7Recorder rec(plain_options());
        ASSERT_TRUE(rec.start());
        // Both capture threads wait before time moves.
        ASSERT_TRUE(wait_for([&] { return !rec.speaker_capture()->stopped() && !rec.microphone_capture()->stopped(); }));
        ASSERT_TRUE(clock->await_waiters(2));
        // Each read runs the step; the reads follow the devices' pace, one check a second. Time
        // moves in steps shorter than the 0.2 s after which a stream that delivered nothing is
        // filled: in a whole second at once, one capture thread could read its second before the
        // other had read any and see a silent stream to fill.
        for (int step = 0; step < 250; ++step) {
            clock->advance(std::chrono::milliseconds(100));
            ASSERT_TRUE(clock->settle());
            if (step % 10 == 9) rec.sync_step();
        }
        EXPECT_FALSE(rec.sync_enabled());
        EXPECT_EQ(rec.sync_checks(), 21);
        rec.stop();
    }
    world.reset();
    EXPECT_EQ(count_of(read_text(log), "Auto Sync Function: Disabled"), 1u);
    EXPECT_EQ(count_of(read_text(log), "Auto Sync Function: Enabled"), 0u);
}
