// The PulseAudio backend against a private daemon that this process starts and stops by its
// process id (tests/support/pulse_daemon.h): a null sink "spk" as the speakers, a pipe source
// "mic" as the microphone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/coreaudio/audio_client.h"
#include "platform/coreaudio/backend.h"
#include "platform/coreaudio/mmdevice.h"
#include "platform/win32/com.h"
#include "tests/support/com_test.h"
#include "tests/support/pulse_daemon.h"

using namespace std::chrono_literals;
using wavefmt::SampleType;
using testing_support::Ptr;
using testing_support::TaskMem;
using testing_support::Recorder;

namespace {

testing_support::PulseDaemon daemon_;
std::string dir;  // the daemon's private folder

std::string run(const std::string& command, int* status = nullptr) {
    return testing_support::PulseDaemon::run(command, status);
}

// Strength of one frequency in a block of mono samples, as a fraction of the block's energy.
double tone_share(const std::vector<double>& x, double f, double rate) {
    double w = 2 * M_PI * f / rate, c = 2 * std::cos(w), s1 = 0, s2 = 0, energy = 0;
    for (double v : x) {
        double s0 = v + c * s1 - s2;
        s2 = s1;
        s1 = s0;
        energy += v * v;
    }
    double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return energy > 0 ? 2.0 * power / (x.size() * energy) : 0.0;
}

class Pulse : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        unsetenv("DORVEX_AUDIO");
        std::string failure = daemon_.start();
        ASSERT_EQ(failure, "");
        dir = daemon_.dir();
    }
    static void TearDownTestSuite() { daemon_.stop(); }
    void SetUp() override {
        ASSERT_TRUE(daemon_.running());
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(coreaudio::current_backend(), coreaudio::Backend::pulse);
        ASSERT_EQ(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER,
                                   __uuidof(IMMDeviceEnumerator), enumerator.out_void()),
                  S_OK);
    }
    void TearDown() override {
        enumerator.reset();
        CoUninitialize();
    }

    struct Capture {
        Ptr<IAudioClient> client;
        Ptr<IAudioCaptureClient> capture;
        Ptr<IAudioClock> clock;
        unsigned rate = 0, channels = 0;
    };
    // Opens the default device of the flow the way the capture does: 32-bit integers at the
    // device's own rate and channel count, a one-second buffer, loopback for the speakers.
    Capture open(EDataFlow flow, IMMDevice* chosen = nullptr) {
        Capture c;
        Ptr<IMMDevice> device;
        if (!chosen) {
            EXPECT_EQ(enumerator->GetDefaultAudioEndpoint(flow, eConsole, device.out()), S_OK);
            chosen = device.get();
        }
        if (!chosen) return c;
        EXPECT_EQ(chosen->Activate(__uuidof(IAudioClient), CLSCTX_INPROC_SERVER, nullptr, c.client.out_void()), S_OK);
        TaskMem mix;
        EXPECT_EQ(c.client->GetMixFormat(reinterpret_cast<WAVEFORMATEX**>(&mix.p)), S_OK);
        auto* m = static_cast<WAVEFORMATEXTENSIBLE*>(mix.p);
        EXPECT_EQ(m->Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
        EXPECT_TRUE(m->SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
        c.rate = m->Format.nSamplesPerSec;
        c.channels = m->Format.nChannels;
        auto fmt = wavefmt::make_extensible(SampleType::pcm32, c.rate, c.channels);
        TaskMem closest;
        EXPECT_EQ(c.client->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, &fmt.Format,
                                              reinterpret_cast<WAVEFORMATEX**>(&closest.p)),
                  S_OK);
        DWORD flags = AUDCLNT_STREAMFLAGS_NOPERSIST | (flow == eRender ? AUDCLNT_STREAMFLAGS_LOOPBACK : 0);
        EXPECT_EQ(c.client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, 10'000'000, 0, &fmt.Format, nullptr), S_OK);
        EXPECT_EQ(c.client->GetService(__uuidof(IAudioCaptureClient), c.capture.out_void()), S_OK);
        EXPECT_EQ(c.client->GetService(__uuidof(IAudioClock), c.clock.out_void()), S_OK);
        EXPECT_EQ(c.client->Start(), S_OK);
        return c;
    }

    // Polls like the capture thread (every 50 ms, draining every packet) until the first
    // channel shows the tone in a 100 ms block, or 10 s have passed (the deadlock guard).
    static bool hears(Capture& c, double frequency) {
        std::vector<double> block;
        std::size_t want = c.rate / 10;
        auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(50ms);
            UINT32 next = 0;
            do {
                BYTE* data;
                UINT32 frames;
                DWORD flags;
                HRESULT hr = c.capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
                if (FAILED(hr)) return false;
                auto* s = reinterpret_cast<std::int32_t*>(data);
                for (UINT32 i = 0; i < frames; ++i) {
                    block.push_back((flags & AUDCLNT_BUFFERFLAGS_SILENT) ? 0.0 : s[i * c.channels] / 2147483648.0);
                    if (block.size() == want) {
                        double rms = 0;
                        for (double v : block) rms += v * v;
                        rms = std::sqrt(rms / block.size());
                        if (rms > 0.05 && tone_share(block, frequency, c.rate) > 0.8) {
                            c.capture->ReleaseBuffer(frames);
                            return true;
                        }
                        block.clear();
                    }
                }
                if (FAILED(c.capture->ReleaseBuffer(frames)) || FAILED(c.capture->GetNextPacketSize(&next))) return false;
            } while (next != 0);
        }
        return false;
    }

    // The latency that the server has set for a sink or a source; -1 when pactl does not say.
    static long configured_usec(const std::string& kind, const std::string& name) {
        std::string out = run("pactl list " + kind + " | grep -A30 'Name: " + name + "$' | grep -m1 -o 'configured [0-9]*'");
        return out.size() > 11 ? std::atol(out.c_str() + 11) : -1;
    }

    Ptr<IMMDeviceEnumerator> enumerator;
};

}  // namespace

