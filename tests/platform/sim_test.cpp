#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>
#include <string>
#include <vector>

#include "platform/coreaudio/audio_client.h"
#include "platform/coreaudio/backend.h"
#include "platform/coreaudio/mmdevice.h"
#include "platform/coreaudio/sim.h"
#include "platform/win32/clock.h"
#include "platform/win32/com.h"
#include "platform/win32/sync.h"
#include "tests/support/com_test.h"

using namespace std::chrono_literals;
using namespace coreaudio;
using wavefmt::SampleType;
using testing_support::Ptr;
using testing_support::Recorder;
using testing_support::TaskMem;

namespace {

constexpr REFERENCE_TIME one_second = 10'000'000;
constexpr HRESULT access_denied = static_cast<HRESULT>(0x80070005u);

struct Capture {
    Ptr<IAudioClient> client;
    Ptr<IAudioCaptureClient> capture;
    Ptr<IAudioClock> clock;
};

class Sim : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        clock = sysclock::ManualClock::install();
        world = sim::World::install();
    }
    void TearDown() override {
        world.reset();
        clock.reset();
        CoUninitialize();
    }

    sim::DeviceConfig device(const std::wstring& id, EDataFlow flow, sim::Signal signal = sim::Signal::sine(1000, 0.5)) {
        sim::DeviceConfig c;
        c.id = id;
        c.flow = flow;
        c.signal = signal;
        return c;
    }
    void add(const sim::DeviceConfig& c, bool make_default = true) {
        world->add_device(c);
        if (make_default) world->set_default(c.flow, c.id);
    }

    Ptr<IMMDeviceEnumerator> enumerator() {
        Ptr<IMMDeviceEnumerator> e;
        EXPECT_EQ(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER,
                                   __uuidof(IMMDeviceEnumerator), e.out_void()),
                  S_OK);
        return e;
    }
    Ptr<IAudioClient> activate(EDataFlow flow) {
        auto e = enumerator();
        Ptr<IMMDevice> d;
        EXPECT_EQ(e->GetDefaultAudioEndpoint(flow, eConsole, d.out()), S_OK);
        Ptr<IAudioClient> c;
        if (d.get()) {
            EXPECT_EQ(d->Activate(__uuidof(IAudioClient), CLSCTX_INPROC_SERVER, nullptr, c.out_void()), S_OK);
        }
        return c;
    }
    // The capture code's way: the device's mix format turned into 32-bit integer PCM.
    static WAVEFORMATEXTENSIBLE int32_of(const WAVEFORMATEX* mix) {
        return wavefmt::make_extensible(SampleType::pcm32, mix->nSamplesPerSec, mix->nChannels);
    }
    Capture open(EDataFlow flow, REFERENCE_TIME duration = one_second, bool start = true) {
        Capture c;
        c.client = activate(flow);
        TaskMem mix;
        EXPECT_EQ(c.client->GetMixFormat(reinterpret_cast<WAVEFORMATEX**>(&mix.p)), S_OK);
        auto fmt = int32_of(static_cast<WAVEFORMATEX*>(mix.p));
        DWORD flags = AUDCLNT_STREAMFLAGS_NOPERSIST | (flow == eRender ? AUDCLNT_STREAMFLAGS_LOOPBACK : 0);
        EXPECT_EQ(c.client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, duration, 0, &fmt.Format, nullptr), S_OK);
        EXPECT_EQ(c.client->GetService(__uuidof(IAudioCaptureClient), c.capture.out_void()), S_OK);
        EXPECT_EQ(c.client->GetService(__uuidof(IAudioClock), c.clock.out_void()), S_OK);
        if (start) {
            EXPECT_EQ(c.client->Start(), S_OK);
        }
        return c;
    }

    std::unique_ptr<sysclock::ManualClock> clock;
    std::unique_ptr<sim::World> world;
};

struct Got {
    HRESULT hr;
    std::vector<std::int32_t> samples;
    UINT32 frames;
    DWORD flags;
    UINT64 position;
    UINT64 qpc;
};

Got get(IAudioCaptureClient* c, unsigned channels, bool release = true) {
    Got g{};
    BYTE* data = nullptr;
    g.hr = c->GetBuffer(&data, &g.frames, &g.flags, &g.position, &g.qpc);
    if (g.hr == S_OK) {
        g.samples.resize(std::size_t(g.frames) * channels);
        std::memcpy(g.samples.data(), data, g.samples.size() * 4);
    }
    if (release) {
        EXPECT_EQ(c->ReleaseBuffer(g.frames), S_OK);
    }
    return g;
}

std::int32_t sine_sample(std::uint64_t frame, double f, double amp, unsigned rate) {
    double v = amp * std::sin(6.283185307179586 * std::fmod(double(frame) * f / rate, 1.0));
    return static_cast<std::int32_t>(std::lround(v * 2147483647.0));
}

}  // namespace

