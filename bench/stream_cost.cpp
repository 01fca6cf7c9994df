// stream_cost [SECONDS] [ROUNDS]: what each stream that the program opens costs the sound server,
// each alone, on a private PulseAudio daemon (tests/support/pulse_daemon.h) whose microphone's pipe
// is fed a tone at real time and whose speakers play nothing: the daemon's CPU (user + system, from
// /proc/PID/stat) per second over SECONDS (default 6) with the stream open, net of the daemon with
// no stream open, and the latency the server then holds the devices to ("configured", from pactl).
// The streams are opened through the program's own layers (the Core Audio stand-in, the level
// meters, the playback library), next to plain PulseAudio streams that price the choices: peak
// streams at other rates and latencies, parec at its default latency and at 10 ms.
// ROUNDS (default 3) alternated rounds over all the streams; medians reported.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/device_meter.h"
#include "app/player_bass.h"
#include "bench/measure.h"
#include "common/logging.h"
#include "platform/bass/bass_loader.h"
#include "platform/coreaudio/audio_client.h"
#include "platform/coreaudio/com_object.h"
#include "platform/coreaudio/mmdevice.h"
#include "platform/win32/com.h"
#include "tests/support/child_process.h"
#include "tests/support/pulse_daemon.h"

namespace {

using namespace std::chrono_literals;
using coreaudio::ComPtr;
namespace ts = testing_support;

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "stream_cost: %s\n", why.c_str());
    std::exit(1);
}

void check(HRESULT hr, const char* what) {
    if (FAILED(hr)) fail(std::string(what) + " failed: " + std::to_string(static_cast<unsigned>(hr)));
}

// Something open on the server until it is destroyed; a thread of its own may poll it meanwhile,
// as the program does.
class Open {
public:
    virtual ~Open() { end_polling(); }

protected:
    void poll_every(std::chrono::milliseconds period, std::function<void()> work) {
        poller_ = std::thread([this, period, work] {
            while (!stop_) {
                std::this_thread::sleep_for(period);
                work();
            }
        });
    }
    void end_polling() {
        stop_ = true;
        if (poller_.joinable()) poller_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread poller_;
};

ComPtr<IMMDevice> default_device(EDataFlow flow) {
    ComPtr<IMMDeviceEnumerator> enumerator;
    check(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER, __uuidof(IMMDeviceEnumerator),
                           enumerator.put_void()),
          "CoCreateInstance");
    ComPtr<IMMDevice> device;
    check(enumerator->GetDefaultAudioEndpoint(flow, eConsole, device.put()), "GetDefaultAudioEndpoint");
    return device;
}

// An audio client on the default device of the flow, and its mix format (CoTaskMemFree'd by the
// caller).
ComPtr<IAudioClient> activate_client(EDataFlow flow, WAVEFORMATEX** mix) {
    ComPtr<IMMDevice> device = default_device(flow);
    ComPtr<IAudioClient> client;
    check(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.put_void()), "Activate");
    check(client->GetMixFormat(mix), "GetMixFormat");
    return client;
}

// The audio client that a level meter initialises (a zero duration) and never starts.
class MeterClient : public Open {
public:
    explicit MeterClient(EDataFlow flow) {
        WAVEFORMATEX* mix = nullptr;
        client_ = activate_client(flow, &mix);
        HRESULT hr = client_->Initialize(AUDCLNT_SHAREMODE_SHARED, flow == eRender ? AUDCLNT_STREAMFLAGS_LOOPBACK : 0,
                                         0, 0, mix, nullptr);
        CoTaskMemFree(mix);
        check(hr, "Initialize");
    }

private:
    ComPtr<IAudioClient> client_;
};

// The endpoint's peak meter, read four times a second as the meter elements do.
class PeakMeter : public Open {
public:
    explicit PeakMeter(EDataFlow flow) {
        ComPtr<IMMDevice> device = default_device(flow);
        check(device->Activate(__uuidof(IAudioMeterInformation), CLSCTX_ALL, nullptr, meter_.put_void()), "Activate");
        poll_every(250ms, [this] {
            float peak = 0;
            meter_->GetPeakValue(&peak);
        });
    }
    ~PeakMeter() override { end_polling(); }

private:
    ComPtr<IAudioMeterInformation> meter_;
};

// Both meters of the main page as the program makes them, read four times a second.
class LevelMeters : public Open {
public:
    LevelMeters() : speaker_(true), mic_(false) {
        poll_every(250ms, [this] {
            speaker_.peak();
            mic_.peak();
        });
    }
    ~LevelMeters() override { end_polling(); }

private:
    device_meter speaker_, mic_;
};