TEST_F(Pulse, ATonePlayedIntoTheSinkArrivesThroughTheLoopback) {
    Capture c = open(eRender);
    ASSERT_TRUE(c.capture.get());
    EXPECT_EQ(c.rate, 48000u);
    EXPECT_EQ(c.channels, 2u);
    std::string wav = dir + "/tone.wav";
    int status = -1;
    run("sox -n -r 48000 -c 2 -b 16 " + wav + " synth 2 sine 1000 gain -6", &status);
    ASSERT_EQ(status, 0);
    std::thread player([&] { run("timeout 20 paplay --device=spk " + wav); });
    EXPECT_TRUE(hears(c, 1000.0));
    player.join();
    UINT64 frequency = 0, position = 0, qpc = 0;
    ASSERT_EQ(c.clock->GetFrequency(&frequency), S_OK);
    EXPECT_EQ(frequency, 48000u * 8);
    ASSERT_EQ(c.clock->GetPosition(&position, &qpc), S_OK);
    EXPECT_GT(position, 0u);
    EXPECT_EQ(position % 8, 0u);
    EXPECT_EQ(c.client->Stop(), S_OK);
}

TEST_F(Pulse, ASignalWrittenIntoThePipeArrivesThroughTheMicrophone) {
    Capture c = open(eCapture);
    ASSERT_TRUE(c.capture.get());
    EXPECT_EQ(c.rate, 44100u);
    EXPECT_EQ(c.channels, 1u);
    std::atomic<bool> stop{false};
    // 100 ms blocks of 600 Hz, paced at about real time, for up to 12 s (the deadlock guard of the
    // reader is 10 s).
    std::thread writer([&] { testing_support::feed_tone(dir + "/mic.fifo", 120, stop); });
    EXPECT_TRUE(hears(c, 600.0));
    stop = true;
    writer.join();
}