TEST(WaveFormat, LayoutMatchesTheWindowsBytes) {
    auto x = wavefmt::make_extensible(SampleType::float32, 48000, 2);
    const auto* b = reinterpret_cast<const unsigned char*>(&x);
    EXPECT_EQ(b[0] | (b[1] << 8), 0xFFFE);  // tag
    EXPECT_EQ(b[2], 2);                     // channels
    EXPECT_EQ(b[4] | (b[5] << 8) | (b[6] << 16), 48000);
    EXPECT_EQ(b[8] | (b[9] << 8) | (b[10] << 16), 384000);  // bytes per second
    EXPECT_EQ(b[12], 8);                                    // block align
    EXPECT_EQ(b[14], 32);                                   // bits
    EXPECT_EQ(b[16], 22);                                   // cbSize
    EXPECT_EQ(b[18], 32);                                   // valid bits
    EXPECT_EQ(b[20], 3);                                    // channel mask: front left + right
    EXPECT_EQ(b[24], 3);                                    // sub-format: IEEE float
    EXPECT_EQ(std::memcmp(b + 28, "\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 12), 0);
    auto y = wavefmt::make_extensible(SampleType::pcm32, 48000, 2);
    EXPECT_FALSE(wavefmt::same_bytes(&x.Format, &y.Format));
    y.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    EXPECT_TRUE(wavefmt::same_bytes(&x.Format, &y.Format));
}

TEST_F(Sim, MixFormatIsExtensibleFloatByDefaultAndPlainWhenAsked) {
    add(device(L"mic", eCapture));
    auto plain = device(L"old", eRender);
    plain.extensible = false;
    plain.mix_type = SampleType::pcm16;
    plain.rate = 44100;
    add(plain);
    TaskMem a, b;
    ASSERT_EQ(activate(eCapture)->GetMixFormat(reinterpret_cast<WAVEFORMATEX**>(&a.p)), S_OK);
    auto* fa = static_cast<WAVEFORMATEXTENSIBLE*>(a.p);
    EXPECT_EQ(fa->Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    EXPECT_EQ(fa->Format.cbSize, 22);
    EXPECT_EQ(fa->Format.nSamplesPerSec, 48000u);
    EXPECT_TRUE(fa->SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
    ASSERT_EQ(activate(eRender)->GetMixFormat(reinterpret_cast<WAVEFORMATEX**>(&b.p)), S_OK);
    auto* fb = static_cast<WAVEFORMATEX*>(b.p);
    EXPECT_EQ(fb->wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(fb->cbSize, 0);
    EXPECT_EQ(fb->wBitsPerSample, 16);
    EXPECT_EQ(fb->nSamplesPerSec, 44100u);
}

TEST_F(Sim, FormatNegotiationAnswers) {
    auto normal = device(L"a", eCapture);
    auto no_int = device(L"b", eCapture);
    no_int.accepts_int32 = false;
    auto strict = device(L"c", eCapture);
    strict.accepts_int32 = false;
    strict.offers_closest = false;
    add(normal, false);
    add(no_int, false);
    add(strict, false);
    auto int32 = wavefmt::make_extensible(SampleType::pcm32, 48000, 2);
    auto int32_plain = wavefmt::make_plain(SampleType::pcm32, 48000, 2);
    auto int32_44k = wavefmt::make_extensible(SampleType::pcm32, 44100, 2);
    auto int32_mono = wavefmt::make_extensible(SampleType::pcm32, 48000, 1);
    auto garbage = int32;
    garbage.Format.wFormatTag = 0x55;  // MP3
    auto inconsistent = int32;
    inconsistent.Format.nBlockAlign = 6;

    struct Case {
        const wchar_t* device;
        const WAVEFORMATEX* format;
        HRESULT expected;
        bool closest;
    } cases[] = {
        {L"a", &int32.Format, S_OK, false},
        {L"a", &int32_plain, S_OK, false},
        {L"a", &int32_44k.Format, S_FALSE, true},
        {L"a", &int32_mono.Format, S_FALSE, true},
        {L"a", &garbage.Format, AUDCLNT_E_UNSUPPORTED_FORMAT, false},
        {L"a", &inconsistent.Format, AUDCLNT_E_UNSUPPORTED_FORMAT, false},
        {L"b", &int32.Format, S_FALSE, true},
        {L"c", &int32.Format, AUDCLNT_E_UNSUPPORTED_FORMAT, false},
    };
    auto e = enumerator();
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << std::string(k.device, k.device + 1) << " " << std::hex << k.expected);
        Ptr<IMMDevice> d;
        ASSERT_EQ(e->GetDevice(k.device, d.out()), S_OK);
        Ptr<IAudioClient> c;
        ASSERT_EQ(d->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, c.out_void()), S_OK);
        TaskMem closest;
        closest.p = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(c->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, k.format, reinterpret_cast<WAVEFORMATEX**>(&closest.p)),
                  k.expected);
        if (k.closest) {
            ASSERT_NE(closest.p, nullptr);
            TaskMem mix;
            ASSERT_EQ(c->GetMixFormat(reinterpret_cast<WAVEFORMATEX**>(&mix.p)), S_OK);
            EXPECT_TRUE(wavefmt::same_bytes(static_cast<WAVEFORMATEX*>(closest.p), static_cast<WAVEFORMATEX*>(mix.p)));
        } else {
            EXPECT_EQ(closest.p, nullptr);
        }
        // Initialize takes exactly what IsFormatSupported accepts.
        HRESULT init = c->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, one_second, 0, k.format, nullptr);
        EXPECT_EQ(init, k.expected == S_OK ? S_OK : AUDCLNT_E_UNSUPPORTED_FORMAT);
    }
}

