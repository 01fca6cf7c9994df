/*
 * Implements the shared Core Audio pieces. Notification clients are owner/client pairs under one
 * mutex; events are snapshotted, handed to the backend's post function and checked again at
 * delivery. StreamState keeps the capture packet queue and the pending render buffer, which the
 * capture client and the render checks change under the stream's own lock. Session controls keep
 * listeners with references of their own. Most stream calls consult the backend's injected() hook
 * before taking the lock, then check valid() or initialized where the call needs them.
 */
#include "platform/coreaudio/com_common.h"

#include <algorithm>
#include <cstring>

namespace coreaudio {

// Copies size()+1 wide characters so the terminator comes along; an empty string gives a
// one-character buffer. A failed allocation returns null and copies nothing.
WCHAR* task_copy(const std::wstring& text) {
    auto* p = static_cast<WCHAR*>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
    if (p) std::memcpy(p, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    return p;
}

// ---------------------------------------------------------------------------------------------
// Notification clients

void NotificationClients::add(const void* owner, IMMNotificationClient* client) {
    // The reference is taken before the entry is stored, so each entry in clients_ carries one
    // reference.
    client->AddRef();
    std::lock_guard<std::mutex> lk(lock_);
    clients_.emplace_back(owner, client);
}

bool NotificationClients::remove(const void* owner, IMMNotificationClient* client) {
    IMMNotificationClient* found = nullptr;
    {
        std::lock_guard<std::mutex> lk(lock_);
        auto it = std::find_if(clients_.begin(), clients_.end(),
                               [&](auto& e) { return e.first == owner && e.second == client; });
        if (it == clients_.end()) return false;
        found = it->second;
        clients_.erase(it);
    }
    // Released outside the lock, so a client whose final Release reenters this object does not
    // meet a held mutex.
    found->Release();
    return true;
}

// Matching entries are collected under the lock and released only after it is dropped.
void NotificationClients::remove_all(const void* owner) {
    std::vector<IMMNotificationClient*> mine;
    {
        std::lock_guard<std::mutex> lk(lock_);
        for (auto it = clients_.begin(); it != clients_.end();) {
            if (it->first == owner) {
                mine.push_back(it->second);
                it = clients_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto* c : mine) c->Release();
}

void NotificationClients::release_all() {
    std::vector<std::pair<const void*, IMMNotificationClient*>> left;
    {
        std::lock_guard<std::mutex> lk(lock_);
        // The swap empties clients_ in one step; releases follow outside the lock.
        left.swap(clients_);
    }
    for (auto& e : left) e.second->Release();
}

std::size_t NotificationClients::size() const {
    std::lock_guard<std::mutex> lk(lock_);
    return clients_.size();
}

void NotificationClients::device_added(const std::wstring& id) {
    post_to_clients([id](IMMNotificationClient* c) { c->OnDeviceAdded(id.c_str()); });
}

void NotificationClients::device_removed(const std::wstring& id) {
    // Two separate posts keep the state change ahead of the removal; each post snapshots the
    // clients registered at that moment.
    post_to_clients([id](IMMNotificationClient* c) {
        c->OnDeviceStateChanged(id.c_str(), DEVICE_STATE_NOTPRESENT);
    });
    post_to_clients([id](IMMNotificationClient* c) { c->OnDeviceRemoved(id.c_str()); });
}

void NotificationClients::default_changed(EDataFlow flow, ERole role, const std::wstring& id) {
    post_to_clients([flow, role, id](IMMNotificationClient* c) {
        // An empty id reaches the client as a null pointer: the flow has no default.
        c->OnDefaultDeviceChanged(flow, role, id.empty() ? nullptr : id.c_str());
    });
}

void NotificationClients::post_to_clients(Call call) {
    Targets targets;
    {
        std::lock_guard<std::mutex> lk(lock_);
        // Each target holds its own reference, so a client unregistered before delivery is still
        // alive when deliver checks it.
        for (auto& e : clients_) targets.emplace_back(e.second, true);
    }
    if (targets.empty()) return;
    // The posted job runs later on the notification thread and reads clients_ as it is then.
    post_([this, targets = std::move(targets), call = std::move(call)] { deliver(targets, call); });
}

void NotificationClients::deliver(const Targets& targets, const Call& call) const {
    for (auto& t : targets) {
        {
            std::lock_guard<std::mutex> lk(lock_);
            // A target unregistered since posting is skipped. The lock is dropped before the call,
            // so a callback may register or unregister clients.
            if (std::none_of(clients_.begin(), clients_.end(), [&](auto& e) { return e.second == t.get(); }))
                continue;
        }
        call(t.get());
    }
}

void post_session_disconnected(const NotificationClients::Post& post, std::vector<std::weak_ptr<StreamState>> streams,
                               AudioSessionDisconnectReason reason) {
    if (streams.empty()) return;
    post([streams = std::move(streams), reason] {
        std::vector<ComPtr<IAudioSessionEvents>> listeners;
        for (auto& weak : streams) {
            // Streams destroyed before delivery fail the weak lock and are skipped.
            if (auto s = weak.lock()) {
                // listener_refs adds a reference under the stream lock. The callbacks then run
                // with no stream lock held, and a listener that unregisters meanwhile stays alive
                // through its call.
                auto refs = s->listener_refs();
                listeners.insert(listeners.end(), refs.begin(), refs.end());
            }
        }
        for (auto& l : listeners) l->OnSessionDisconnected(reason);
    });
}

// ---------------------------------------------------------------------------------------------
// Device collection

HRESULT DeviceCollection::GetCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = static_cast<UINT>(items_.size());
    return S_OK;
}

HRESULT DeviceCollection::Item(UINT index, IMMDevice** device) {
    if (!device) return E_POINTER;
    *device = nullptr;
    // An index at or past the count fails. The caller receives its own reference, and the
    // collection keeps its reference as well.
    if (index >= items_.size()) return E_INVALIDARG;
    *device = items_[index].get();
    (*device)->AddRef();
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Stream state

StreamState::~StreamState() {
    // Drops the references taken at registration for listeners never unregistered.
    for (auto* l : listeners) l->Release();
}

std::vector<ComPtr<IAudioSessionEvents>> StreamState::listener_refs() {
    std::vector<ComPtr<IAudioSessionEvents>> refs;
    std::lock_guard<std::mutex> lk(lock);
    for (auto* l : listeners) refs.emplace_back(l, true);
    return refs;
}

void StreamState::set_format(const WAVEFORMATEX* f, wavefmt::SampleType sample_type) {
    // Copies 18 + cbSize bytes, so an extensible format keeps its tail; channels, rate and block
    // are then read from the header.
    format.assign(reinterpret_cast<const BYTE*>(f), reinterpret_cast<const BYTE*>(f) + wavefmt::total_size(f));
    type = sample_type;
    channels = f->nChannels;
    rate = f->nSamplesPerSec;
    block = f->nBlockAlign;
}

HRESULT StreamState::begin_render(UINT32 frames, UINT32 padding, BYTE** data) {
    if (render_pending) return AUDCLNT_E_OUT_OF_ORDER;
    // Free space is buffer_frames minus padding: with 960 buffer frames and 480 padding, asking
    // for 481 fails.
    if (frames > buffer_frames - padding) return AUDCLNT_E_BUFFER_TOO_LARGE;
    // The buffer is zeroed and holds at least one block, even for 0 frames; 480 frames at block 8
    // gives 3840 bytes.
    render_buffer.assign(std::size_t(std::max<UINT32>(frames, 1)) * block, 0);
    requested = frames;
    render_pending = true;
    *data = render_buffer.data();
    return S_OK;
}

HRESULT StreamState::end_render(UINT32 frames) {
    if (!render_pending) return AUDCLNT_E_OUT_OF_ORDER;
    // Releasing fewer frames than requested is accepted; more fails and leaves the buffer pending.
    if (frames > requested) return AUDCLNT_E_INVALID_SIZE;
    render_pending = false;
    return S_OK;
}

HRESULT StreamState::reset_queue() {
    if (!initialized) return AUDCLNT_E_NOT_INITIALIZED;
    if (started) return AUDCLNT_E_NOT_STOPPED;
    // A capture packet still held through GetBuffer, or an open render buffer, blocks the reset.
    if (got == Got::packet || render_pending) return AUDCLNT_E_BUFFER_OPERATION_PENDING;
    queue.clear();
    queued_frames = 0;
    return S_OK;
}

UINT32 buffer_frames_for(REFERENCE_TIME duration, unsigned rate, UINT32 period_frames) {
    constexpr std::uint64_t units_per_second = 10'000'000;
    // Negative durations count as 0, and the division rounds up. For example, 200000 units (20 ms)
    // at 48000 Hz gives 960 frames. A 10 ms request gives 480, which a 480-frame period raises to
    // 960.
    auto wanted = static_cast<UINT32>(
        (static_cast<std::uint64_t>(std::max<REFERENCE_TIME>(duration, 0)) * rate + units_per_second - 1) /
        units_per_second);
    return std::max(wanted, 2 * period_frames);
}

// ---------------------------------------------------------------------------------------------
// Capture client

HRESULT CaptureClient::GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* device_position, UINT64* qpc) {
    // device_position and qpc are optional; the other three are required and are cleared before
    // any later failure.
    if (!data || !frames || !flags) return E_POINTER;
    *data = nullptr;
    *frames = 0;
    *flags = 0;
    if (auto hr = s_->injected("IAudioCaptureClient::GetBuffer")) return *hr;
    std::lock_guard<std::mutex> lk(s_->lock);
    if (!s_->valid()) return AUDCLNT_E_DEVICE_INVALIDATED;
    // A packet already handed out must be released before the next GetBuffer.
    if (s_->got == StreamState::Got::packet) return AUDCLNT_E_OUT_OF_ORDER;
    s_->refill();
    // An empty or withheld queue sets got to empty, so ReleaseBuffer then accepts only 0 frames.
    if (s_->queue.empty() || s_->withheld()) {
        s_->got = StreamState::Got::empty;
        if (device_position) *device_position = 0;
        if (qpc) *qpc = 0;
        return AUDCLNT_S_BUFFER_EMPTY;
    }
    // The packet stays at the front of the queue; data points into its storage until ReleaseBuffer
    // pops it.
    Packet& p = s_->queue.front();
    *data = p.data.data();
    *frames = p.frames;
    *flags = p.flags;
    if (device_position) *device_position = p.position;
    if (qpc) *qpc = p.qpc;
    s_->got = StreamState::Got::packet;
    return S_OK;
}

HRESULT CaptureClient::ReleaseBuffer(UINT32 frames_read) {
    if (auto hr = s_->injected("IAudioCaptureClient::ReleaseBuffer")) return *hr;
    std::lock_guard<std::mutex> lk(s_->lock);
    switch (s_->got) {
        case StreamState::Got::none: return AUDCLNT_E_OUT_OF_ORDER;
        case StreamState::Got::empty:
            if (frames_read != 0) return AUDCLNT_E_INVALID_SIZE;
            s_->got = StreamState::Got::none;
            return S_OK;
        case StreamState::Got::packet: break;
    }
    if (s_->queue.empty()) {
        s_->got = StreamState::Got::none;
        return AUDCLNT_E_DEVICE_INVALIDATED;  // flushed by Reset or lost with the device
    }
    Packet& p = s_->queue.front();
    // Only 0 or the whole packet is accepted. With 0, the packet stays at the front and the next
    // GetBuffer returns it again.
    if (frames_read != 0 && frames_read != p.frames) return AUDCLNT_E_INVALID_SIZE;
    s_->got = StreamState::Got::none;
    if (frames_read == 0) return S_OK;
    // delivered runs before the pop, since p refers to the front element.
    s_->delivered(p);
    s_->queued_frames -= p.frames;
    s_->queue.pop_front();
    return S_OK;
}

HRESULT CaptureClient::GetNextPacketSize(UINT32* frames) {
    if (!frames) return E_POINTER;
    *frames = 0;
    if (auto hr = s_->injected("IAudioCaptureClient::GetNextPacketSize")) return *hr;
    std::lock_guard<std::mutex> lk(s_->lock);
    if (!s_->valid()) return AUDCLNT_E_DEVICE_INVALIDATED;
    s_->refill();
    *frames = s_->queue.empty() || s_->withheld() ? 0 : s_->queue.front().frames;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Session control

HRESULT SessionControlBase::GetState(AudioSessionState* state) {
    if (!state) return E_POINTER;
    if (auto hr = s_->injected("IAudioSessionControl::GetState")) return *hr;
    std::lock_guard<std::mutex> lk(s_->lock);
    *state = !s_->valid() ? AudioSessionStateExpired : (s_->started ? AudioSessionStateActive : AudioSessionStateInactive);
    return S_OK;
}

HRESULT SessionControlBase::GetGroupingParam(GUID* param) {
    if (!param) return E_POINTER;
    *param = GUID{};
    return S_OK;
}

HRESULT SessionControlBase::RegisterAudioSessionNotification(IAudioSessionEvents* events) {
    if (!events) return E_POINTER;
    if (auto hr = s_->injected("IAudioSessionControl::RegisterAudioSessionNotification")) return *hr;
    std::lock_guard<std::mutex> lk(s_->lock);
    // No duplicate check: registering twice stores two entries with two references, and each
    // unregister removes one of them.
    events->AddRef();
    s_->listeners.push_back(events);
    return S_OK;
}

HRESULT SessionControlBase::UnregisterAudioSessionNotification(IAudioSessionEvents* events) {
    if (!events) return E_POINTER;
    if (auto hr = s_->injected("IAudioSessionControl::UnregisterAudioSessionNotification")) return *hr;
    IAudioSessionEvents* found = nullptr;
    {
        std::lock_guard<std::mutex> lk(s_->lock);
        auto it = std::find(s_->listeners.begin(), s_->listeners.end(), events);
        if (it != s_->listeners.end()) {
            found = *it;
            s_->listeners.erase(it);
        }
    }
    // An unknown listener still gets S_OK; the release happens after the lock is dropped.
    if (found) found->Release();
    return S_OK;
}

}  // namespace coreaudio