// The microphone's clock counts what the server handed over: it moves while sound comes and stands
// still while the pipe gets nothing, as a device that delivers nothing would (the server's own
// stream time runs on). Fragments come about every 50 ms for the one-second buffer.
TEST_F(Pulse, TheMicrophonesClockStandsStillWhileNothingComes) {
    Capture c = open(eCapture);
    ASSERT_TRUE(c.capture.get());
    std::atomic<bool> stop{false};
    testing_support::feed_tone(dir + "/mic.fifo", 10, stop);  // about 1 s, written in real time
    UINT64 frequency = 0, first = 0, second = 0, qpc = 0;
    ASSERT_EQ(c.clock->GetFrequency(&frequency), S_OK);
    // Once what the pipe still held has come through, the position stops.
    auto until = std::chrono::steady_clock::now() + 10s;  // deadlock guard
    do {
        first = second;
        std::this_thread::sleep_for(200ms);
        ASSERT_EQ(c.clock->GetPosition(&second, &qpc), S_OK);
    } while ((second != first || second == 0) && std::chrono::steady_clock::now() < until);
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(c.clock->GetPosition(&second, &qpc), S_OK);
    EXPECT_EQ(second, first);
    // At least the second written arrived, in fragments of about 50 ms (packets of 10 ms each).
    EXPECT_GE(static_cast<double>(first) / frequency, 0.99);
    UINT32 packets = 0, next = 0;
    do {
        BYTE* data = nullptr;
        UINT32 frames = 0;
        DWORD flags = 0;
        ASSERT_EQ(c.capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr), S_OK);
        if (frames != 0) ++packets;
        EXPECT_LE(frames, c.rate / 100);
        ASSERT_EQ(c.capture->ReleaseBuffer(frames), S_OK);
        ASSERT_EQ(c.capture->GetNextPacketSize(&next), S_OK);
    } while (next != 0);
    EXPECT_GE(packets, 95u);
}

TEST_F(Pulse, DefaultSourceChangesAreNotifiedAndAMonitorIsNoMicrophone) {
    int status = -1;
    std::string index = run("pactl load-module module-pipe-source source_name=mic2 file=" + dir +
                                "/mic2.fifo format=s16le rate=16000 channels=1",
                            &status);
    ASSERT_EQ(status, 0) << index;
    Recorder notes;
    ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(&notes), S_OK);
    run("pactl set-default-source mic2", &status);
    ASSERT_EQ(status, 0);
    for (int role = 0; role < 3; ++role)
        EXPECT_TRUE(notes.wait_for(L"default 1 " + std::to_wstring(role) + L" source:mic2")) << role;
    Ptr<IMMDevice> d;
    ASSERT_EQ(enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, d.out()), S_OK);
    LPWSTR id = nullptr;
    ASSERT_EQ(d->GetId(&id), S_OK);
    EXPECT_EQ(std::wstring(id), L"source:mic2");
    CoTaskMemFree(id);

    // A stream on mic2 loses its device when the module goes.
    Capture c = open(eCapture);
    Ptr<IAudioSessionControl> session;
    ASSERT_EQ(c.client->GetService(__uuidof(IAudioSessionControl), session.out_void()), S_OK);
    ASSERT_EQ(session->RegisterAudioSessionNotification(&notes), S_OK);

    run("pactl set-default-source spk.monitor", &status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(notes.wait_for(L"default 1 0 (none)"));
    Ptr<IMMDevice> none;
    EXPECT_EQ(enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, none.out()),
              E_NOTFOUND);

    while (!index.empty() && (index.back() == '\n' || index.back() == ' ')) index.pop_back();
    run("pactl unload-module " + index, &status);  // by index: never another instance
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(notes.wait_for(L"disconnected 0"));
    EXPECT_TRUE(notes.wait_for(L"removed source:mic2"));
    BYTE* data;
    UINT32 frames;
    DWORD flags;
    EXPECT_EQ(c.capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr), AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_EQ(c.client->Stop(), S_OK);
    ASSERT_EQ(session->UnregisterAudioSessionNotification(&notes), S_OK);
    ASSERT_EQ(enumerator->UnregisterEndpointNotificationCallback(&notes), S_OK);
    run("pactl set-default-source mic", &status);
}