TEST_F(Sim, PacketsComeInOrderOnePerGetBufferAtTheDevicePace) {
    add(device(L"mic", eCapture, sim::Signal::sine(1000, 0.5)));
    clock->advance(1234ms);  // the device has been running before the stream starts
    auto c = open(eCapture);
    std::uint64_t first_frame = std::uint64_t(1.234 * 48000);

    Got none = get(c.capture.get(), 2);
    EXPECT_EQ(none.hr, AUDCLNT_S_BUFFER_EMPTY);
    EXPECT_TRUE(SUCCEEDED(none.hr));
    EXPECT_EQ(none.frames, 0u);

    clock->advance(55ms);
    UINT32 next = 0;
    std::uint64_t expected_position = 0;
    int packets = 0;
    ASSERT_EQ(c.capture->GetNextPacketSize(&next), S_OK);
    for (; next != 0; c.capture->GetNextPacketSize(&next)) {
        Got g = get(c.capture.get(), 2);
        ASSERT_EQ(g.hr, S_OK);
        EXPECT_EQ(g.frames, 480u);
        EXPECT_EQ(g.frames, next);
        EXPECT_EQ(g.flags, 0u);
        EXPECT_EQ(g.position, expected_position);
        EXPECT_NEAR(double(g.qpc), 1.234e7 + (packets + 1) * 100'000, 1.0);
        for (UINT32 i = 0; i < g.frames; i += 37) {
            std::int32_t want = sine_sample(first_frame + expected_position + i, 1000, 0.5, 48000);
            ASSERT_NEAR(g.samples[2 * i], want, 300) << i;  // float precision of the signal
            ASSERT_EQ(g.samples[2 * i + 1], g.samples[2 * i]);
        }
        expected_position += g.frames;
        ++packets;
    }
    EXPECT_EQ(packets, 5);  // 55 ms holds five whole 10 ms packets
    EXPECT_EQ(get(c.capture.get(), 2).hr, AUDCLNT_S_BUFFER_EMPTY);
    auto n = world->counters(L"mic");
    EXPECT_EQ(n.frames_delivered, 2400u);
    EXPECT_EQ(n.packets_delivered, 5u);
}

TEST_F(Sim, ReleaseBufferRules) {
    add(device(L"mic", eCapture));
    auto c = open(eCapture);
    EXPECT_EQ(c.capture->ReleaseBuffer(0), AUDCLNT_E_OUT_OF_ORDER);
    clock->advance(20ms);
    Got a = get(c.capture.get(), 2, false);
    ASSERT_EQ(a.hr, S_OK);
    BYTE* data;
    UINT32 frames;
    DWORD flags;
    EXPECT_EQ(c.capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr), AUDCLNT_E_OUT_OF_ORDER);
    EXPECT_EQ(c.capture->ReleaseBuffer(a.frames - 1), AUDCLNT_E_INVALID_SIZE);
    EXPECT_EQ(c.capture->ReleaseBuffer(0), S_OK);  // keeps the packet
    Got again = get(c.capture.get(), 2);
    EXPECT_EQ(again.position, a.position);
    EXPECT_EQ(again.samples, a.samples);
    Got b = get(c.capture.get(), 2);
    EXPECT_EQ(b.position, a.position + a.frames);
    // After an empty answer only a release of 0 frames fits.
    EXPECT_EQ(c.capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr), AUDCLNT_S_BUFFER_EMPTY);
    EXPECT_EQ(c.capture->ReleaseBuffer(1), AUDCLNT_E_INVALID_SIZE);
    EXPECT_EQ(c.capture->ReleaseBuffer(0), S_OK);
}

TEST_F(Sim, LoopbackIdleBehaviours) {
    struct Case {
        sim::Idle idle;
        int idle_packets;
        DWORD idle_flags;
    } cases[] = {{sim::Idle::silence, 5, 0}, {sim::Idle::silent_flag, 5, AUDCLNT_BUFFERFLAGS_SILENT},
                 {sim::Idle::no_packets, 0, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.idle));
        world.reset();
        world = sim::World::install();
        auto spk = device(L"spk", eRender, sim::Signal::sine(440, 0.5));
        spk.active = {{0.0, 0.05}};  // plays for the first 50 ms of the scenario
        spk.idle = k.idle;
        add(spk);
        auto c = open(eRender);
        clock->advance(100ms);
        int playing = 0, idle = 0;
        for (Got g = get(c.capture.get(), 2); g.hr == S_OK; g = get(c.capture.get(), 2)) {
            bool any_nonzero = std::any_of(g.samples.begin(), g.samples.end(), [](std::int32_t v) { return v != 0; });
            if (playing < 5) {
                EXPECT_EQ(g.flags, 0u);
                EXPECT_TRUE(any_nonzero);
                ++playing;
                continue;
            }
            ++idle;
            EXPECT_EQ(g.flags, k.idle_flags);
            // A silent-flagged packet's bytes are garbage; a plain idle packet is zeros.
            EXPECT_EQ(any_nonzero, k.idle == sim::Idle::silent_flag);
        }
        EXPECT_EQ(playing, 5);
        EXPECT_EQ(idle, k.idle_packets);
        UINT64 position = 0, qpc = 0, frequency = 0;
        ASSERT_EQ(c.clock->GetFrequency(&frequency), S_OK);
        ASSERT_EQ(c.clock->GetPosition(&position, &qpc), S_OK);
        EXPECT_EQ(frequency, 48000u * 8);
        // Without packets the position stands still as well.
        EXPECT_EQ(position, (k.idle == sim::Idle::no_packets ? 2400u : 4800u) * 8);
    }
}

TEST_F(Sim, AFullBufferLosesNewPacketsAndFlagsTheDiscontinuity) {
    add(device(L"mic", eCapture));
    auto c = open(eCapture, one_second / 10);  // 100 ms: room for ten packets
    UINT32 size = 0;
    ASSERT_EQ(c.client->GetBufferSize(&size), S_OK);
    EXPECT_EQ(size, 4800u);
    clock->advance(250ms);  // nobody reads
    std::vector<Got> kept;
    for (Got g = get(c.capture.get(), 2); g.hr == S_OK; g = get(c.capture.get(), 2)) kept.push_back(g);
    ASSERT_EQ(kept.size(), 10u);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].position, i * 480);  // the oldest are kept
        EXPECT_EQ(kept[i].flags, 0u);
    }
    clock->advance(10ms);
    Got after = get(c.capture.get(), 2);
    ASSERT_EQ(after.hr, S_OK);
    EXPECT_EQ(after.flags, AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY);
    EXPECT_EQ(after.position, 25u * 480);  // the position counts the lost frames
    auto n = world->counters(L"mic");
    EXPECT_EQ(n.frames_dropped, 15u * 480);
    EXPECT_EQ(n.frames_produced, 26u * 480);
    EXPECT_EQ(n.frames_delivered, 11u * 480);
    EXPECT_EQ(n.discontinuities, 1u);
}

