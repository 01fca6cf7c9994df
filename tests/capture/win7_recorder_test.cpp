// The live recorder on simulated devices: the mix, the levels, mute, format refusals, following
// the microphone to a new device, removal, and what a silent or stalled device does.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>

#include "capture/win7_recorder.h"
#include "common/kv_error.h"
#include "tests/support/recorder_fixtures.h"

using namespace recorder_fixtures;

namespace {

struct RecorderTest : SimulatedDevices {
    // Microphone and speaker at 32000 Hz stereo, each holding one constant value.
    void constant_devices(float speaker, float microphone) {
        add_defaults(*world,
                     device(L"mic", eCapture, sim::Signal::wav(constant_wav(dir / "mic.wav", 32000, {microphone})), 32000),
                     device(L"spk", eRender, sim::Signal::wav(constant_wav(dir / "spk.wav", 32000, {speaker})), 32000));
    }
    void add_microphone(const std::wstring& id, float value, unsigned rate = 32000) {
        world->add_device(device(id, eCapture, sim::Signal::wav(constant_wav(dir / (std::string(id.begin(), id.end()) + ".wav"), rate, {value})), rate));
    }
};

// Reads 10 ms blocks until one of them holds only `expected`, or the stream ends, or the guard
// runs out. Answers whether the block was found.
bool read_until_all(Win7Recorder& rec, sox_sample_t expected, std::size_t* blocks = nullptr) {
    std::vector<sox_sample_t> block(640);
    auto until = std::chrono::steady_clock::now() + guard_time;
    std::size_t count = 0;
    while (std::chrono::steady_clock::now() < until) {
        if (rec.read(block.data(), block.size()) != block.size()) break;
        ++count;
        if (std::all_of(block.begin(), block.end(), [&](sox_sample_t v) { return v == expected; })) {
            if (blocks) *blocks = count;
            return true;
        }
    }
    if (blocks) *blocks = count;
    return false;
}

// Reads until the stream ends; false when it did not end within the guard.
bool read_until_end(Win7Recorder& rec) {
    std::vector<sox_sample_t> block(640);
    auto until = std::chrono::steady_clock::now() + guard_time;
    while (std::chrono::steady_clock::now() < until)
        if (rec.read(block.data(), block.size()) == 0) return true;
    return false;
}

}  // namespace