TEST_F(Pulse, FormatAnswersFollowTheDevice) {
    Ptr<IMMDevice> d;
    ASSERT_EQ(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, d.out()), S_OK);
    Ptr<IAudioClient> c;
    ASSERT_EQ(d->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, c.out_void()), S_OK);
    auto ok = wavefmt::make_extensible(SampleType::pcm32, 48000, 2);
    auto rate = wavefmt::make_extensible(SampleType::pcm32, 44100, 2);
    TaskMem closest;
    EXPECT_EQ(c->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, &ok.Format, reinterpret_cast<WAVEFORMATEX**>(&closest.p)), S_OK);
    EXPECT_EQ(closest.p, nullptr);
    EXPECT_EQ(c->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, &rate.Format, reinterpret_cast<WAVEFORMATEX**>(&closest.p)),
              S_FALSE);
    ASSERT_NE(closest.p, nullptr);
    EXPECT_EQ(static_cast<WAVEFORMATEX*>(closest.p)->nSamplesPerSec, 48000u);
    EXPECT_EQ(c->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, 10'000'000, 0, &rate.Format, nullptr),
              AUDCLNT_E_UNSUPPORTED_FORMAT);
    Ptr<IMMDeviceCollection> all;
    ASSERT_EQ(enumerator->EnumAudioEndpoints(eAll, DEVICE_STATE_ACTIVE, all.out()),
              S_OK);
    UINT n = 0;
    ASSERT_EQ(all->GetCount(&n), S_OK);
    EXPECT_EQ(n, 2u);  // mic and spk; the monitor is no endpoint of its own
}

TEST_F(Pulse, NoServerMeansNoEnumerator) {
    enumerator.reset();  // the last user of the connection: it closes
    std::string server = std::getenv("PULSE_SERVER");
    setenv("PULSE_SERVER", ("unix:" + dir + "/nobody-here").c_str(), 1);
    Ptr<IMMDeviceEnumerator> e;
    EXPECT_EQ(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator), e.out_void()),
              AUDCLNT_E_SERVICE_NOT_RUNNING);
    EXPECT_EQ(e.get(), nullptr);
    setenv("PULSE_SERVER", server.c_str(), 1);
    EXPECT_EQ(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator), e.out_void()),
              S_OK);
    e.reset();
}

TEST_F(Pulse, ThePeakMeterOfTheSpeakersRisesWhileAToneIsPlayed) {
    Ptr<IMMDevice> d;
    ASSERT_EQ(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, d.out()), S_OK);
    Ptr<IAudioMeterInformation> meter;
    ASSERT_EQ(d->Activate(__uuidof(IAudioMeterInformation), CLSCTX_ALL, nullptr, meter.out_void()), S_OK);
    UINT channels = 0;
    ASSERT_EQ(meter->GetMeteringChannelCount(&channels), S_OK);
    EXPECT_EQ(channels, 2u);
    float peak = -1.0f;
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(meter->GetPeakValue(&peak), S_OK);
    EXPECT_LT(peak, 0.01f);  // nothing plays
    std::string wav = dir + "/meter.wav";
    int status = -1;
    run("sox -n -r 48000 -c 2 -b 16 " + wav + " synth 2 sine 500 gain -6", &status);  // peak 0.5
    ASSERT_EQ(status, 0);
    std::thread player([&] { run("timeout 20 paplay --device=spk " + wav); });
    float highest = 0.0f;
    auto until = std::chrono::steady_clock::now() + 10s;  // deadlock guard
    while (highest < 0.4f && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(100ms);
        ASSERT_EQ(meter->GetPeakValue(&peak), S_OK);
        highest = std::max(highest, peak);
    }
    player.join();
    EXPECT_GT(highest, 0.4f);
    EXPECT_LT(highest, 0.6f);
}