TEST_F(Sim, ClockPositionFollowsTheManualClockAtTheDeviceRatio) {
    auto mic = device(L"mic", eCapture);
    mic.clock_ratio = 0.99;
    mic.stalls = {{30.0, 32.0}};
    add(mic);
    auto c = open(eCapture);
    UINT64 frequency = 0, position = 0, qpc = 0;
    ASSERT_EQ(c.clock->GetFrequency(&frequency), S_OK);
    EXPECT_EQ(frequency, 48000u * 8);
    clock->advance(10s);
    ASSERT_EQ(c.clock->GetPosition(&position, &qpc), S_OK);
    EXPECT_EQ(qpc, 10u * 10'000'000);
    EXPECT_EQ(position, 475200u * 8);  // 0.99 x 10 s x 48000 frames
    clock->advance(21s);               // into the stall
    UINT64 at31 = 0;
    ASSERT_EQ(c.clock->GetPosition(&at31, &qpc), S_OK);
    clock->advance(1s);
    ASSERT_EQ(c.clock->GetPosition(&position, &qpc), S_OK);
    EXPECT_EQ(position, at31);  // stands still while stalled
    EXPECT_EQ(at31, static_cast<UINT64>(0.99 * 30 * 48000) * 8);
    clock->advance(10s);
    ASSERT_EQ(c.clock->GetPosition(&position, &qpc), S_OK);
    EXPECT_EQ(position, static_cast<UINT64>(std::llround(0.99 * 40 * 48000)) * 8);
    // The packets follow the same pace: no more frames than the clock says.
    UINT64 frames = 0;
    for (Got g = get(c.capture.get(), 2); g.hr == S_OK; g = get(c.capture.get(), 2)) frames += g.frames;
    EXPECT_EQ(frames + world->counters(L"mic").frames_dropped, position / 8);
}


TEST_F(Sim, DefaultChangesAreNotifiedPerRoleOnTheWorldsThread) {
    add(device(L"mic", eCapture));
    add(device(L"mic2", eCapture), false);
    add(device(L"spk", eRender));
    Recorder r;
    auto e = enumerator();
    ASSERT_EQ(e->RegisterEndpointNotificationCallback(&r), S_OK);
    EXPECT_EQ(world->notification_clients(), 1u);
    world->set_default(eCapture, L"mic2");
    world->set_default(eRender, eCommunications, L"spk");  // no change: nothing
    world->set_default(eRender, eMultimedia, L"");
    ASSERT_TRUE(world->wait_idle());
    std::vector<std::wstring> expected = {L"default 1 0 mic2", L"default 1 1 mic2", L"default 1 2 mic2",
                                          L"default 0 1 (none)"};
    EXPECT_EQ(r.take(), expected);
    EXPECT_NE(r.thread.load(), GetCurrentThreadId());
    Ptr<IMMDevice> d;
    EXPECT_EQ(e->GetDefaultAudioEndpoint(eRender, eMultimedia, d.out()), E_NOTFOUND);
    ASSERT_EQ(e->UnregisterEndpointNotificationCallback(&r), S_OK);
    EXPECT_EQ(e->UnregisterEndpointNotificationCallback(&r), E_INVALIDARG);
    world->set_default(eCapture, L"mic");
    ASSERT_TRUE(world->wait_idle());
    EXPECT_TRUE(r.take().empty());
    EXPECT_EQ(r.refs.load(), 1);
}

TEST_F(Sim, RemovalInvalidatesTheStreamAndNotifiesInEitherOrder) {
    for (auto order : {sim::RemovalOrder::removal_first, sim::RemovalOrder::default_first}) {
        SCOPED_TRACE(static_cast<int>(order));
        world.reset();
        world = sim::World::install();
        add(device(L"mic", eCapture));
        add(device(L"usb", eCapture), false);
        Recorder r;
        auto e = enumerator();
        ASSERT_EQ(e->RegisterEndpointNotificationCallback(&r), S_OK);
        auto c = open(eCapture);
        Ptr<IAudioSessionControl> session;
        ASSERT_EQ(c.client->GetService(__uuidof(IAudioSessionControl), session.out_void()), S_OK);
        ASSERT_EQ(session->RegisterAudioSessionNotification(&r), S_OK);
        EXPECT_EQ(world->session_listeners(L"mic"), 1u);
        ASSERT_TRUE(world->wait_idle());
        r.take();

        clock->advance(30ms);
        world->remove_device(L"mic", L"usb", order);
        // At once, before any notification: the stream is gone.
        BYTE* data;
        UINT32 frames;
        DWORD flags;
        EXPECT_EQ(c.capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr), AUDCLNT_E_DEVICE_INVALIDATED);
        UINT32 next;
        EXPECT_EQ(c.capture->GetNextPacketSize(&next), AUDCLNT_E_DEVICE_INVALIDATED);
        UINT64 pos;
        EXPECT_EQ(c.clock->GetPosition(&pos, nullptr), AUDCLNT_E_DEVICE_INVALIDATED);
        EXPECT_EQ(c.client->Stop(), S_OK);
        ASSERT_TRUE(world->wait_idle());
        std::vector<std::wstring> removal = {L"disconnected 0", L"state mic 4", L"removed mic"};
        std::vector<std::wstring> defaults = {L"default 1 0 usb", L"default 1 1 usb", L"default 1 2 usb"};
        std::vector<std::wstring> expected;
        if (order == sim::RemovalOrder::removal_first) {
            expected = removal;
            expected.insert(expected.end(), defaults.begin(), defaults.end());
        } else {
            expected = defaults;
            expected.insert(expected.end(), removal.begin(), removal.end());
        }
        EXPECT_EQ(r.take(), expected);
        ASSERT_EQ(session->UnregisterAudioSessionNotification(&r), S_OK);
        ASSERT_EQ(e->UnregisterEndpointNotificationCallback(&r), S_OK);
        // The new default works.
        auto c2 = open(eCapture);
        clock->advance(10ms);
        EXPECT_EQ(get(c2.capture.get(), 2).hr, S_OK);
    }
}

