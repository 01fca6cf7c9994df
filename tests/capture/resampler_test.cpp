#include "capture/resampler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "capture/rtc_processor.h"
#include "common/conversions.h"
#include "common/kv_error.h"
#include "common/logging.h"
#include "engine/task_manager.h"
#include "tests/support/libsox.h"
#include "tests/support/raw_samples.h"

using namespace std::chrono_literals;

namespace {

// libsox is set up once per process by the first engine object; the buffer size is the one that
// the engine's commands set, unless a test sets its own.
void libsox_up() {
    libsox_ready();
    sox_get_globals()->bufsiz = 3072;
}

Resampler::ProcessorFactory bypass() {
    return [](int, int, bool) { return std::shared_ptr<rtc_processor>(); };
}

// Resets the resampler when the test runs far too long, so that blocked reads answer 0 and the
// test fails instead of hanging.
class Watchdog {
public:
    explicit Watchdog(Resampler& resampler, std::chrono::seconds limit = 60s)
        : thread_([this, &resampler, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!condition_.wait_for(lock, limit, [this] { return done_; })) {
                  fired = true;
                  resampler.reset();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            done_ = true;
        }
        condition_.notify_all();
        thread_.join();
    }
    std::atomic<bool> fired{false};

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool done_ = false;
    std::thread thread_;
};

class TempDir {
public:
    TempDir() {
        std::string pattern = testing::TempDir() + "dorvex_resampler_XXXXXX";
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

using testing_support::read_raw;

std::string read_text(const std::string& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

std::string log_to_temp(const TempDir& dir) {
    std::string path = dir / "log.txt";
    init_logging(to_wide(path));
    return path;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TEST(ChainPlan, Table) {
    struct Case {
        double in_rate;
        unsigned in_channels;
        double out_rate;
        unsigned out_channels;
        std::vector<ChainStep> steps;
    } cases[] = {
        {48000, 2, 32000, 2, {{"rate", "-vI", 32000, 2}, {"rtc_processor", "", 32000, 2}}},
        {44100, 1, 32000, 2,
         {{"rate", "-vI", 32000, 1}, {"rtc_processor", "", 32000, 1}, {"channels", "", 32000, 2}}},
        {48000, 6, 32000, 2,
         {{"channels", "", 48000, 2}, {"rate", "-vI", 32000, 2}, {"rtc_processor", "", 32000, 2}}},
        // The target's rate overrides the 16 kHz that the device would get.
        {16000, 1, 32000, 2,
         {{"rate", "-vI", 32000, 1}, {"rtc_processor", "", 32000, 1}, {"channels", "", 32000, 2}}},
        // A target of 40 kHz or more asks for "-v" in both rate steps.
        {48000, 2, 44100, 2,
         {{"rate", "-v", 32000, 2}, {"rtc_processor", "", 32000, 2}, {"rate", "-v", 44100, 2}}},
        {32000, 2, 32000, 2, {{"rtc_processor", "", 32000, 2}}},
        {8000, 1, 44100, 2,
         {{"rtc_processor", "", 8000, 1}, {"rate", "-v", 44100, 1}, {"channels", "", 44100, 2}}},
        {11025, 2, 22050, 1,
         {{"channels", "", 11025, 1}, {"rate", "-vI", 16000, 1}, {"rtc_processor", "", 16000, 1},
          {"rate", "-vI", 22050, 1}}},
        {48000, 2, 16000, 1, {{"channels", "", 48000, 1}, {"rate", "-vI", 16000, 1}, {"rtc_processor", "", 16000, 1}}},
        {96000, 6, 48000, 6,
         {{"channels", "", 96000, 2}, {"rate", "-v", 32000, 2}, {"rtc_processor", "", 32000, 2},
          {"rate", "-v", 48000, 2}, {"channels", "", 48000, 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in_rate << " Hz " << c.in_channels << " ch -> " << c.out_rate << " Hz "
                                        << c.out_channels << " ch");
        std::vector<ChainStep> steps = plan_chain(c.in_rate, c.in_channels, c.out_rate, c.out_channels);
        ASSERT_EQ(steps.size(), c.steps.size());
        for (std::size_t i = 0; i < steps.size(); ++i) {
            EXPECT_EQ(steps[i].effect, c.steps[i].effect) << i;
            EXPECT_EQ(steps[i].argument, c.steps[i].argument) << i;
            EXPECT_EQ(steps[i].rate, c.steps[i].rate) << i;
            EXPECT_EQ(steps[i].channels, c.steps[i].channels) << i;
        }
    }
}

TEST(ChainPlan, RefusesFormatsNoChainCanServe) {
    EXPECT_THROW(plan_chain(48000, 0, 32000, 2), kv_error);
    EXPECT_THROW(plan_chain(48000, 2, 32000, 0), kv_error);
    EXPECT_THROW(plan_chain(0, 2, 32000, 2), kv_error);
    EXPECT_THROW(plan_chain(48000, 2, -1, 2), kv_error);
    EXPECT_THROW(plan_chain(48000, 2, std::nan(""), 2), kv_error);
}

// ---------------------------------------------------------------------------------------------

// With the processor bypassed, the chain must give what the sox command gives with the same
// steps, sample for sample, whatever the packet sizes and libsox's buffer size: once the input has
// ended, all of it, the rate filter's tail included.
TEST(Resampler, MatchesTheSoxCommandWithTheProcessorBypassed) {
    libsox_up();
    struct Case {
        double rate;
        unsigned channels;
        const char* synth;  // input of 1.5 s
        const char* steps;  // the sox command's effects for a 32 kHz stereo target
        std::size_t bufsiz;
    } cases[] = {
        {48000, 2, "sine 440 sine 1234 vol 0.8", "rate -vI 32000", 3072},
        {48000, 2, "pinknoise sine 300 vol 0.9", "rate -vI 32000", 8192},
        {44100, 1, "sine 200-3000", "rate -vI 32000 channels 2", 3072},
        {48000, 6, "sine 100 sine 200 sine 300 sine 400 whitenoise sine 600 vol 0.5", "channels 2 rate -vI 32000", 8192},
        {16000, 1, "sine 700", "rate -vI 32000 channels 2", 3072},
    };
    std::mt19937 random(99);
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.channels << " ch, " << c.steps << ", bufsiz " << c.bufsiz);
        std::string in_wav = dir / "in.wav", in_raw = dir / "in.raw", ref_raw = dir / "ref.raw";
        run("sox -R -n -b 32 -r " + std::to_string(int(c.rate)) + " -c " + std::to_string(c.channels) + " " + in_wav +
            " synth 1.5 " + c.synth);
        run("sox " + in_wav + " -t s32 " + in_raw);
        run("sox " + in_wav + " -t s32 " + ref_raw + " " + c.steps);
        std::vector<sox_sample_t> input = read_raw(in_raw), reference = read_raw(ref_raw);
        ASSERT_GT(reference.size(), 80000u);

        sox_get_globals()->bufsiz = c.bufsiz;
        Resampler resampler;
        resampler.set_processor_factory(bypass());
        resampler.start(c.channels, 2, true, c.rate, 32000);
        Watchdog watchdog(resampler);

        std::mt19937 packets(random());
        std::thread writer([&] {
            for (std::size_t at = 0; at < input.size();) {
                std::size_t n = std::min<std::size_t>(input.size() - at,
                                                      c.channels * std::uniform_int_distribution<std::size_t>(1, 2000)(packets));
                resampler.write_input(input.data() + at, n);
                at += n;
            }
            resampler.end_input();
        });
        std::vector<sox_sample_t> output;
        for (;;) {
            std::size_t n = 2 * std::uniform_int_distribution<std::size_t>(1, 3000)(random);
            std::vector<sox_sample_t> chunk(n);
            std::size_t got = resampler.read_output(chunk.data(), n);
            output.insert(output.end(), chunk.begin(), chunk.begin() + got);
            if (got == 0) break;
            EXPECT_EQ(got % 2, 0u);  // whole frames
        }
        writer.join();
        resampler.reset();
        EXPECT_FALSE(watchdog.fired);
        EXPECT_EQ(resampler.input_ring().dropped_deliveries(), 0u);
        ASSERT_EQ(output.size(), reference.size());
        auto mismatch = std::mismatch(output.begin(), output.end(), reference.begin());
        EXPECT_TRUE(mismatch.first == output.end())
            << "first difference at sample " << (mismatch.first - output.begin()) << " of " << output.size();
    }
}

TEST(Resampler, ResetWakesABlockedReaderWhichGetsZero) {
    libsox_up();
    Resampler resampler;
    resampler.set_processor_factory(bypass());
    resampler.start(2, 2, false, 48000, 32000);
    resampler.write_input(nullptr, 2000);  // not enough for the chain's first buffer
    std::vector<sox_sample_t> out(1000);
    auto reader = std::async(std::launch::async, [&] { return resampler.read_output(out.data(), 1000); });
    EXPECT_EQ(reader.wait_for(100ms), std::future_status::timeout);
    resampler.reset();
    ASSERT_EQ(reader.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(reader.get(), 0u);
    EXPECT_TRUE(resampler.is_stopped());
    // The worker emptied both rings; later writes are dropped and reads answer at once.
    EXPECT_EQ(resampler.input_ring().fill_bytes(), 0u);
    resampler.write_input(nullptr, 100000);
    EXPECT_EQ(resampler.input_ring().fill_bytes(), 0u);
    EXPECT_EQ(resampler.read_output(out.data(), 10), 0u);
    resampler.reset();  // a second reset has nothing to join
}

// The chain takes its input in blocks of libsox's block size as it was when the stream started,
// also when another thread has raised the process-wide size by the time the flow begins (an output
// file opened meanwhile): otherwise the first block would wait for more than five seconds of input.
TEST(Resampler, MovesInTheBlocksOfItsStartWhateverTheProcessWideSizeBecomes) {
    libsox_up();
    Resampler resampler;
    // Runs on the worker as it builds the chain, just before the flow begins.
    resampler.set_processor_factory([](int, int, bool) {
        sox_get_globals()->bufsiz = 256 * 1024;
        return std::shared_ptr<rtc_processor>();
    });
    resampler.start(2, 2, false, 48000, 32000);
    EXPECT_EQ(resampler.chain_block(), 3072u);
    Watchdog watchdog(resampler, 20s);
    resampler.write_input(nullptr, 2 * 24000);  // 0.5 s, more than the rate filter holds back
    std::vector<sox_sample_t> out(1000);
    EXPECT_EQ(resampler.read_output(out.data(), out.size()), out.size());
    resampler.reset();
    EXPECT_FALSE(watchdog.fired);
    sox_get_globals()->bufsiz = 3072;
}

// Ending the input wakes a worker that waits for more; what it held comes out, then reads answer
// 0, and later writes are dropped.
TEST(Resampler, EndingTheInputHandsOnWhatWasQueued) {
    libsox_up();
    Resampler resampler;
    resampler.set_processor_factory(bypass());
    resampler.start(2, 2, false, 32000, 32000);
    Watchdog watchdog(resampler, 20s);
    std::vector<sox_sample_t> ramp(2000);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<sox_sample_t>(i) << 16;
    resampler.write_input(ramp.data(), ramp.size());  // less than one chain block: it waits
    std::vector<sox_sample_t> out(1500, -1);
    auto reader = std::async(std::launch::async, [&] { return resampler.read_output(out.data(), out.size()); });
    EXPECT_EQ(reader.wait_for(100ms), std::future_status::timeout);
    resampler.end_input();
    ASSERT_EQ(reader.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(reader.get(), 1500u);
    std::vector<sox_sample_t> rest(1500, -1);
    EXPECT_EQ(resampler.read_output(rest.data(), rest.size()), 500u);
    EXPECT_EQ(resampler.read_output(rest.data(), rest.size()), 0u);
    out.insert(out.end(), rest.begin(), rest.begin() + 500);
    EXPECT_EQ(out, ramp);
    resampler.write_input(ramp.data(), ramp.size());
    EXPECT_EQ(resampler.input_ring().fill_bytes(), 0u);
    EXPECT_FALSE(resampler.is_stopped());  // ended, not stopped: the worker has finished by itself
    resampler.reset();
    EXPECT_TRUE(resampler.is_stopped());
    EXPECT_FALSE(watchdog.fired);
}

TEST(Resampler, ResetFromTwoThreadsAtOnce) {
    libsox_up();
    Resampler resampler;
    resampler.set_processor_factory(bypass());
    for (int round = 0; round < 20; ++round) {
        resampler.start(1, 2, false, 44100, 32000);
        resampler.write_input(nullptr, 50000);
        std::thread other([&] { resampler.reset(); });
        resampler.reset();
        other.join();
        EXPECT_TRUE(resampler.is_stopped());
    }
}

TEST(Resampler, StartWhileRunningEndsTheOldWorkerFirst) {
    libsox_up();
    Resampler resampler;
    resampler.set_processor_factory(bypass());
    Watchdog watchdog(resampler);
    resampler.start(2, 2, false, 48000, 32000);
    resampler.write_input(nullptr, 100000);
    resampler.start(1, 2, false, 16000, 32000);
    // The old worker emptied both rings before the new one began.
    EXPECT_EQ(resampler.input_ring().fill_bytes(), 0u);
    EXPECT_EQ(resampler.output_ring().fill_bytes(), 0u);
    // The new chain runs in the new format: 16 kHz mono in, 32 kHz stereo out (four times as many samples).
    std::vector<sox_sample_t> ones(64000, 1 << 24);
    resampler.write_input(ones.data(), ones.size());
    std::vector<sox_sample_t> out(80000);
    ASSERT_EQ(resampler.read_output(out.data(), out.size()), out.size());
    EXPECT_FALSE(watchdog.fired);
    EXPECT_EQ(out[70000], out[70001]);  // both channels carry the mono signal
    EXPECT_NEAR(out[70000], 1 << 24, 1 << 12);
}

// Nobody reads: the output ring stops taking deliveries at its ceiling, past which it holds at
// most one delivery of the chain, and the worker goes on with the input.
TEST(Resampler, AnUnreadOutputStopsAtItsCeiling) {
    libsox_up();
    Resampler resampler;
    resampler.set_processor_factory(bypass());
    resampler.start(2, 2, false, 48000, 32000);
    Watchdog watchdog(resampler);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    auto wait_for_input_room = [&](std::uint32_t bytes) {
        while (resampler.input_ring().fill_bytes() > bytes && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
    };
    // 12 s in: 8 s of output would reach the ceiling.
    for (int packet = 0; packet < 1200; ++packet) {
        resampler.write_input(nullptr, 960);
        wait_for_input_room(0x100000);
    }
    wait_for_input_room(4 * 3072);
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the worker does not consume its input";
    EXPECT_EQ(resampler.input_ring().dropped_deliveries(), 0u);
    std::uint32_t fill = resampler.output_ring().fill_bytes();
    EXPECT_GE(fill, SampleRing::ceiling);
    EXPECT_LE(fill, SampleRing::ceiling + 4 * 3072);
    EXPECT_GT(resampler.output_ring().dropped_deliveries(), 0u);
    EXPECT_EQ(resampler.output_ring().drop_episodes(), 1u);
    std::vector<sox_sample_t> out(1000);
    EXPECT_EQ(resampler.read_output(out.data(), out.size()), out.size());
    resampler.reset();
    EXPECT_FALSE(watchdog.fired);
}

// The microphone configuration end to end: the processor is in the chain, and a stream without
// voice falls silent after two seconds.
TEST(Resampler, TheProcessorGatesAStreamWithoutVoice) {
    libsox_up();
    Resampler resampler;
    resampler.start(2, 2, true, 48000, 32000);
    Watchdog watchdog(resampler);
    std::mt19937 random(5);
    std::uniform_int_distribution<int> hiss(-6 * 65536, 6 * 65536);
    std::vector<sox_sample_t> input(48000 * 2 * 4);
    for (auto& s : input) s = hiss(random);
    resampler.write_input(input.data(), input.size());
    std::vector<sox_sample_t> out(32000 * 2 * 3);  // three of the four seconds
    ASSERT_EQ(resampler.read_output(out.data(), out.size()), out.size());
    resampler.reset();
    EXPECT_FALSE(watchdog.fired);
    auto second = [&](double from, double to) {
        return std::vector<sox_sample_t>(out.begin() + std::size_t(from * 64000), out.begin() + std::size_t(to * 64000));
    };
    auto silent = [](const std::vector<sox_sample_t>& v) {
        return std::all_of(v.begin(), v.end(), [](sox_sample_t s) { return s == 0; });
    };
    EXPECT_FALSE(silent(second(0.5, 1.5)));
    EXPECT_TRUE(silent(second(2.5, 3.0)));
}

// Failures on the worker end the stream and land in the log; readers get 0.
TEST(Resampler, WorkerFailuresStopTheStreamAndAreLogged) {
    libsox_up();
    TempDir dir;
    std::string log = log_to_temp(dir);
    struct Case {
        const char* name;
        Resampler::ProcessorFactory factory;
        unsigned in_channels;
        const char* logged;
    } cases[] = {
        {"processor refused", [](int, int, bool) -> std::shared_ptr<rtc_processor> { KV_THROW(L"no processor here"); },
         2, "no processor here"},
        {"standard exception", [](int, int, bool) -> std::shared_ptr<rtc_processor> { throw std::runtime_error("boom"); },
         2, "boom"},
        {"unusable format", Resampler::default_processor_factory(), 0, "resampler: cannot convert"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Resampler resampler;
        resampler.set_processor_factory(c.factory);
        resampler.start(c.in_channels, 2, false, 48000, 32000);
        Watchdog watchdog(resampler);
        sox_sample_t out[16];
        EXPECT_EQ(resampler.read_output(out, 16), 0u);
        EXPECT_FALSE(watchdog.fired);
        resampler.reset();
        EXPECT_NE(read_text(log).find(c.logged), std::string::npos) << read_text(log);
    }
    // A kv_error leaves its message and its place: the chain builder's file and line.
    EXPECT_NE(read_text(log).find("resampler.cpp"), std::string::npos) << read_text(log);
}