// What a level meter keeps open at rest (an audio client initialised with no duration and never
// started, and the peak meter) holds the speakers to no latency shorter than the meter's quarter
// of a second between readings: the server wakes as often as the shortest latency asks. Started,
// the same client asks for its own fragments at once.
TEST_F(Pulse, ALevelMeterAtRestHoldsTheDeviceToNoShortLatency) {
    const long before = configured_usec("sources", "spk.monitor");
    Ptr<IMMDevice> d;
    ASSERT_EQ(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, d.out()), S_OK);
    Ptr<IAudioClient> client;
    ASSERT_EQ(d->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.out_void()), S_OK);
    TaskMem mix;
    ASSERT_EQ(client->GetMixFormat(reinterpret_cast<WAVEFORMATEX**>(&mix.p)), S_OK);
    ASSERT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, 0, 0,
                                 static_cast<WAVEFORMATEX*>(mix.p), nullptr),
              S_OK);
    EXPECT_EQ(configured_usec("sources", "spk.monitor"), before) << "an idle client changed the latency";
    Ptr<IAudioMeterInformation> meter;
    ASSERT_EQ(d->Activate(__uuidof(IAudioMeterInformation), CLSCTX_ALL, nullptr, meter.out_void()), S_OK);
    EXPECT_EQ(configured_usec("sources", "spk.monitor"), std::min(before, 250'000L));
    EXPECT_EQ(configured_usec("sinks", "spk"), std::min(before, 250'000L));
    // Readings come on their own while nothing reads them, and the peak stays the meter's.
    std::this_thread::sleep_for(600ms);
    float peak = -1.0f;
    ASSERT_EQ(meter->GetPeakValue(&peak), S_OK);
    EXPECT_GE(peak, 0.0f);
    EXPECT_LT(peak, 0.01f);

    ASSERT_EQ(client->Start(), S_OK);
    EXPECT_EQ(configured_usec("sources", "spk.monitor"), 10'000);  // a client of no duration: 10 ms fragments
    EXPECT_EQ(client->Stop(), S_OK);
}

TEST_F(Pulse, ARenderStreamOfOurOwnIsHeardThroughTheLoopback) {
    Capture loop = open(eRender);
    ASSERT_TRUE(loop.capture.get());
    Ptr<IMMDevice> d;
    ASSERT_EQ(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, d.out()), S_OK);
    Ptr<IAudioClient> c;
    ASSERT_EQ(d->Activate(__uuidof(IAudioClient), CLSCTX_INPROC_SERVER, nullptr, c.out_void()), S_OK);
    TaskMem mix;
    ASSERT_EQ(c->GetMixFormat(reinterpret_cast<WAVEFORMATEX**>(&mix.p)), S_OK);
    auto* fmt = static_cast<WAVEFORMATEX*>(mix.p);
    // The capture's silent render stream first: one buffer of silence, 20 ms.
    ASSERT_EQ(c->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 200'000, 0, fmt, nullptr), S_OK);
    UINT32 size = 0;
    ASSERT_EQ(c->GetBufferSize(&size), S_OK);
    EXPECT_EQ(size, 960u);
    Ptr<IAudioRenderClient> render;
    ASSERT_EQ(c->GetService(__uuidof(IAudioRenderClient), render.out_void()), S_OK);
    Ptr<IAudioCaptureClient> wrong;
    EXPECT_EQ(c->GetService(__uuidof(IAudioCaptureClient), wrong.out_void()), AUDCLNT_E_WRONG_ENDPOINT_TYPE);
    BYTE* data = nullptr;
    ASSERT_EQ(render->GetBuffer(size, &data), S_OK);
    ASSERT_EQ(render->ReleaseBuffer(size, AUDCLNT_BUFFERFLAGS_SILENT), S_OK);
    UINT32 padding = 0;
    ASSERT_EQ(c->GetCurrentPadding(&padding), S_OK);
    EXPECT_EQ(padding, size);
    EXPECT_EQ(render->GetBuffer(1, &data), AUDCLNT_E_BUFFER_TOO_LARGE);
    // The loopback asks the server for 50 ms fragments, and the prepared, never started stream does
    // not hold the sink to its 20 ms (the server would then wake every 5 ms).
    EXPECT_EQ(configured_usec("sources", "spk.monitor"), 50000);
    EXPECT_GE(configured_usec("sinks", "spk"), 50000);

    // Then a tone on a stream with 200 ms of room, kept topped up while it runs.
    c.reset();
    render.reset();
    ASSERT_EQ(d->Activate(__uuidof(IAudioClient), CLSCTX_INPROC_SERVER, nullptr, c.out_void()), S_OK);
    ASSERT_EQ(c->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 2'000'000, 0, fmt, nullptr), S_OK);
    ASSERT_EQ(c->GetBufferSize(&size), S_OK);
    ASSERT_EQ(c->GetService(__uuidof(IAudioRenderClient), render.out_void()), S_OK);
    ASSERT_EQ(c->Start(), S_OK);
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        std::uint64_t n = 0;
        auto until = std::chrono::steady_clock::now() + 12s;
        while (!stop && std::chrono::steady_clock::now() < until) {
            UINT32 used = 0;
            if (FAILED(c->GetCurrentPadding(&used))) return;
            UINT32 room = size - std::min(used, size);
            BYTE* p = nullptr;
            if (room > 0 && render->GetBuffer(room, &p) == S_OK) {
                auto* f = reinterpret_cast<float*>(p);
                for (UINT32 i = 0; i < room; ++i, ++n)
                    f[2 * i] = f[2 * i + 1] = static_cast<float>(0.4 * std::sin(2 * M_PI * 700 * double(n) / 48000));
                render->ReleaseBuffer(room, 0);
            }
            std::this_thread::sleep_for(10ms);
        }
    });
    EXPECT_TRUE(hears(loop, 700.0));
    stop = true;
    feeder.join();
    EXPECT_EQ(c->Stop(), S_OK);
}

TEST_F(Pulse, ADefaultSinkChangeIsNotifiedForTheRenderFlow) {
    int status = -1;
    std::string index = run("pactl load-module module-null-sink sink_name=spk2 rate=44100 channels=2", &status);
    ASSERT_EQ(status, 0) << index;
    while (!index.empty() && (index.back() == '\n' || index.back() == ' ')) index.pop_back();
    Recorder notes;
    ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(&notes), S_OK);
    run("pactl set-default-sink spk2", &status);
    ASSERT_EQ(status, 0);
    for (int role = 0; role < 3; ++role)
        EXPECT_TRUE(notes.wait_for(L"default 0 " + std::to_wstring(role) + L" sink:spk2")) << role;
    Capture c = open(eRender);  // the loopback of the new default
    EXPECT_EQ(c.rate, 44100u);
    run("pactl set-default-sink spk", &status);
    EXPECT_TRUE(notes.wait_for(L"default 0 0 sink:spk"));
    ASSERT_EQ(enumerator->UnregisterEndpointNotificationCallback(&notes), S_OK);
    run("pactl unload-module " + index, &status);
    EXPECT_EQ(status, 0);
}