// A recording's capture stream: 32-bit integers, a one-second buffer, drained every 50 ms.
class Capture : public Open {
public:
    explicit Capture(EDataFlow flow) {
        WAVEFORMATEX* mix = nullptr;
        client_ = activate_client(flow, &mix);
        auto format = wavefmt::make_extensible(wavefmt::SampleType::pcm32, mix->nSamplesPerSec, mix->nChannels);
        CoTaskMemFree(mix);
        DWORD flags = AUDCLNT_STREAMFLAGS_NOPERSIST | (flow == eRender ? AUDCLNT_STREAMFLAGS_LOOPBACK : 0);
        check(client_->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, 10'000'000, 0, &format.Format, nullptr),
              "Initialize");
        check(client_->GetService(__uuidof(IAudioCaptureClient), capture_.put_void()), "GetService");
        check(client_->Start(), "Start");
        poll_every(50ms, [this] {
            UINT32 next = 0;
            do {
                BYTE* data = nullptr;
                UINT32 frames = 0;
                DWORD flags = 0;
                if (FAILED(capture_->GetBuffer(&data, &frames, &flags, nullptr, nullptr))) return;
                capture_->ReleaseBuffer(frames);
                if (FAILED(capture_->GetNextPacketSize(&next))) return;
            } while (next != 0);
        });
    }
    ~Capture() override {
        end_polling();
        client_->Stop();
    }

private:
    ComPtr<IAudioClient> client_;
    ComPtr<IAudioCaptureClient> capture_;
};

// The loopback capture's silent render stream: one buffer of silence, never started.
class SilentRender : public Open {
public:
    SilentRender() {
        WAVEFORMATEX* mix = nullptr;
        client_ = activate_client(eRender, &mix);
        HRESULT hr = client_->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 200'000, 0, mix, nullptr);
        CoTaskMemFree(mix);
        check(hr, "Initialize");
        UINT32 frames = 0;
        check(client_->GetBufferSize(&frames), "GetBufferSize");
        check(client_->GetService(__uuidof(IAudioRenderClient), render_.put_void()), "GetService");
        BYTE* data = nullptr;
        check(render_->GetBuffer(frames, &data), "GetBuffer");
        check(render_->ReleaseBuffer(frames, AUDCLNT_BUFFERFLAGS_SILENT), "ReleaseBuffer");
    }

private:
    ComPtr<IAudioClient> client_;
    ComPtr<IAudioRenderClient> render_;
};

// The playback library's device as the player opens it: its output and the silent stream that
// plays while it is open. Closed with BASS_Free; the next one opens it again through reset().
class PlaybackDevice : public Open {
public:
    PlaybackDevice() {
        static std::unique_ptr<player_bass> player;
        if (!player)
            player = std::make_unique<player_bass>();
        else
            player->reset();
        if (!load_bass_functions(playback_library_path(), library_)) fail("no playback library");
    }
    ~PlaybackDevice() override { library_.BASS_Free(); }

private:
    bass_functions library_;
};

// A plain peak-detecting record stream on the speakers' monitor: `rate` readings a second, one
// reading a fragment, with or without asking the server to adjust the source's latency to it.
class PlainPeakStream : public Open {
public:
    PlainPeakStream(unsigned rate, bool adjust_latency) {
        loop_ = pa_threaded_mainloop_new();
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "stream_cost");
        pa_context_set_state_callback(context_, &PlainPeakStream::signal, loop_);
        pa_threaded_mainloop_start(loop_);
        pa_threaded_mainloop_lock(loop_);
        pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
        while (pa_context_get_state(context_) != PA_CONTEXT_READY) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) fail("no connection");
            pa_threaded_mainloop_wait(loop_);
        }
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, 1};
        stream_ = pa_stream_new(context_, "peak", &spec, nullptr);
        pa_stream_set_state_callback(stream_, &PlainPeakStream::signal_stream, loop_);
        pa_stream_set_read_callback(stream_, &PlainPeakStream::readable, nullptr);
        pa_buffer_attr attr{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                            static_cast<uint32_t>(-1), sizeof(float)};
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_PEAK_DETECT | PA_STREAM_DONT_MOVE |
                                                    (adjust_latency ? PA_STREAM_ADJUST_LATENCY : 0));
        pa_stream_connect_record(stream_, "spk.monitor", &attr, flags);
        while (pa_stream_get_state(stream_) != PA_STREAM_READY) {
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) fail("no peak stream");
            pa_threaded_mainloop_wait(loop_);
        }
        pa_threaded_mainloop_unlock(loop_);
    }
    ~PlainPeakStream() override {
        pa_threaded_mainloop_lock(loop_);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

private:
    static void signal(pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }
    static void signal_stream(pa_stream*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }
    static void readable(pa_stream* s, size_t, void*) {
        const void* data = nullptr;
        size_t n = 0;
        while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &n) == 0 && n > 0) pa_stream_drop(s);
    }
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
};

// A command running until the stream is closed (parec), ended by its process id.
class Command : public Open {
public:
    Command(std::vector<std::string> argv, const std::string& log) : pid_(ts::start_child(std::move(argv), log)) {
        if (pid_ <= 0) fail("cannot start a command");
    }
    ~Command() override { ts::stop_child(pid_); }

private:
    pid_t pid_;
};

