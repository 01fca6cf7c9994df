// Simulated audio devices behind the Core Audio interfaces, scriptable from tests.
//
// A World is a set of endpoints with default devices per flow and role. While a World is
// installed, CoCreateInstance(__uuidof(MMDeviceEnumerator), ...) gives enumerators on it.
//
//   auto clock = sysclock::ManualClock::install();   // optional: virtual time (platform/win32/clock.h)
//   auto world = sim::World::install();
//   sim::DeviceConfig mic;
//   mic.id = L"mic";  mic.flow = eCapture;  mic.signal = sim::Signal::speech();
//   world->add_device(mic);
//   world->set_default(eCapture, L"mic");          // all three roles
//   sim::DeviceConfig spk;
//   spk.id = L"spk";  spk.flow = eRender;  spk.signal = sim::Signal::sine(440);
//   spk.clock_ratio = 0.999;                        // its clock runs 0.1 % slow
//   spk.idle = sim::Idle::no_packets;  spk.active = {{0, 30}};   // plays for 30 s, then silent
//   world->add_device(spk);
//   world->set_default(eRender, L"spk");
//   world->at(5.0, [](sim::World& w) { w.remove_device(L"mic"); });   // scripted, at 5 s
//   clock->run_for(std::chrono::seconds(150));
//   world->counters(L"spk").frames_delivered ...
//
// Time. The scenario's time is the clock's time since the World was installed (seconds).
// Each device runs its own clock from the moment it is added: device time = clock_ratio x the
// scenario time that passed outside its stalls. The device produces frames at its nominal rate
// in device time, so with a ratio below 1 it delivers fewer frames per system second and its
// stream clock (IAudioClock) falls behind the system clock. Signals are functions of the device
// frame index: a marker at device second 10 arrives at scenario second 10 / clock_ratio.
//
// Streams. A capture stream (a capture device, or a render device with
// AUDCLNT_STREAMFLAGS_LOOPBACK) starts at the device frame where Start finds it and is cut into
// packets of period_ms. Packets are made lazily when the stream is looked at, exactly as if the
// device had delivered them on time: a packet that does not fit in the stream's buffer (the
// requested duration) is lost and counted as dropped, and the next kept one carries
// AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY. Outside the device's `active` spans it is idle:
//   Idle::silence      packets of zeros, no flag
//   Idle::silent_flag  packets flagged AUDCLNT_BUFFERFLAGS_SILENT whose bytes are garbage
//   Idle::no_packets   nothing at all (a loopback that stops while nothing plays); the stream
//                      position does not move either
// During a stall the device produces nothing and its clock stands still; a stall whose end is
// infinity never ends (a device that stopped delivering). During a late span the device goes on
// producing and its clock runs, but the stream hands out no packet: the packets wait in the
// stream's buffer (those that do not fit are lost) and come at once when the span ends. With
// clock_counts_handed_out the stream's clock counts only what it has handed out, as a PulseAudio
// stream's does: it stands still through a late span and jumps with the backlog.
//
// Formats. GetMixFormat gives the device's mix format (by default extensible float32 at 48 kHz
// stereo). IsFormatSupported (shared mode) answers S_OK for a PCM or float format at the mix rate
// and channel count whose sample type the device accepts (the mix type, and 32-bit integer and
// float32 unless turned off; plain and extensible forms alike), else S_FALSE with the mix format
// as closest match (or AUDCLNT_E_UNSUPPORTED_FORMAT when offers_closest is false, or when the
// format is no PCM/float format at all). The packets carry the signal in the stream's format.
//
// Notifications come on the World's own thread, in the order they were caused, one at a time:
// set_default sends OnDefaultDeviceChanged per changed role; remove_device sends
// OnSessionDisconnected(DisconnectReasonDeviceRemoval) to the sessions on the device,
// OnDeviceStateChanged(NOTPRESENT) and OnDeviceRemoved, and the default changes for the roles it
// held, in the chosen order. A removed device's streams answer AUDCLNT_E_DEVICE_INVALIDATED at
// once (Stop still answers S_OK). wait_idle() waits until everything queued has been delivered.
// Under the manual clock, ManualClock::settle() after set_default or remove_device returns only
// once the notifications have been delivered and the threads whose events they set (a capture
// thread polling through WaitForMultipleObjects) have served them and waited again.
//
// Failures. fail({"IAudioClient::Initialize", E_FAIL}) makes that method answer the code instead
// of working; `device` limits it to one endpoint, `skip` lets that many calls pass first, `times`
// limits how often it fires (-1: always). Method names are "Interface::Method" as declared in
// mmdevice.h and audio_client.h, and "CoCreateInstance".
//
// Counters per device (all streams together): frames produced (made at the device pace, kept or
// dropped), delivered (released by ReleaseBuffer), dropped (lost to a full buffer), packets and
// silent packets delivered, discontinuities flagged.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/coreaudio/audio_client.h"
#include "platform/coreaudio/audio_format.h"
#include "platform/coreaudio/mmdevice.h"

namespace coreaudio::sim {

struct Signal {
    enum class Kind { silence, sine, noise, speech, markers, wav };
    Kind kind = Kind::silence;
    double frequency = 440.0;        // sine; the tone of a marker burst
    double amplitude = 0.5;          // peak, full scale 1.0
    std::uint32_t seed = 1;          // noise, speech
    std::vector<double> times;       // markers: burst starts in device seconds
    double every = 0.0;              // markers: > 0 gives bursts at every, 2 x every, ...
    double length = 0.02;            // markers: burst length in seconds
    std::string path;                // wav: played in a loop at the device rate, channels wrapped