// A daemon of its own, since this one is stopped in the middle.
TEST(PulseServerLoss, StreamsLoseTheirDeviceAndANewServerIsFoundAgain) {
    testing_support::PulseDaemon server;
    ASSERT_EQ(server.start(), "");
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
        testing_support::MonoCapture m;
        ASSERT_NO_FATAL_FAILURE(testing_support::open_mono_capture(44100, 10'000'000, &m));
        Ptr<IAudioSessionControl> session;
        ASSERT_EQ(m.client->GetService(__uuidof(IAudioSessionControl), session.out_void()), S_OK);
        Recorder notes;
        ASSERT_EQ(session->RegisterAudioSessionNotification(&notes), S_OK);
        ASSERT_EQ(m.client->Start(), S_OK);

        server.stop();
        EXPECT_TRUE(notes.wait_for(L"disconnected 0"));
        BYTE* data;
        UINT32 frames;
        DWORD flags;
        EXPECT_EQ(m.capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr), AUDCLNT_E_DEVICE_INVALIDATED);
        Ptr<IMMDevice> none;
        EXPECT_EQ(m.enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, none.out()),
                  AUDCLNT_E_SERVICE_NOT_RUNNING);
        EXPECT_EQ(m.client->Stop(), S_OK);
        ASSERT_EQ(session->UnregisterAudioSessionNotification(&notes), S_OK);
    }
    ASSERT_EQ(server.start(), "");
    Ptr<IMMDeviceEnumerator> again;
    ASSERT_EQ(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                               again.out_void()),
              S_OK);
    Ptr<IMMDevice> mic;
    EXPECT_EQ(again->GetDefaultAudioEndpoint(eCapture, eConsole, mic.out()), S_OK);
    mic.reset();
    again.reset();
    server.stop();
    CoUninitialize();
}

