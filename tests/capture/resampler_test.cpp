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
// steps, sample for sample, whatever the packet sizes and libsox's buffer size.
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
        });
        // What is still inside the chain never comes out: up to one libsox buffer of input and
        // the rate filter's delay. Read all but that.
        double held_seconds = double(c.bufsiz) / (c.rate * c.channels) + 0.25;
        std::size_t wanted = reference.size() - 2 * std::size_t(held_seconds * 32000);
        std::vector<sox_sample_t> output;
        while (output.size() < wanted) {
            std::size_t n = std::min<std::size_t>(wanted - output.size(),
                                                  2 * std::uniform_int_distribution<std::size_t>(1, 3000)(random));
            std::vector<sox_sample_t> chunk(n);
            std::size_t got = resampler.read_output(chunk.data(), n);
            if (got != n) break;
            output.insert(output.end(), chunk.begin(), chunk.end());
        }
        writer.join();
        resampler.reset();
        EXPECT_FALSE(watchdog.fired);
        EXPECT_EQ(resampler.input_ring().dropped_deliveries(), 0u);
        ASSERT_EQ(output.size(), wanted);
        auto mismatch = std::mismatch(output.begin(), output.end(), reference.begin());
        EXPECT_TRUE(mismatch.first == output.end())
            << "first difference at sample " << (mismatch.first - output.begin()) << " of " << wanted;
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