TEST_F(Sim, RemovalWithoutANewDefaultLeavesNoDevice) {
    add(device(L"mic", eCapture));
    world->remove_device(L"mic");
    auto e = enumerator();
    Ptr<IMMDevice> d;
    EXPECT_EQ(e->GetDefaultAudioEndpoint(eCapture, eConsole, d.out()), E_NOTFOUND);
    ASSERT_EQ(e->GetDevice(L"mic", d.out()), S_OK);
    DWORD state = 0;
    EXPECT_EQ(d->GetState(&state), S_OK);
    EXPECT_EQ(state, DEVICE_STATE_NOTPRESENT);
    Ptr<IAudioClient> c;
    EXPECT_EQ(d->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, c.out_void()), AUDCLNT_E_DEVICE_INVALIDATED);
}

TEST_F(Sim, InjectedFailures) {
    add(device(L"mic", eCapture));
    add(device(L"spk", eRender));
    world->fail({"IAudioClient::Initialize", E_OUTOFMEMORY, L"mic", 1, 1});  // the second call, once
    world->fail({"IAudioClient::GetMixFormat", AUDCLNT_E_SERVICE_NOT_RUNNING, L"spk", 0, -1});
    auto fmt = wavefmt::make_extensible(SampleType::pcm32, 48000, 2);
    auto init = [&](IAudioClient* c) { return c->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, one_second, 0, &fmt.Format, nullptr); };
    EXPECT_EQ(init(activate(eCapture).get()), S_OK);
    EXPECT_EQ(init(activate(eCapture).get()), E_OUTOFMEMORY);
    EXPECT_EQ(init(activate(eCapture).get()), S_OK);
    TaskMem m;
    EXPECT_EQ(activate(eRender)->GetMixFormat(reinterpret_cast<WAVEFORMATEX**>(&m.p)), AUDCLNT_E_SERVICE_NOT_RUNNING);
    EXPECT_EQ(m.p, nullptr);
    EXPECT_EQ(activate(eCapture)->GetMixFormat(reinterpret_cast<WAVEFORMATEX**>(&m.p)), S_OK);

    auto c = open(eCapture);
    world->fail({"IAudioCaptureClient::GetBuffer", AUDCLNT_E_BUFFER_ERROR, L"", 0, -1});
    world->fail({"IAudioClock::GetPosition", E_FAIL, L"", 0, 2});
    clock->advance(10ms);
    EXPECT_EQ(get(c.capture.get(), 2, false).hr, AUDCLNT_E_BUFFER_ERROR);
    UINT64 p;
    EXPECT_EQ(c.clock->GetPosition(&p, nullptr), E_FAIL);
    EXPECT_EQ(c.clock->GetPosition(&p, nullptr), E_FAIL);
    EXPECT_EQ(c.clock->GetPosition(&p, nullptr), S_OK);

    world->fail({"CoCreateInstance", access_denied, L"", 0, -1});
    Ptr<IMMDeviceEnumerator> e;
    EXPECT_EQ(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                               e.out_void()),
              access_denied);
    world->clear_failures();
    EXPECT_EQ(get(c.capture.get(), 2).hr, S_OK);
}

TEST_F(Sim, ServicesFollowTheEndpointKind) {
    add(device(L"spk", eRender));
    add(device(L"mic", eCapture));
    auto fmt = wavefmt::make_extensible(SampleType::float32, 48000, 2);
    auto mic = activate(eCapture);
    EXPECT_EQ(mic->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, one_second, 0, &fmt.Format, nullptr),
              AUDCLNT_E_WRONG_ENDPOINT_TYPE);
    Ptr<IAudioClock> clk;
    EXPECT_EQ(mic->GetService(__uuidof(IAudioClock), clk.out_void()), AUDCLNT_E_NOT_INITIALIZED);

    // The silent render stream of a loopback capture: prepared with one buffer of silence.
    auto spk = activate(eRender);
    ASSERT_EQ(spk->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 200000, 0, &fmt.Format, nullptr), S_OK);
    EXPECT_EQ(spk->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 200000, 0, &fmt.Format, nullptr), AUDCLNT_E_ALREADY_INITIALIZED);
    UINT32 frames = 0;
    ASSERT_EQ(spk->GetBufferSize(&frames), S_OK);
    EXPECT_EQ(frames, 960u);
    Ptr<IAudioCaptureClient> cap;
    EXPECT_EQ(spk->GetService(__uuidof(IAudioCaptureClient), cap.out_void()), AUDCLNT_E_WRONG_ENDPOINT_TYPE);
    Ptr<IAudioRenderClient> render;
    ASSERT_EQ(spk->GetService(__uuidof(IAudioRenderClient), render.out_void()), S_OK);
    BYTE* data = nullptr;
    EXPECT_EQ(render->GetBuffer(frames + 1, &data), AUDCLNT_E_BUFFER_TOO_LARGE);
    ASSERT_EQ(render->GetBuffer(frames, &data), S_OK);
    EXPECT_EQ(render->ReleaseBuffer(frames, AUDCLNT_BUFFERFLAGS_SILENT), S_OK);
    UINT32 padding = 0;
    EXPECT_EQ(spk->GetCurrentPadding(&padding), S_OK);
    EXPECT_EQ(padding, frames);
    clock->advance(1s);  // never started: nothing is played
    EXPECT_EQ(spk->GetCurrentPadding(&padding), S_OK);
    EXPECT_EQ(padding, frames);
    EXPECT_EQ(render->ReleaseBuffer(0, 0), AUDCLNT_E_OUT_OF_ORDER);
    Ptr<IUnknown> unknown;
    EXPECT_EQ(spk->GetService(__uuidof(IMMDevice), unknown.out_void()), E_NOINTERFACE);
}