struct Case {
    std::string name;
    std::function<std::unique_ptr<Open>()> open;
};

// What pactl says of the streams now, one line each: the kind, the sample format and the
// latencies, and the latency the server has configured for each device.
std::string latencies() {
    const char* streams =
        "for k in source-outputs sink-inputs; do pactl list $k | awk -v k=$k '"
        "/Sample Specification:/ {sub(/.*: /, \"\"); spec=$0} "
        "/Buffer Latency:/ {b=$3} /(Source|Sink) Latency:/ {printf \"    %s %s, buffer %.0f ms, device %.0f ms\\n\", "
        "k, spec, b / 1000, $3 / 1000}'; done";
    const char* devices =
        "for d in sources:spk.monitor sources:mic sinks:spk; do pactl list ${d%%:*} | "
        "grep -A30 \"Name: ${d#*:}$\" | grep -m1 -o 'configured [0-9]*' | "
        "awk -v n=${d#*:} '{printf \"%s %.0f ms  \", n, $2 / 1000}'; done; echo";
    return ts::PulseDaemon::run(streams) + "    devices configured: " + ts::PulseDaemon::run(devices);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 6.0;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    unsetenv("DORVEX_AUDIO");
    unsetenv("DORVEX_BASS_OUTPUT");
    ts::PulseDaemon daemon;
    if (std::string why = daemon.start(); !why.empty()) fail(why);
    init_logging(std::wstring(daemon.dir().begin(), daemon.dir().end()) + L"/log.txt");
    if (CoInitializeEx(nullptr, COINIT_MULTITHREADED) != S_OK) fail("CoInitializeEx");
    std::atomic<bool> stop{false};
    std::thread microphone([&] { ts::feed_tone(daemon.mic_fifo(), 1000000, stop); });
    const std::string log = daemon.dir() + "/command.log";

    const std::vector<Case> cases = {
        {"nothing open (the devices running)", [] { return std::make_unique<Open>(); }},
        {"meter's audio client, speakers (never started)", [] { return std::make_unique<MeterClient>(eRender); }},
        {"meter's audio client, microphone (never started)", [] { return std::make_unique<MeterClient>(eCapture); }},
        {"peak meter, speakers (read 4/s)", [] { return std::make_unique<PeakMeter>(eRender); }},
        {"peak meter, microphone (read 4/s)", [] { return std::make_unique<PeakMeter>(eCapture); }},
        {"both level meters of the main page", [] { return std::make_unique<LevelMeters>(); }},
        {"playback device open (its silent stream)", [] { return std::make_unique<PlaybackDevice>(); }},
        {"recording: microphone capture", [] { return std::make_unique<Capture>(eCapture); }},
        {"recording: speakers' loopback capture", [] { return std::make_unique<Capture>(eRender); }},
        {"recording: silent render stream (never started)", [] { return std::make_unique<SilentRender>(); }},
        {"plain peak stream 25/s, latency adjusted (40 ms)", [] { return std::make_unique<PlainPeakStream>(25, true); }},
        {"plain peak stream 10/s, latency adjusted (100 ms)", [] { return std::make_unique<PlainPeakStream>(10, true); }},
        {"plain peak stream 4/s, latency adjusted (250 ms)", [] { return std::make_unique<PlainPeakStream>(4, true); }},
        {"plain peak stream 25/s, latency left to the server", [] { return std::make_unique<PlainPeakStream>(25, false); }},
        {"parec speakers' monitor, default latency",
         [log] { return std::make_unique<Command>(std::vector<std::string>{"parec", "-d", "spk.monitor", "/dev/null"}, log); }},
        {"parec speakers' monitor, 10 ms", [log] {
             return std::make_unique<Command>(
                 std::vector<std::string>{"parec", "--latency-msec=10", "-d", "spk.monitor", "/dev/null"}, log);
         }},
    };

    std::map<std::string, std::vector<double>> costs;
    std::map<std::string, std::string> seen;
    for (int round = 0; round < rounds; ++round) {
        for (const Case& c : cases) {
            auto opened = c.open();
            std::this_thread::sleep_for(1500ms);
            if (round == 0) seen[c.name] = latencies();
            const double before = ts::process_cpu_precise(daemon.pid());
            const auto from = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            const double used = ts::process_cpu_precise(daemon.pid()) - before;
            costs[c.name].push_back(used * 1e3 / std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count());
            opened.reset();
            std::this_thread::sleep_for(500ms);
        }
    }
    stop = true;
    microphone.join();

    const double base = ts::median(costs[cases.front().name]);
    std::printf("server CPU per second with each stream alone, median of %d rounds of %.0f s\n", rounds, seconds);
    std::printf("%-52s %9s %9s\n", "open", "ms/s", "net ms/s");
    for (const Case& c : cases) {
        const double m = ts::median(costs[c.name]);
        std::printf("%-52s %9.2f %9.2f\n%s", c.name.c_str(), m, m - base, seen[c.name].c_str());
    }
    CoUninitialize();
    return 0;
}
