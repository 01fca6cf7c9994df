// One capture stream of the recorder: the default microphone, or by loopback what the default
// speakers play. A thread of its own polls the stream every 50 ms and feeds every packet into a
// Resampler, which turns it into the recorder's format. The object follows its device: a new
// default device, a removed device or a changed format reopen the stream on the current default
// device, as long as that offers the format negotiated at start. Beside the recording's other
// stream, a gap in which this one delivers nothing is filled with silence.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "capture/resampler.h"
#include "platform/coreaudio/audio_client.h"
#include "platform/coreaudio/com_object.h"
#include "platform/coreaudio/mmdevice.h"
#include "platform/win32/clock.h"
#include "platform/win32/sync.h"

// A block that Core Audio hands out with CoTaskMemAlloc (a mix format), freed when it goes.
struct TaskMemFree {
    void operator()(void* block) const { CoTaskMemFree(block); }
};
using TaskMemFormat = std::unique_ptr<WAVEFORMATEX, TaskMemFree>;

class CWASAPICapture : public IAudioSessionEvents, public IMMNotificationClient {
public:
    CWASAPICapture(IMMDevice* endpoint, ERole role, EDataFlow flow);

    // IUnknown (shared by both interfaces).
    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IAudioSessionEvents.
    HRESULT OnDisplayNameChanged(LPCWSTR, LPCGUID) override { return S_OK; }
    HRESULT OnIconPathChanged(LPCWSTR, LPCGUID) override { return S_OK; }
    HRESULT OnSimpleVolumeChanged(float, BOOL, LPCGUID) override { return S_OK; }
    HRESULT OnChannelVolumeChanged(DWORD, float[], DWORD, LPCGUID) override { return S_OK; }
    HRESULT OnGroupingParamChanged(LPCGUID, LPCGUID) override { return S_OK; }
    HRESULT OnStateChanged(AudioSessionState) override { return S_OK; }
    HRESULT OnSessionDisconnected(AudioSessionDisconnectReason reason) override;

    // IMMNotificationClient.
    HRESULT OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
    HRESULT OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT OnDeviceRemoved(LPCWSTR) override { return S_OK; }
    HRESULT OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR device_id) override;
    HRESULT OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

    // Prepares the stream and starts the resampler towards target_rate, stereo.
    bool Initialize(double target_rate);
    bool Start();
    // Notes the frame that the device is capturing now as the stream's last and tells the capture
    // thread to end there: it goes on reading until the stream has delivered that frame (what the
    // device or the server captured and had not handed over yet), or until stop_wait has passed on
    // the program's clock (a stalled device), then ends. Returns at once; a second call changes
    // nothing. The owner's thread, as Stop.
    void request_stop();
    // request_stop (unless it was asked already), waits for the capture thread, then stops the stream.
    void Stop();
    // Releases everything Initialize acquired; safe to call more than once.
    void Close();
    // How far, in milliseconds, the device clock has fallen behind the system clock since the
    // first call. Silence filled into a gap counts as stream time: a filled gap is no lag (but
    // silence that late sound later made up for does not count twice).
    std::int64_t ClockLagMs();
    // Puts that much silence (in the device format) into the resampler's input.
    void InsertSilence(double seconds);

    Resampler& resampler() { return resampler_; }
    double target_rate() const { return target_rate_; }
    unsigned target_channels() const { return target_channels_; }
    const WAVEFORMATEX* mix_format() const { return mix_format_.get(); }
    EDataFlow flow() const { return flow_; }
    // The capture thread has ended (shut down, or the stream ended by itself).
    bool stopped() const { return stop_; }
    // request_stop has noted the stream's last frame and told the capture thread.
    bool stop_requested() const { return stop_signalled_; }
    // The longest a stop waits for what the device had captured at the request: one fragment of the
    // server (a twentieth of the stream's one-second buffer) and a margin for a busy machine.
    static constexpr double stop_wait = 0.05 + 0.05;
    // How often a stopping stream looks for that sound.
    static constexpr DWORD stop_poll_ms = 10;

    // The other stream of the recording. Once this stream trails the partner by gap_fill_after
    // seconds (the partner's sound and the silence filled in its own gaps; on either side what the
    // device's clock says the device has captured and not handed out yet counts too: late
    // packets, which will come), this stream is filled with silence at its own pace (as long as
    // the partner goes on delivering), from where it fell silent until it delivers again; a
    // silence shared by both is not filled. When late packets then come after all (the device's
    // clock did not show them before they arrived), as much of them as the silence already stands
    // for is dropped, so that the two streams stay aligned. Set before Start; the partner must
    // outlive this capture's thread.
    void fill_gaps_beside(CWASAPICapture* partner);
    // Long enough that no working stream trails the other by that much between two polls (one
    // poll interval plus one device period or server fragment, about 100 ms), short enough that
    // the other stream's backlog stays small.
    static constexpr double gap_fill_after = 0.2;
    // Late packets are reconciled with the silence filled in their place once they run this far
    // ahead of the partner: more than the jitter of two polls.
    static constexpr double reconcile_after = 0.03;

    // Device frames handed to the resampler from the device's packets, and as silence filled into
    // gaps; device frames of late packets dropped where silence had been filled in their place;
    // silence put in by InsertSilence.
    std::uint64_t frames_captured() const { return frames_captured_; }
    std::uint64_t frames_filled() const { return frames_filled_; }
    std::uint64_t frames_reconciled() const { return frames_reconciled_; }
    std::uint64_t frames_inserted() const { return frames_inserted_; }

    // Where this stream is at this moment, in seconds of its content from the start: what it
    // handed to the resampler (sound, and silence filled or inserted) and what its device has
    // captured and not handed out yet; and whether its last poll brought sound. Any thread.
    struct Position {
        double seconds = 0.0;
        bool delivering = false;
    };
    Position content_now();

    // Called on the capture thread when it ends without having been told to: the stream ended by
    // itself (a failed switch, a failed packet call). Set before Start.
    std::function<void()> on_stream_ended;
    // Test seams, set before Initialize.
    bool switching_enabled = true;
    DWORD poll_interval = 50;