    static Signal silence();
    static Signal sine(double frequency, double amplitude = 0.5);
    static Signal noise(std::uint32_t seed, double amplitude = 0.25);
    // Voiced syllables (a glottal pulse train at 100-170 Hz through moving vowel formants, about
    // four syllables a second) that voice detection takes for speech.
    static Signal speech(std::uint32_t seed = 1, double amplitude = 0.5);
    static Signal markers(std::vector<double> times, double length = 0.02, double frequency = 1000.0,
                          double amplitude = 0.8);
    static Signal periodic_markers(double every, double length = 0.02, double frequency = 1000.0,
                                   double amplitude = 0.8);
    static Signal wav(std::string path);
};

enum class Idle { silence, silent_flag, no_packets };

// Seconds of scenario time; end may be infinity.
struct Span {
    double start;
    double end;
};
inline constexpr double forever = std::numeric_limits<double>::infinity();

struct DeviceConfig {
    std::wstring id;
    EDataFlow flow = eCapture;
    unsigned rate = 48000;
    unsigned channels = 2;
    wavefmt::SampleType mix_type = wavefmt::SampleType::float32;
    bool extensible = true;
    DWORD channel_mask = 0;  // 0: the usual mask for the channel count
    bool accepts_int32 = true;
    bool accepts_float32 = true;
    bool offers_closest = true;
    Signal signal;
    double clock_ratio = 1.0;
    double period_ms = 10.0;
    std::vector<Span> active;  // empty: always active
    Idle idle = Idle::no_packets;
    std::vector<Span> stalls;
    std::vector<Span> late;
    bool clock_counts_handed_out = false;
};

struct Failure {
    std::string method;
    HRESULT result = E_FAIL;
    std::wstring device;  // empty: any
    int skip = 0;
    int times = -1;
};

struct Counters {
    std::uint64_t frames_produced = 0;
    std::uint64_t frames_delivered = 0;
    std::uint64_t frames_dropped = 0;
    std::uint64_t packets_delivered = 0;
    std::uint64_t silent_packets = 0;
    std::uint64_t discontinuities = 0;
};

enum class RemovalOrder { removal_first, default_first };

class World {
public:
    // Only one World at a time; it stays installed until destroyed. Objects made from it may
    // outlive it: they keep working, but no more notifications are delivered.
    static std::unique_ptr<World> install();
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // Sends OnDeviceAdded (and nothing about defaults).
    void add_device(const DeviceConfig& config);
    // For one role, or for all three (one notification per role that changed). An empty id
    // leaves the role without a default device (notified with a null id).
    void set_default(EDataFlow flow, ERole role, const std::wstring& id);
    void set_default(EDataFlow flow, const std::wstring& id);
    std::wstring default_device(EDataFlow flow, ERole role) const;
    // The roles that the device was default for go to new_default (empty: none).
    void remove_device(const std::wstring& id, const std::wstring& new_default = L"",
                       RemovalOrder order = RemovalOrder::removal_first);
    // OnSessionDisconnected(reason) to every session on the device; the streams stay valid.
    void disconnect_sessions(const std::wstring& id, AudioSessionDisconnectReason reason);
    // Changes a device's settings for what is made from now on (signal, activity, stalls,
    // ratio keep the device's time continuous; formats apply to new streams).
    void configure(const std::wstring& id, const std::function<void(DeviceConfig&)>& change);

    void fail(const Failure& failure);
    void clear_failures();

    Counters counters(const std::wstring& id) const;
    // Endpoint notification clients registered now; session listeners on a device's streams.
    std::size_t notification_clients() const;
    std::size_t session_listeners(const std::wstring& id) const;

    // Runs the action on the World's thread when the scenario time reaches `seconds`.
    void at(double seconds, std::function<void(World&)> action);
    // Waits (real time, bounded) until the notifications queued so far have been delivered.
    bool wait_idle(std::chrono::milliseconds guard = std::chrono::milliseconds(5000));
    double scenario_seconds() const;

    struct Core;
    // The shared state behind this World (for the backend's own use).
    std::shared_ptr<Core> core() const { return core_; }

private:
    World();
    std::shared_ptr<Core> core_;
};

// The scenario language of DORVEX_AUDIO_SCENARIO: statements separated by ';' or new lines.
//   device ID capture|render [rate=48000] [channels=2] [format=float|int32|int16|int24]
//          [plain] [no-int32] [no-float] [no-closest] [ratio=1.0] [period=10]
//          [signal=silence|sine:FREQ[:AMP]|noise:SEED[:AMP]|speech[:SEED[:AMP]]
//                  |markers:EVERY[:LENGTH[:FREQ]]|wav:PATH]
//          [idle=silence|flagged|none] [active=A-B,C-...] [stall=A-B,C-...] [late=A-B,...]
//          [handed-clock] [default]
//   at SECONDS default capture|render ID|none
//   at SECONDS remove ID [NEW_DEFAULT] [default-first]
// "default" makes the device the default of its flow for all roles. An empty end ("C-")
// means forever. Throws std::invalid_argument naming the bad statement.
void apply_scenario(World& world, const std::string& text);
// The scenario used when DORVEX_AUDIO=sim and no scenario is given.
extern const char* const default_scenario;

}  // namespace coreaudio::sim