namespace {
struct Drain {
    IAudioCaptureClient* capture;
    HANDLE stop;
    std::uint64_t frames = 0;
    std::vector<std::uint64_t> marker_frames;  // stream frame of each marker onset
    bool in_marker = false;
};
// The capture code's loop: wait 50 ms, then drain every waiting packet.
DWORD drain_body(LPVOID p) {
    auto* d = static_cast<Drain*>(p);
    while (WaitForSingleObject(d->stop, 50) == WAIT_TIMEOUT) {
        UINT32 next = 0;
        do {
            BYTE* data;
            UINT32 n;
            DWORD flags;
            if (FAILED(d->capture->GetBuffer(&data, &n, &flags, nullptr, nullptr))) return 1;
            auto* s = reinterpret_cast<std::int32_t*>(data);
            bool any = false;
            for (UINT32 i = 0; i < n; ++i) {
                bool on = std::abs(s[2 * i]) > (1 << 28);
                if (on && !d->in_marker) d->marker_frames.push_back(d->frames + i);
                d->in_marker = d->in_marker || on;
                any = any || on;
            }
            // A burst is 20 ms long: it has ended at the first packet without a loud sample.
            if (!any) d->in_marker = false;
            d->frames += n;
            if (FAILED(d->capture->ReleaseBuffer(n)) || FAILED(d->capture->GetNextPacketSize(&next))) return 1;
        } while (next != 0);
    }
    return 0;
}
}  // namespace

TEST_F(Sim, DriftScenarioOf150VirtualSecondsIsExactAndQuick) {
    auto mic = device(L"mic", eCapture, sim::Signal::periodic_markers(10.0, 0.02, 1000.0, 0.8));
    auto spk = device(L"spk", eRender, sim::Signal::periodic_markers(10.0, 0.02, 1000.0, 0.8));
    spk.clock_ratio = 0.998;  // the speakers' clock is 0.2 % slow
    add(mic);
    add(spk);
    auto m = open(eCapture);
    auto s = open(eRender);
    Drain dm{m.capture.get(), CreateEventW(nullptr, FALSE, FALSE, nullptr), 0, {}, false};
    Drain ds{s.capture.get(), CreateEventW(nullptr, FALSE, FALSE, nullptr), 0, {}, false};
    HANDLE tm = CreateThread(nullptr, 0, drain_body, &dm, 0, nullptr);
    HANDLE ts = CreateThread(nullptr, 0, drain_body, &ds, 0, nullptr);
    // run_for first lets both new threads reach their first wait: their polls fall on exact
    // multiples of 50 ms.
    EXPECT_TRUE(clock->run_for(150s));
    SetEvent(dm.stop);
    SetEvent(ds.stop);
    ASSERT_EQ(WaitForSingleObject(tm, 10'000), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(ts, 10'000), WAIT_OBJECT_0);
    for (HANDLE h : {tm, ts, dm.stop, ds.stop}) CloseHandle(h);

    EXPECT_EQ(dm.frames, 150u * 48000);
    EXPECT_EQ(ds.frames, std::uint64_t(std::llround(0.998 * 150 * 48000)) / 480 * 480);
    EXPECT_EQ(world->counters(L"mic").frames_dropped, 0u);
    EXPECT_EQ(world->counters(L"spk").frames_dropped, 0u);
    // Markers every 10 device seconds: the speaker's arrive ever later in system time.
    ASSERT_EQ(dm.marker_frames.size(), 14u);
    ASSERT_EQ(ds.marker_frames.size(), 14u);
    for (std::size_t i = 0; i < 14; ++i) {
        // The first loud sample of a 1 kHz burst is its third.
        EXPECT_EQ(dm.marker_frames[i], (i + 1) * 480000 + 2);
        EXPECT_EQ(ds.marker_frames[i], (i + 1) * 480000 + 2);  // same stream frame...
    }
    UINT64 pm, ps, q;
    ASSERT_EQ(m.clock->GetPosition(&pm, &q), S_OK);
    ASSERT_EQ(s.clock->GetPosition(&ps, &q), S_OK);
    EXPECT_EQ(pm / 8 - ps / 8, 14400u);  // ...but 300 ms of lag on the speaker's clock
}

// A late span: the device goes on capturing and its clock runs (or, counting only what was handed
// out, stands still and then jumps); the stream hands out nothing until the span ends, then every
// packet made meanwhile, in order and complete.
TEST_F(Sim, ALateSpanHoldsThePacketsBackAndThenHandsOutTheBacklog) {
    for (bool handed_clock : {false, true}) {
        SCOPED_TRACE(handed_clock ? "clock counts what was handed out" : "device clock");
        world.reset();
        clock.reset();
        clock = sysclock::ManualClock::install();
        world = sim::World::install();
        auto mic = device(L"mic", eCapture);
        mic.late = {{1.0, 1.5}};
        mic.clock_counts_handed_out = handed_clock;
        add(mic);
        auto c = open(eCapture);
        auto position_frames = [&] {
            UINT64 position = 0;
            EXPECT_EQ(c.clock->GetPosition(&position, nullptr), S_OK);
            return position / 8;
        };
        auto drain = [&](std::uint64_t* next_frame) {
            std::uint64_t frames = 0;
            for (Got g = get(c.capture.get(), 2); g.hr == S_OK; g = get(c.capture.get(), 2)) {
                EXPECT_EQ(g.position, *next_frame);
                EXPECT_EQ(g.samples[0], sine_sample(g.position, 1000, 0.5, 48000));
                *next_frame += g.frames;
                frames += g.frames;
            }
            return frames;
        };
        std::uint64_t next = 0;
        clock->advance(900ms);
        EXPECT_EQ(drain(&next), 43200u);
        clock->advance(500ms);  // 0.4 s into the late span
        UINT32 waiting = 1;
        ASSERT_EQ(c.capture->GetNextPacketSize(&waiting), S_OK);
        EXPECT_EQ(waiting, 0u);
        EXPECT_EQ(drain(&next), 0u);
        // Up to the span's start (the clock that counts what was handed out), or up to now.
        EXPECT_EQ(position_frames(), handed_clock ? 48000u : 67200u);
        clock->advance(200ms);  // 0.1 s past its end
        EXPECT_EQ(position_frames(), 76800u);
        EXPECT_EQ(drain(&next), 33600u);
        EXPECT_EQ(world->counters(L"mic").frames_dropped, 0u);
    }
}

