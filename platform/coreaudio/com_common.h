// The parts of the Core Audio objects that the PulseAudio backend and the simulated devices
// share: the endpoint notification clients, the endpoint and device collection basics, the
// state every stream keeps, the stream services that need nothing more than that state, and
// the common half of the audio client and the peak meter. A backend derives its own stream
// from StreamState and fills in what differs through the virtual hooks.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/coreaudio/audio_client.h"
#include "platform/coreaudio/audio_format.h"
#include "platform/coreaudio/com_object.h"
#include "platform/coreaudio/mmdevice.h"

namespace coreaudio {

// A CoTaskMemAlloc'ed copy of the text; null when out of memory.
WCHAR* task_copy(const std::wstring& text);

// The endpoint notification clients registered through a backend's enumerators, and the events
// sent to them. Each holds a reference until it is unregistered, its enumerator goes, or
// release_all() lets go of them. An event goes, on the backend's notification thread, to the
// clients registered when it happened that are still registered when it is delivered; with none
// registered nothing is posted. A new kind of event is one method here and one call per backend.
class NotificationClients {
public:
    // How the backend hands a call to its notification thread.
    using Post = std::function<void(std::function<void()>)>;

    explicit NotificationClients(Post post) : post_(std::move(post)) {}
    NotificationClients(const NotificationClients&) = delete;
    NotificationClients& operator=(const NotificationClients&) = delete;
    ~NotificationClients() { release_all(); }

    void add(const void* owner, IMMNotificationClient* client);
    // False when that owner has not registered that client.
    bool remove(const void* owner, IMMNotificationClient* client);
    void remove_all(const void* owner);
    void release_all();
    std::size_t size() const;

    // OnDeviceAdded.
    void device_added(const std::wstring& id);
    // The device is gone: OnDeviceStateChanged(DEVICE_STATE_NOTPRESENT), then OnDeviceRemoved.
    void device_removed(const std::wstring& id);
    // OnDefaultDeviceChanged for one role; an empty id: the flow has no default any more.
    void default_changed(EDataFlow flow, ERole role, const std::wstring& id);

private:
    using Call = std::function<void(IMMNotificationClient*)>;
    using Targets = std::vector<ComPtr<IMMNotificationClient>>;

    void post_to_clients(Call call);
    // The clients of `targets` still registered.
    void deliver(const Targets& targets, const Call& call) const;

    Post post_;
    mutable std::mutex lock_;
    std::vector<std::pair<const void*, IMMNotificationClient*>> clients_;
};

// An endpoint without properties.
class Endpoint : public ComObject<IMMDevice> {
public:
    HRESULT OpenPropertyStore(DWORD, IPropertyStore** store) override {
        if (store) *store = nullptr;
        return E_NOTIMPL;
    }
};

class DeviceCollection : public ComObject<IMMDeviceCollection> {
public:
    explicit DeviceCollection(std::vector<ComPtr<IMMDevice>> items) : items_(std::move(items)) {}
    HRESULT GetCount(UINT* count) override;
    HRESULT Item(UINT index, IMMDevice** device) override;

private:
    std::vector<ComPtr<IMMDevice>> items_;
};

struct Packet {
    std::vector<BYTE> data;
    UINT32 frames = 0;
    DWORD flags = 0;
    UINT64 position = 0;
    UINT64 qpc = 0;
};

// A stream's format, packets, render buffer and session listeners, guarded by `lock`. Made with
// make_shared, so that an event can find it again (weak_from_this).
struct StreamState : std::enable_shared_from_this<StreamState> {
    StreamState() = default;
    StreamState(const StreamState&) = delete;
    StreamState& operator=(const StreamState&) = delete;
    virtual ~StreamState();

    // False once the device is gone.
    virtual bool valid() const = 0;
    // A result that the method is made to answer instead of working (scripted failures).
    virtual std::optional<HRESULT> injected(const char*) { return std::nullopt; }
    // Makes the packets that the device has delivered by now. Caller holds `lock`.
    virtual void refill() {}
    // True while the stream holds its packets back (a late delivery): the reader finds none. Caller
    // holds `lock`.
    virtual bool withheld() { return false; }
    // The reader has released a whole packet. Caller holds `lock`.
    virtual void delivered(const Packet&) {}

    // The session listeners, each with a reference of its own. Takes `lock`.
    std::vector<ComPtr<IAudioSessionEvents>> listener_refs();
    // Records the stream format. Caller holds `lock`.
    void set_format(const WAVEFORMATEX* f, wavefmt::SampleType sample_type);
    // IAudioRenderClient::GetBuffer once the padding is known. Caller holds `lock`.
    HRESULT begin_render(UINT32 frames, UINT32 padding, BYTE** data);
    // The checks of IAudioRenderClient::ReleaseBuffer; S_OK ends the pending buffer. Caller
    // holds `lock`.
    HRESULT end_render(UINT32 frames);
    // The checks of IAudioClient::Reset; S_OK drops the packets not read yet. Caller holds `lock`.
    HRESULT reset_queue();

    std::wstring id;

    std::mutex lock;
    bool initialized = false;
    bool started = false;
    bool capture = false;  // a capture stream (capture device, or loopback of a render device)
    std::vector<BYTE> format;
    wavefmt::SampleType type = wavefmt::SampleType::float32;
    unsigned channels = 0, rate = 0, block = 0;
    UINT32 buffer_frames = 0, period_frames = 0;