TEST(MixTable, RoundsHalfAwayFromZeroAndSaturates) {
    struct Case {
        sox_sample_t speaker, microphone, mixed;
    } cases[] = {
        {10, 0, 9},
        {0, 10, 9},
        {1000, 1000, 1800},
        {5, 0, 5},      // 4.5 rounds up
        {-5, 0, -5},    // -4.5 rounds down
        {5, 5, 10},     // the speaker part rounds first: R(4.5 + R(4.5)) = R(9.5)
        {INT32_MAX, INT32_MAX, INT32_MAX},
        {INT32_MIN, INT32_MIN, INT32_MIN},
        {INT32_MAX, INT32_MIN, -1},  // R(-1932735283.2 + R(1932735282.3)) = R(-1.2)
        {0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mix_sample(c.speaker, c.microphone), c.mixed) << c.speaker << " + " << c.microphone;
    EXPECT_EQ(round_saturate(2147483647.4), INT32_MAX);
    EXPECT_EQ(round_saturate(2147483647.5), INT32_MAX);
    EXPECT_EQ(round_saturate(1e12), INT32_MAX);
    EXPECT_EQ(round_saturate(-2147483648.4), INT32_MIN);
    EXPECT_EQ(round_saturate(-1e12), INT32_MIN);
    EXPECT_EQ(round_saturate(-2.5), -3);
    EXPECT_EQ(round_saturate(2.5), 3);
    EXPECT_EQ(round_saturate(-2.4), -2);
}

TEST_F(RecorderTest, MixesBothStreamsAndReportsTheirPeaks) {
    constant_devices(0.25f, -0.75f);
    Win7Recorder rec(plain_options());
    EXPECT_EQ(rec.signal()->rate, 32000.0);
    EXPECT_EQ(rec.signal()->channels, 2u);
    EXPECT_EQ(rec.signal()->precision, 32u);
    EXPECT_EQ(rec.encoding()->encoding, SOX_ENCODING_SIGN2);
    EXPECT_FALSE(rec.seek(0));
    double high = -1, low = -1;
    EXPECT_FALSE(rec.levels(&high, &low));
    EXPECT_EQ(high, -1);
    ASSERT_TRUE(rec.start());

    const sox_sample_t mixed = mix_sample(device_int(0.25f), device_int(-0.75f));
    ASSERT_LT(mixed, 0);
    EXPECT_TRUE(read_until_all(rec, mixed));
    ASSERT_TRUE(rec.levels(&high, &low));
    EXPECT_EQ(high, 0.0);
    EXPECT_DOUBLE_EQ(low, -static_cast<double>(mixed) / 2147483648.0);
    EXPECT_FALSE(rec.levels(&high, &low));

    // Muted: the microphone's samples are still taken, and replaced by zeros.
    rec.set_volume(0, 0.0);
    const sox_sample_t speaker_only = round_saturate(0.9 * device_int(0.25f));
    EXPECT_TRUE(read_until_all(rec, speaker_only));
    ASSERT_TRUE(rec.levels(&high, &low));
    EXPECT_DOUBLE_EQ(high, speaker_only / 2147483647.0);
    rec.set_volume(0, 1.0);
    EXPECT_TRUE(read_until_all(rec, mixed));
    rec.stop();
    EXPECT_EQ(rec.read(nullptr, 0), 0u);
}

TEST_F(RecorderTest, SilentFlaggedPacketsBecomeZerosWhateverTheirBytes) {
    auto speaker = device(L"spk", eRender, sim::Signal::sine(440), 32000);
    speaker.idle = sim::Idle::silent_flag;
    speaker.active = {{1000.0, 1001.0}};
    add_defaults(*world, device(L"mic", eCapture, sim::Signal::silence(), 32000), speaker);
    Win7Recorder rec(plain_options());
    ASSERT_TRUE(rec.start());
    std::size_t blocks = 0;
    EXPECT_TRUE(read_until_all(rec, 0, &blocks));
    EXPECT_EQ(blocks, 1u);
    EXPECT_GT(world->counters(L"spk").silent_packets, 0u);
    rec.stop();
}

TEST_F(RecorderTest, RefusesDevicesWithoutA32BitIntegerFormat) {
    struct Case {
        const char* name;
        std::function<void(sim::DeviceConfig&)> change;
        EDataFlow flow;
        const char* logged;
    } cases[] = {
        {"plain mix format", [](sim::DeviceConfig& c) { c.extensible = false; }, eCapture,
         "Unable to get mix format on audio client: 0."},
        {"closest match offered", [](sim::DeviceConfig& c) { c.accepts_int32 = false; }, eCapture,
         "32Bit INT audio data is not supported: 1."},
        {"no closest match", [](sim::DeviceConfig& c) { c.accepts_int32 = false; c.offers_closest = false; }, eRender,
         "32Bit INT audio data is not supported: 88890008."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world.reset();
        world = sim::World::install();
        auto mic = device(L"mic", eCapture, sim::Signal::silence());
        auto spk = device(L"spk", eRender, sim::Signal::silence(), 44100, 1);
        c.change(c.flow == eCapture ? mic : spk);
        add_defaults(*world, mic, spk);
        try {
            Win7Recorder rec(plain_options());
            ADD_FAILURE() << "the recorder was made";
        } catch (const kv_error& e) {
            EXPECT_EQ(e.message(), L"Device is not available");
        }
        EXPECT_NE(read_text(log).find(c.logged), std::string::npos) << read_text(log);
    }
    // Accepted devices log their formats.
    world.reset();
    world = sim::World::install();
    world->add_device(device(L"mic", eCapture, sim::Signal::silence()));
    world->set_default(eCapture, L"mic");
    world->add_device(device(L"spk", eRender, sim::Signal::silence(), 44100, 1));
    world->set_default(eRender, L"spk");
    { Win7Recorder rec(plain_options()); }
    EXPECT_NE(read_text(log).find("Microphone:\t48000Hz 2 channels."), std::string::npos) << read_text(log);
    EXPECT_NE(read_text(log).find("Speaker:\t44100Hz 1 channels."), std::string::npos) << read_text(log);
}

TEST_F(RecorderTest, WithoutADefaultDeviceTheRecorderIsNotMade) {
    world->add_device(device(L"spk", eRender, sim::Signal::silence()));
    world->set_default(eRender, L"spk");
    EXPECT_THROW(Win7Recorder rec(plain_options()), kv_error);
    EXPECT_NE(read_text(log).find("Unable to get default device for role 0: 80070490"), std::string::npos)
        << read_text(log);
}

TEST_F(RecorderTest, FollowsTheMicrophoneToTheNewDefaultDevice) {
    constant_devices(0.25f, 0.5f);
    add_microphone(L"mic2", -0.25f);
    Win7Recorder rec(plain_options());
    ASSERT_TRUE(rec.start());
    ASSERT_TRUE(read_until_all(rec, mix_sample(device_int(0.25f), device_int(0.5f))));
    // A change for another role or the other flow is not ours to follow.
    world->set_default(eCapture, eCommunications, L"mic2");
    world->add_device(device(L"spk2", eRender, sim::Signal::silence(), 32000));
    world->set_default(eRender, eMultimedia, L"spk2");
    ASSERT_TRUE(world->wait_idle());
    ASSERT_TRUE(read_until_all(rec, mix_sample(device_int(0.25f), device_int(0.5f))));
    EXPECT_EQ(world->counters(L"mic2").frames_delivered, 0u);
    // The new device's own mix format is float: its 32-bit integer form is the kept format.
    world->set_default(eCapture, L"mic2");
    EXPECT_TRUE(read_until_all(rec, mix_sample(device_int(0.25f), device_int(-0.25f))));
    EXPECT_GT(world->counters(L"mic2").frames_delivered, 0u);
    EXPECT_FALSE(rec.stream_ended());
    rec.stop();
}

TEST_F(RecorderTest, ADeviceAtAnotherRateEndsTheStream) {
    constant_devices(0.25f, 0.5f);
    add_microphone(L"mic2", -0.25f, 48000);
    Win7Recorder rec(plain_options());
    ASSERT_TRUE(rec.start());
    ASSERT_TRUE(read_until_all(rec, mix_sample(device_int(0.25f), device_int(0.5f))));
    world->set_default(eCapture, L"mic2");
    EXPECT_TRUE(read_until_end(rec));
    EXPECT_TRUE(rec.stream_ended());
    EXPECT_NE(read_text(log).find("New mix format doesn't match old mix format.  Aborting."), std::string::npos);
    rec.stop();
}

TEST_F(RecorderTest, ARemovedMicrophoneIsReplacedByTheNewDefault) {
    for (auto order : {sim::RemovalOrder::removal_first, sim::RemovalOrder::default_first}) {
        SCOPED_TRACE(order == sim::RemovalOrder::removal_first ? "removal first" : "default first");
        world.reset();
        world = sim::World::install();
        constant_devices(0.25f, 0.5f);
        add_microphone(L"mic2", -0.25f);
        add_microphone(L"mic3", 0.75f);
        Win7Recorder rec(plain_options());
        ASSERT_TRUE(rec.start());
        ASSERT_TRUE(read_until_all(rec, mix_sample(device_int(0.25f), device_int(0.5f))));
        world->remove_device(L"mic", L"mic2", order);
        ASSERT_TRUE(read_until_all(rec, mix_sample(device_int(0.25f), device_int(-0.25f))));
        // A second removal comes after a switch, when the new default is not known at once.
        world->remove_device(L"mic2", L"mic3", order);
        EXPECT_TRUE(read_until_all(rec, mix_sample(device_int(0.25f), device_int(0.75f))));
        EXPECT_FALSE(rec.stream_ended());
        rec.stop();
    }
}

TEST_F(RecorderTest, ARemovalWithoutANewDefaultEndsTheStream) {
    constant_devices(0.25f, 0.5f);
    Win7Recorder rec(plain_options());
    ASSERT_TRUE(rec.start());
    ASSERT_TRUE(read_until_all(rec, mix_sample(device_int(0.25f), device_int(0.5f))));
    world->remove_device(L"mic");
    EXPECT_TRUE(read_until_end(rec));
    EXPECT_TRUE(rec.stream_ended());
    EXPECT_NE(read_text(log).find("Unable to retrieve new default device during stream switch: 80070490"),
              std::string::npos)
        << read_text(log);
    EXPECT_TRUE(returns_within([&] { rec.stop(); }));
}

// Both devices stalled: neither is filled, and a read waits until the recording is stopped.
TEST_F(RecorderTest, InterruptWakesAReadThatWaitsForStalledDevices) {
    auto speaker = device(L"spk", eRender, sim::Signal::sine(440), 32000);
    speaker.stalls = {{0.0, sim::forever}};
    auto microphone = device(L"mic", eCapture, sim::Signal::sine(300), 32000);
    microphone.stalls = {{0.0, sim::forever}};
    add_defaults(*world, microphone, speaker);
    Win7Recorder rec(plain_options());
    ASSERT_TRUE(rec.start());
    std::atomic<std::size_t> answer{1};
    std::thread reader([&] {
        std::vector<sox_sample_t> block(640);
        answer = rec.read(block.data(), block.size());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(answer.load(), 1u);  // still waiting
    rec.interrupt();
    bool joined = returns_within([&] { reader.join(); });
    ASSERT_TRUE(joined);
    EXPECT_EQ(answer.load(), 0u);
    EXPECT_EQ(rec.read(nullptr, 640), 0u);
    EXPECT_FALSE(rec.stream_ended());
    EXPECT_TRUE(returns_within([&] { rec.stop(); }));
}