TEST_F(Sim, ScenarioText) {
    sim::apply_scenario(*world,
                        "device mic capture rate=44100 channels=1 format=int16 plain signal=noise:3 default;\n"
                        "device spk render signal=sine:440:0.3 idle=flagged active=0-1,2- ratio=0.999 late=3-3.5 "
                        "handed-clock default\n"
                        "at 5 default capture none");
    auto c = activate(eCapture);
    TaskMem m;
    ASSERT_EQ(c->GetMixFormat(reinterpret_cast<WAVEFORMATEX**>(&m.p)), S_OK);
    auto* f = static_cast<WAVEFORMATEX*>(m.p);
    EXPECT_EQ(f->wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(f->nSamplesPerSec, 44100u);
    EXPECT_EQ(f->nChannels, 1);
    EXPECT_EQ(f->wBitsPerSample, 16);
    EXPECT_EQ(world->default_device(eRender, eCommunications), L"spk");
    EXPECT_TRUE(clock->run_for(6s));
    ASSERT_TRUE(world->wait_idle());
    EXPECT_EQ(world->default_device(eCapture, eConsole), L"");
    EXPECT_THROW(sim::apply_scenario(*world, "device x sideways"), std::invalid_argument);
    EXPECT_THROW(sim::apply_scenario(*world, "device y capture signal=whistle"), std::invalid_argument);
    EXPECT_THROW(sim::apply_scenario(*world, "dance"), std::invalid_argument);
}

TEST(SimSelection, EnvironmentSelectsTheSimulationWithAScenario) {
    EXPECT_EXIT(
        {
            setenv("DORVEX_AUDIO", "sim", 1);
            setenv("DORVEX_AUDIO_SCENARIO", "device m capture rate=16000 channels=1 default", 1);
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            IMMDeviceEnumerator* e = nullptr;
            IMMDevice* d = nullptr;
            IAudioClient* c = nullptr;
            WAVEFORMATEX* f = nullptr;
            bool ok = current_backend() == Backend::sim &&
                      CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                       __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&e)) == S_OK &&
                      e->GetDefaultAudioEndpoint(eCapture, eConsole, &d) == S_OK &&
                      d->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&c)) == S_OK &&
                      c->GetMixFormat(&f) == S_OK && f->nSamplesPerSec == 16000;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Sim, AWavFilePlaysInALoopAtTheDeviceRate) {
    std::string wav = std::string(DORVEX_BINARY_DIR) + "/sim_loop_" + std::to_string(getpid()) + ".wav";
    std::string raw = wav + ".raw";
    // 1000 frames of a 300 Hz tone, and the same samples raw for the comparison.
    ASSERT_EQ(std::system(("sox -D -n -r 48000 -c 1 -b 16 " + wav + " synth 1000s sine 300 vol 0.5").c_str()), 0);
    ASSERT_EQ(std::system(("sox " + wav + " -t s16 " + raw).c_str()), 0);
    std::vector<std::int16_t> file(1000);
    FILE* f = std::fopen(raw.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fread(file.data(), 2, file.size(), f), file.size());
    std::fclose(f);
    std::remove(raw.c_str());

    auto mic = device(L"mic", eCapture, sim::Signal::wav(wav + ".missing"));
    EXPECT_THROW(world->add_device(mic), std::runtime_error);
    mic.signal = sim::Signal::wav(wav);
    add(mic);  // stereo device: the mono file goes to both channels
    auto c = open(eCapture);
    clock->advance(50ms);
    std::vector<std::int32_t> got;
    for (Got g = get(c.capture.get(), 2); g.hr == S_OK; g = get(c.capture.get(), 2))
        got.insert(got.end(), g.samples.begin(), g.samples.end());
    std::remove(wav.c_str());
    ASSERT_EQ(got.size(), 2400u * 2);
    for (std::size_t i = 0; i < 2400; ++i) {
        double want = file[i % 1000] / 32768.0 * 2147483647.0;
        ASSERT_NEAR(got[2 * i], want, 2.0) << i;
        ASSERT_EQ(got[2 * i + 1], got[2 * i]) << i;
    }
}

TEST_F(Sim, PeakMeterShowsWhatTheDevicePlaysNow) {
    auto spk = device(L"spk", eRender, sim::Signal::sine(500, 0.5));
    spk.active = {{0.0, 1.0}};
    add(spk);
    auto e = enumerator();
    Ptr<IMMDevice> d;
    ASSERT_EQ(e->GetDefaultAudioEndpoint(eRender, eConsole, d.out()), S_OK);
    Ptr<IAudioMeterInformation> meter;
    ASSERT_EQ(d->Activate(__uuidof(IAudioMeterInformation), CLSCTX_ALL, nullptr, meter.out_void()), S_OK);
    clock->advance(500ms);
    float peak = 0;
    ASSERT_EQ(meter->GetPeakValue(&peak), S_OK);
    EXPECT_NEAR(peak, 0.5f, 0.01f);
    float both[2] = {};
    ASSERT_EQ(meter->GetChannelsPeakValues(2, both), S_OK);
    EXPECT_NEAR(both[1], 0.5f, 0.01f);
    clock->advance(1s);  // playing has stopped
    ASSERT_EQ(meter->GetPeakValue(&peak), S_OK);
    EXPECT_EQ(peak, 0.0f);
    world->remove_device(L"spk");
    EXPECT_EQ(meter->GetPeakValue(&peak), AUDCLNT_E_DEVICE_INVALIDATED);
}