    // Capture.
    std::deque<Packet> queue;
    UINT32 queued_frames = 0;
    bool discontinuity = false;
    enum class Got { none, packet, empty } got = Got::none;

    // Render.
    std::vector<BYTE> render_buffer;
    UINT32 requested = 0;
    bool render_pending = false;

    std::vector<IAudioSessionEvents*> listeners;
};

// Posts OnSessionDisconnected(reason) for the streams whose session ended: on delivery, to the
// session listeners of those streams still there that are registered then (a listener that
// unregistered meanwhile, a client that switched streams, hears nothing). Both backends' streams end
// their sessions through it.
void post_session_disconnected(const NotificationClients::Post& post, std::vector<std::weak_ptr<StreamState>> streams,
                               AudioSessionDisconnectReason reason);

// The frames of a stream buffer of the requested duration (100 ns units): at least two periods.
UINT32 buffer_frames_for(REFERENCE_TIME duration, unsigned rate, UINT32 period_frames);

// A service object of one stream.
template <class Interface, class Stream = StreamState>
class StreamService : public ComObject<Interface> {
public:
    explicit StreamService(std::shared_ptr<Stream> s) : s_(std::move(s)) {}

protected:
    std::shared_ptr<Stream> s_;
};

class CaptureClient : public StreamService<IAudioCaptureClient> {
public:
    using StreamService::StreamService;
    HRESULT GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* device_position, UINT64* qpc) override;
    HRESULT ReleaseBuffer(UINT32 frames_read) override;
    HRESULT GetNextPacketSize(UINT32* frames) override;
};

// Everything of the session control except its names.
class SessionControlBase : public StreamService<IAudioSessionControl> {
public:
    using StreamService::StreamService;
    HRESULT GetState(AudioSessionState* state) override;
    HRESULT GetGroupingParam(GUID* param) override;
    HRESULT SetGroupingParam(LPCGUID, LPCGUID) override { return S_OK; }
    HRESULT RegisterAudioSessionNotification(IAudioSessionEvents* events) override;
    HRESULT UnregisterAudioSessionNotification(IAudioSessionEvents* events) override;
};

// Everything of the stream clock except its position.
template <class Stream>
class StreamClock : public StreamService<IAudioClock, Stream> {
public:
    using StreamService<IAudioClock, Stream>::StreamService;
    HRESULT GetFrequency(UINT64* frequency) override {
        if (!frequency) return E_POINTER;
        if (auto hr = this->s_->injected("IAudioClock::GetFrequency")) return *hr;
        std::lock_guard<std::mutex> lk(this->s_->lock);
        *frequency = static_cast<UINT64>(this->s_->rate) * this->s_->block;
        return S_OK;
    }
    HRESULT GetCharacteristics(DWORD* characteristics) override {
        if (!characteristics) return E_POINTER;
        if (auto hr = this->s_->injected("IAudioClock::GetCharacteristics")) return *hr;
        *characteristics = AUDIOCLOCK_CHARACTERISTIC_FIXED_FREQ;
        return S_OK;
    }
};

// What the audio clients of both backends do alike; the backend's own render client, clock and
// session control are its services.
template <class Stream, class RenderClient, class Clock, class SessionControl>
class StreamAudioClient : public StreamService<IAudioClient, Stream> {
public:
    using StreamService<IAudioClient, Stream>::StreamService;
    HRESULT GetBufferSize(UINT32* frames) override {
        if (!frames) return E_POINTER;
        if (auto hr = this->s_->injected("IAudioClient::GetBufferSize")) return *hr;
        std::lock_guard<std::mutex> lk(this->s_->lock);
        if (!this->s_->initialized) return AUDCLNT_E_NOT_INITIALIZED;
        if (!this->s_->valid()) return AUDCLNT_E_DEVICE_INVALIDATED;
        *frames = this->s_->buffer_frames;
        return S_OK;
    }
    HRESULT SetEventHandle(HANDLE) override {
        if (auto hr = this->s_->injected("IAudioClient::SetEventHandle")) return *hr;
        return AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED;  // the program polls
    }
    HRESULT GetService(REFIID riid, void** service) override {
        const std::shared_ptr<Stream>& s = this->s_;
        if (!service) return E_POINTER;
        *service = nullptr;
        if (auto hr = s->injected("IAudioClient::GetService")) return *hr;
        {
            std::lock_guard<std::mutex> lk(s->lock);
            if (!s->initialized) return AUDCLNT_E_NOT_INITIALIZED;
            if (!s->valid()) return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        if (riid == IID_IAudioCaptureClient) {
            if (!s->capture) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
            *service = static_cast<IAudioCaptureClient*>(new CaptureClient(s));
        } else if (riid == IID_IAudioRenderClient) {
            if (s->capture) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
            *service = static_cast<IAudioRenderClient*>(new RenderClient(s));
        } else if (riid == IID_IAudioClock) {
            *service = static_cast<IAudioClock*>(new Clock(s));
        } else if (riid == IID_IAudioSessionControl) {
            *service = static_cast<IAudioSessionControl*>(new SessionControl(s));
        } else {
            return E_NOINTERFACE;
        }
        return S_OK;
    }
};

// A peak meter; no part of it is done in hardware.
class PeakMeter : public ComObject<IAudioMeterInformation> {
public:
    HRESULT QueryHardwareSupport(DWORD* mask) override {
        if (!mask) return E_POINTER;
        *mask = 0;
        return S_OK;
    }
};

}  // namespace coreaudio