private:
    ~CWASAPICapture() override;

    bool NegotiateFormat();
    bool OpenAudioClient();
    bool RegisterSwitchNotifications();
    void UnregisterSwitchNotifications();
    bool SwitchStream();
    // Replaces the stream by the default device's on the capture thread; a failed switch ends it.
    void follow_switch();
    static DWORD CaptureThreadProc(LPVOID context);
    DWORD DoCaptureThread();

    void prepare_silence_stream();
    // Fixes the clock baseline from a reading of the stream just started (client lock held).
    void take_baseline();
    static std::uint64_t stream_time(UINT64 position, UINT64 frequency);
    // The stream's time (100 ns units) at a clock reading, the silence filled into gaps included.
    std::int64_t content_time(UINT64 position, UINT64 frequency) const;
    // Tells the owner when the stream ended by itself, then ends the resampler's input, which
    // hands on what the stream delivered.
    void end_stream();
    // Drains every waiting packet, dropping the first `reconcile` frames, until the current stream
    // has read `last_frame` frames (a packet that reaches past it is taken whole, the next are left
    // waiting); false on a failed call (hr holds its result).
    bool drain_packets(HRESULT* hr, std::uint64_t reconcile = 0, std::uint64_t last_frame = UINT64_MAX);
    // Frames of the current stream that the device's clock says it has captured (client lock held,
    // or the capture thread); 0 when the clock cannot tell.
    std::uint64_t device_position();
    // Device frames that the device's clock says it has captured and this stream has not read
    // yet, no more than the stream's buffer holds (capture thread).
    std::uint64_t device_held_frames();
    // A stop was asked: whether the stream has read up to the stop's frame or the wait is over.
    bool stop_reached() const;
    // The capture thread's wait while a stop is asked: until the next look, or the wait's end.
    DWORD stop_poll_timeout() const;
    // How much of a late delivery waiting now overlaps silence filled in its place (capture thread).
    std::uint64_t late_overlap();
    // After a poll that brought `delivered` frames: fills a gap beside the partner (capture thread).
    void keep_pace(std::uint64_t delivered, std::uint64_t reconciled);
    void fill_silence(std::uint64_t frames);
    // The partner's time (seconds, as its pace tells) up to `now`: a partner whose last poll
    // brought sound has it up to now, though it may not have polled since.
    struct PartnerSound {
        double seconds = 0.0;
        bool delivering = false;
    };
    PartnerSound partner_sound(sysclock::ticks now) const;
    // The partner's sound since the episode began, in this stream's frames, no more than the time
    // that passed.
    double partner_due(sysclock::ticks now, double partner_now) const;
    // The partner brings nothing now and trails the time since the episode began by gap_fill_after
    // or more: its sound is late (a device handing it over in bursts) or missing (a stall), which
    // only its next delivery tells. Until then this stream's lead over it proves nothing: no late
    // sound of ours is dropped and the episode goes on, so that what the partner then brings shows
    // how long our silence really was.
    bool partner_late(sysclock::ticks now, const PartnerSound& partner) const;
    void begin_episode(sysclock::ticks now, double partner_now);

    // client_lock_ guards the stream objects (audio client, clock, capture client, session
    // control, endpoint), which a switch on the capture thread replaces while holding it, against
    // clock readings and Stop on the recording thread and clock readings on the partner's capture
    // thread; it is taken alone, so no thread holds both captures' locks at once. Close takes it
    // once the capture thread has ended. Packets are drained on the capture thread only and need no lock of their own. No
    // resampler lock is taken while client_lock_ is held; pace_lock_ (below) is taken alone.
    std::atomic<ULONG> refs_{1};
    coreaudio::ComPtr<IMMDevice> endpoint_;
    coreaudio::ComPtr<IAudioClient> audio_client_;
    coreaudio::ComPtr<IAudioClock> clock_;
    std::mutex client_lock_;
    std::int64_t clock_baseline_ = 0;
    bool baseline_taken_ = false;
    // The lag (100 ns units) reached when a switch replaced the stream, whose position starts
    // again at 0: the next reading continues from it.
    std::int64_t last_lag_ = 0;
    std::int64_t carried_lag_ = 0;
    coreaudio::ComPtr<IAudioCaptureClient> capture_client_;
    coreaudio::ComPtr<IAudioRenderClient> render_client_;
    HANDLE capture_thread_ = nullptr;
    HANDLE shutdown_event_ = nullptr;
    TaskMemFormat mix_format_;
    unsigned frame_bytes_ = 0;
    UINT32 buffer_frames_ = 0;
    Resampler resampler_;
    double target_rate_ = 0.0;
    unsigned target_channels_ = 0;
    std::atomic<bool> stop_{true};
    std::atomic<bool> shutdown_asked_{false};
    // Set by request_stop before it signals the shutdown event, read by the capture thread after:
    // the current stream's frame that the device was capturing at the request, and the program's
    // time at which the wait for it ends.
    std::atomic<std::uint64_t> stop_frame_{0};
    std::atomic<sysclock::ticks> stop_deadline_{0};
    std::atomic<bool> stop_signalled_{false};
    ERole role_;
    EDataFlow flow_;
    HANDLE switch_event_ = nullptr;
    HANDLE switch_complete_event_ = nullptr;
    coreaudio::ComPtr<IAudioSessionControl> session_control_;
    coreaudio::ComPtr<IMMDeviceEnumerator> device_enumerator_;
    std::atomic<bool> in_switch_{false};
    bool registered_ = false;
    CWASAPICapture* partner_ = nullptr;
    std::atomic<std::uint64_t> frames_captured_{0};
    std::atomic<std::uint64_t> frames_filled_{0};
    std::atomic<std::uint64_t> frames_reconciled_{0};
    std::atomic<std::uint64_t> frames_inserted_{0};
    // Frames read from the current stream's device (handed on or reconciled); a switch starts again
    // at 0, as the new stream's clock does. Written by the capture thread.
    std::atomic<std::uint64_t> stream_read_{0};
    // The device's rate, kept from the negotiation on (the mix format goes with Close).
    std::atomic<double> device_rate_{0.0};
    // What this stream tells its partner and content_now after each poll: the sound it has handed
    // on and the silence filled in its gaps (seconds; late sound dropped for that silence is not
    // counted twice, inserted silence not at all), when, whether that poll brought any, and the
    // frames it had handed on and read from the current stream then. pace_lock_ is taken alone,
    // never with another lock.
    struct Pace {
        double seconds = 0.0;
        sysclock::ticks at = 0;
        bool delivering = false;
        std::uint64_t handed = 0;
        std::uint64_t stream_read = 0;
    };
    mutable std::mutex pace_lock_;
    Pace pace_;
    // Device frames that the device's clock shows captured beyond what `pace`'s poll had read; 0
    // when the clock cannot tell or the thread has ended. Any thread (takes client_lock_ alone).
    double clock_lead(const Pace& pace);
    // Capture thread only. An episode runs from a poll at which this stream was current with the
    // partner: when it began, the partner's sound then, the frames this stream brought since
    // (sound and silence), the silence filled since, and whether a gap is being filled. A stream
    // whose device hands out sound ahead of time stays in its episode until the partner catches up.
    sysclock::ticks episode_start_ = 0;
    double episode_partner_ = 0.0;
    std::uint64_t episode_frames_ = 0;
    std::uint64_t gap_frames_ = 0;
    bool filling_ = false;
};

// Turns an extensible mix format into 32-bit integer PCM at the same rate, channel count and
// channel mask, in place. False (format untouched) when it is not an extensible format.
bool derive_int32_format(WAVEFORMATEX* format);