namespace {
// What a capture does with a default-device change: the callback only sets an event, and the
// capture thread, polling every 50 ms, serves it.
struct Follower : IMMNotificationClient {
    HANDLE stop = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE switch_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> switches{0}, polls{0};
    ~Follower() {
        CloseHandle(stop);
        CloseHandle(switch_event);
    }
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
    HRESULT OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT OnDeviceRemoved(LPCWSTR) override { return S_OK; }
    HRESULT OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) override {
        if (flow == eCapture && role == eConsole) SetEvent(switch_event);
        return S_OK;
    }
    HRESULT OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }
    static DWORD proc(LPVOID p) {
        auto* f = static_cast<Follower*>(p);
        HANDLE list[] = {f->stop, f->switch_event};
        for (;;) {
            DWORD r = WaitForMultipleObjects(2, list, FALSE, 50);
            if (r == WAIT_OBJECT_0) return 0;
            if (r == WAIT_OBJECT_0 + 1) ++f->switches;
            if (r == WAIT_TIMEOUT) ++f->polls;
        }
    }
};
}  // namespace

TEST_F(Sim, SettleWaitsUntilANotificationHasBeenServed) {
    add(device(L"mic", eCapture));
    add(device(L"mic2", eCapture), false);
    Follower f;
    auto e = enumerator();
    ASSERT_EQ(e->RegisterEndpointNotificationCallback(&f), S_OK);
    HANDLE t = CreateThread(nullptr, 0, &Follower::proc, &f, 0, nullptr);
    ASSERT_TRUE(clock->settle());  // a new thread counts until it first waits
    for (int round = 1; round <= 20; ++round) {
        world->set_default(eCapture, round % 2 ? L"mic2" : L"mic");
        ASSERT_TRUE(clock->settle());
        ASSERT_EQ(f.switches.load(), round);  // served, without any real-time wait
    }
    EXPECT_TRUE(clock->run_for(1s));
    EXPECT_EQ(f.polls.load(), 20);
    ASSERT_EQ(e->UnregisterEndpointNotificationCallback(&f), S_OK);
    SetEvent(f.stop);
    EXPECT_EQ(WaitForSingleObject(t, 10'000), WAIT_OBJECT_0);
    CloseHandle(t);
}

TEST_F(Sim, AFormatChangeDisconnectsTheSessionButKeepsTheStream) {
    add(device(L"mic", eCapture));
    auto c = open(eCapture);
    Ptr<IAudioSessionControl> session;
    ASSERT_EQ(c.client->GetService(__uuidof(IAudioSessionControl), session.out_void()), S_OK);
    Recorder r;
    ASSERT_EQ(session->RegisterAudioSessionNotification(&r), S_OK);
    AudioSessionState state;
    ASSERT_EQ(session->GetState(&state), S_OK);
    EXPECT_EQ(state, AudioSessionStateActive);
    world->disconnect_sessions(L"mic", DisconnectReasonFormatChanged);
    ASSERT_TRUE(world->wait_idle());
    EXPECT_EQ(r.take(), std::vector<std::wstring>{L"disconnected 2"});
    clock->advance(10ms);
    EXPECT_EQ(get(c.capture.get(), 2).hr, S_OK);
    ASSERT_EQ(session->UnregisterAudioSessionNotification(&r), S_OK);
    EXPECT_EQ(r.refs.load(), 1);
}

TEST(SimRealClock, PacketsFlowAtTheRealPace) {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
        auto world = sim::World::install();
        sim::apply_scenario(*world, "device mic capture rate=16000 channels=1 signal=sine:400 default");
        testing_support::MonoCapture m;
        ASSERT_NO_FATAL_FAILURE(testing_support::open_mono_capture(16000, one_second, &m));
        ASSERT_EQ(m.client->Start(), S_OK);
        // Deadlock guard, not a stopwatch: ten packets must come within 10 s.
        std::uint64_t expected = 0;
        int packets = 0;
        for (int polls = 0; packets < 10 && polls < 1000; ++polls) {
            Sleep(10);
            for (Got g = get(m.capture.get(), 1); g.hr == S_OK; g = get(m.capture.get(), 1)) {
                EXPECT_EQ(g.position, expected);
                EXPECT_EQ(g.frames, 160u);
                expected += g.frames;
                ++packets;
            }
        }
        EXPECT_GE(packets, 10);
    }
    CoUninitialize();
}

TEST_F(Sim, ConfigureKeepsTheDeviceTimeContinuous) {
    add(device(L"mic", eCapture, sim::Signal::sine(1000, 0.5)));
    auto c = open(eCapture);
    clock->advance(10s);
    world->configure(L"mic", [](sim::DeviceConfig& d) {
        d.clock_ratio = 0.5;
        d.signal = sim::Signal::silence();
    });
    // Drop what came before the change.
    for (Got g = get(c.capture.get(), 2); g.hr == S_OK; g = get(c.capture.get(), 2)) {
    }
    clock->advance(10s);
    UINT64 position = 0;
    ASSERT_EQ(c.clock->GetPosition(&position, nullptr), S_OK);
    EXPECT_EQ(position / 8, 48000u * 15);  // 10 s at full pace, then 10 s at half pace
    int packets = 0;
    for (Got g = get(c.capture.get(), 2); g.hr == S_OK; g = get(c.capture.get(), 2), ++packets)
        ASSERT_TRUE(std::all_of(g.samples.begin(), g.samples.end(), [](std::int32_t v) { return v == 0; }));
    EXPECT_EQ(packets, 100);  // the one-second buffer is full; the rest was dropped
}