// A server restarted at the same address under a connection in use: the devices go and the
// defaults become none while it is away; when it is back, the same enumerator (and its registered
// clients) hear of the devices and the new defaults, and its endpoints work again.
TEST(PulseServerLoss, TheConnectionFindsARestartedServerAndTellsItsClients) {
    testing_support::PulseDaemon server;
    ASSERT_EQ(server.start(), "");
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
        Ptr<IMMDeviceEnumerator> e;
        ASSERT_EQ(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                   e.out_void()),
                  S_OK);
        Recorder notes;
        ASSERT_EQ(e->RegisterEndpointNotificationCallback(&notes), S_OK);
        Ptr<IMMDevice> speakers;
        ASSERT_EQ(e->GetDefaultAudioEndpoint(eRender, eConsole, speakers.out()), S_OK);
        Ptr<IAudioMeterInformation> old_meter;
        ASSERT_EQ(speakers->Activate(__uuidof(IAudioMeterInformation), CLSCTX_ALL, nullptr, old_meter.out_void()), S_OK);

        server.halt();
        for (const wchar_t* note : {L"removed sink:spk", L"removed source:mic", L"default 0 0 (none)",
                                    L"default 1 0 (none)"})
            EXPECT_TRUE(notes.wait_for(note)) << note;
        float peak = 0;
        EXPECT_EQ(old_meter->GetPeakValue(&peak), AUDCLNT_E_DEVICE_INVALIDATED);
        Ptr<IMMDevice> none;
        EXPECT_EQ(e->GetDefaultAudioEndpoint(eRender, eConsole, none.out()), AUDCLNT_E_SERVICE_NOT_RUNNING);

        ASSERT_EQ(server.restart(), "");
        for (const wchar_t* note : {L"added sink:spk", L"added source:mic", L"default 0 0 sink:spk",
                                    L"default 1 0 source:mic"})
            EXPECT_TRUE(notes.wait_for(note)) << note;
        // The endpoint known from before the restart names the same device, which works again.
        Ptr<IAudioMeterInformation> meter;
        EXPECT_EQ(speakers->Activate(__uuidof(IAudioMeterInformation), CLSCTX_ALL, nullptr, meter.out_void()), S_OK);
        Ptr<IMMDevice> mic;
        EXPECT_EQ(e->GetDefaultAudioEndpoint(eCapture, eConsole, mic.out()), S_OK);
        // The stream lost with the first server stays lost.
        EXPECT_EQ(old_meter->GetPeakValue(&peak), AUDCLNT_E_DEVICE_INVALIDATED);
        ASSERT_EQ(e->UnregisterEndpointNotificationCallback(&notes), S_OK);
    }
    server.stop();
    CoUninitialize();
}
