// The Core Audio interfaces on PulseAudio (libpulse with its threaded main loop).
//
// Endpoints: the default source is the microphone, unless it is a monitor (PulseAudio makes the
// sink monitor the default source when there is no real one: a monitor is never a microphone,
// so there is then no default capture device). A render endpoint is a sink; its loopback is the
// sink's monitor source. Ids are "source:NAME" and "sink:NAME". The mix format is reported as
// extensible float32 at the device's own rate and channel count; float32, 32-, 24- and 16-bit
// integer streams at that rate and count are accepted (the server converts).
//
// Streams are made with PA_STREAM_DONT_MOVE: a stream stays on its device, and when the device
// goes the server kills the stream, which becomes OnSessionDisconnected(DeviceRemoval). A change
// of the server's default sink or source becomes OnDefaultDeviceChanged for all three roles.
// Every notification is delivered on the backend's own thread, never on the main loop's.
//
// The connection lives while anything uses it and outlives its server: when the server goes
// (stopped, restarted, crashed) every stream is lost as its device goes, the devices are removed
// and the defaults become none; the connection then tries again every reconnect_interval, and
// once the server answers, its devices are added and the new defaults notified, as after a
// change of default device. Registered notification clients stay registered throughout.
//
// Locks: the main loop's lock is taken before a stream's own lock, never after it; callbacks
// run on the main loop thread with its lock held.
//
// The connection is in pulse_connection.cpp, the streams in pulse_streams.cpp; this file has the
// devices, their meters and the enumerator.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "platform/coreaudio/backend.h"
#include "platform/coreaudio/pulse_internal.h"

namespace coreaudio::pulse {

namespace {

// The endpoint's peak level from a peak-detecting record stream of its own: the server reduces the
// endpoint's signal to one reading (its highest sample) each reading period, and sends each reading
// as it comes, which holds the device to a latency of one period. GetPeakValue answers the highest
// reading since the previous call, or the last one when none came in between. Every channel
// reports that same peak.
//
// The server wakes as often as the shortest latency on a device asks. A meter is looked at four
// times a second, so a reading every quarter of a second is as current as it can show, at four
// wake-ups a second; a reading every 40 ms held the device to 40 ms, 25 wake-ups a second, and the
// meter showed no more of them.
class PulseMeter : public PeakMeter {
public:
    static constexpr std::uint32_t readings_per_second = 4;

    PulseMeter(std::shared_ptr<Connection> conn, unsigned channels) : conn_(std::move(conn)), channels_(channels) {}
    ~PulseMeter() override {
        if (!s_) return;
        Lock ml(*conn_);
        pa_stream_set_state_callback(s_, nullptr, nullptr);
        pa_stream_set_read_callback(s_, nullptr, nullptr);
        pa_stream_disconnect(s_);
        pa_stream_unref(s_);
    }
    // Under the main loop lock.
    bool connect(const std::string& source) {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, readings_per_second, 1};
        s_ = pa_stream_new(conn_->context(), "Dorvex peak", &spec, nullptr);
        if (!s_) return false;
        pa_stream_set_state_callback(s_, &PulseMeter::state_changed, this);
        pa_stream_set_read_callback(s_, &PulseMeter::readable, this);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = sizeof(float);  // one reading
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY |
                                                    PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(s_, source.c_str(), &attr, flags) < 0) return false;
        for (;;) {
            auto st = pa_stream_get_state(s_);
            if (st == PA_STREAM_READY) return true;
            if (!PA_STREAM_IS_GOOD(st)) return false;
            pa_threaded_mainloop_wait(conn_->loop());
        }
    }
    HRESULT GetPeakValue(float* peak) override {
        if (!peak) return E_POINTER;
        std::lock_guard<std::mutex> lk(lock_);
        if (lost_ || !conn_->alive()) return AUDCLNT_E_DEVICE_INVALIDATED;
        *peak = fresh_ ? highest_ : last_;
        fresh_ = false;
        highest_ = 0.0f;
        return S_OK;
    }
    HRESULT GetMeteringChannelCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = channels_;
        return S_OK;
    }
    HRESULT GetChannelsPeakValues(UINT32 count, float* values) override {
        if (!values) return E_POINTER;
        if (count != channels_) return E_INVALIDARG;
        float peak = 0.0f;
        HRESULT hr = GetPeakValue(&peak);
        if (FAILED(hr)) return hr;
        std::fill(values, values + count, peak);
        return S_OK;
    }

private:
    static void state_changed(pa_stream* ps, void* ud) {
        auto* self = static_cast<PulseMeter*>(ud);
        auto st = pa_stream_get_state(ps);
        if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) {
            std::lock_guard<std::mutex> lk(self->lock_);
            self->lost_ = true;
        }
        pa_threaded_mainloop_signal(self->conn_->loop(), 0);
    }
    static void readable(pa_stream* ps, size_t, void* ud) {
        auto* self = static_cast<PulseMeter*>(ud);
        drain_readable(ps, [self](const void* data, size_t n) {
            if (!data) return;
            std::lock_guard<std::mutex> lk(self->lock_);
            const auto* v = static_cast<const float*>(data);
            for (size_t i = 0; i < n / sizeof(float); ++i) {
                float x = std::clamp(std::fabs(v[i]), 0.0f, 1.0f);
                self->last_ = x;
                self->highest_ = std::max(self->highest_, x);
                self->fresh_ = true;
            }
        });
    }

    std::shared_ptr<Connection> conn_;
    unsigned channels_;
    pa_stream* s_ = nullptr;
    std::mutex lock_;
    bool lost_ = false, fresh_ = false;
    float last_ = 0.0f, highest_ = 0.0f;
};

class PulseDevice : public Endpoint {
public:
    PulseDevice(std::shared_ptr<Connection> conn, EDataFlow flow, std::string name)
        : conn_(std::move(conn)), flow_(flow), name_(std::move(name)),
          id_(endpoint_id(flow, name_)) {}
    HRESULT Activate(REFIID iid, DWORD, PROPVARIANT*, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid == IID_IAudioClient) {
            *object = new_audio_client(conn_, flow_, name_, id_);
            return S_OK;
        }
        if (iid != IID_IAudioMeterInformation) return E_NOINTERFACE;
        PulseMeter* meter = nullptr;
        bool connected = false;
        {
            Lock ml(*conn_);
            if (!conn_->alive()) return AUDCLNT_E_SERVICE_NOT_RUNNING;
            DeviceInfo info = flow_ == eCapture ? conn_->source(name_) : conn_->sink(name_);
            if (!info.found) return AUDCLNT_E_DEVICE_INVALIDATED;
            meter = new PulseMeter(conn_, info.channels);
            connected = meter->connect(flow_ == eCapture ? info.name : info.monitor_source);
        }
        if (!connected) {
            meter->Release();
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        *object = static_cast<IAudioMeterInformation*>(meter);
        return S_OK;
    }
    HRESULT GetId(LPWSTR* id) override {
        if (!id) return E_POINTER;
        *id = task_copy(id_);
        return *id ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT GetState(DWORD* state) override {
        if (!state) return E_POINTER;
        Lock ml(*conn_);
        bool present = conn_->alive() && (flow_ == eCapture ? conn_->source(name_) : conn_->sink(name_)).found;
        *state = present ? DEVICE_STATE_ACTIVE : DEVICE_STATE_NOTPRESENT;
        return S_OK;
    }

private:
    std::shared_ptr<Connection> conn_;
    EDataFlow flow_;
    std::string name_;
    std::wstring id_;
};

class PulseEnumerator : public ComObject<IMMDeviceEnumerator> {
public:
    explicit PulseEnumerator(std::shared_ptr<Connection> conn) : conn_(std::move(conn)) {}
    ~PulseEnumerator() override { conn_->clients().remove_all(this); }

    HRESULT EnumAudioEndpoints(EDataFlow flow, DWORD mask, IMMDeviceCollection** devices) override {
        if (!devices) return E_POINTER;
        *devices = nullptr;
        if (!(mask & DEVICE_STATE_ACTIVE)) {
            *devices = new DeviceCollection({});
            return S_OK;
        }
        Listing list{conn_.get(), {}};
        {
            Lock ml(*conn_);
            if (!conn_->alive()) return AUDCLNT_E_SERVICE_NOT_RUNNING;
            if (flow == eCapture || flow == eAll)
                conn_->wait(pa_context_get_source_info_list(conn_->context(), &list_source, &list));
            if (flow == eRender || flow == eAll)
                conn_->wait(pa_context_get_sink_info_list(conn_->context(), &list_sink, &list));
        }
        std::vector<ComPtr<IMMDevice>> items;
        for (auto& [f, n] : list.names) items.emplace_back(new PulseDevice(conn_, f, n), false);
        *devices = new DeviceCollection(std::move(items));
        return S_OK;
    }
    HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** endpoint) override {
        if (!endpoint) return E_POINTER;
        *endpoint = nullptr;
        if ((flow != eRender && flow != eCapture) || role < eConsole || role > eCommunications) return E_INVALIDARG;
        std::string name;
        {
            Lock ml(*conn_);
            if (!conn_->alive()) return AUDCLNT_E_SERVICE_NOT_RUNNING;
            auto d = conn_->defaults();
            name = flow == eRender ? d.first : d.second;
            if (name.empty()) return E_NOTFOUND;
            DeviceInfo info = flow == eRender ? conn_->sink(name) : conn_->source(name);
            if (!info.found || info.monitor) return E_NOTFOUND;
        }
        *endpoint = new PulseDevice(conn_, flow, name);
        return S_OK;
    }
    HRESULT GetDevice(LPCWSTR id, IMMDevice** device) override {
        if (!id || !device) return E_POINTER;
        *device = nullptr;
        EDataFlow flow;
        std::string name;
        if (!parse_endpoint_id(id, &flow, &name)) return E_NOTFOUND;
        *device = new PulseDevice(conn_, flow, name);
        return S_OK;
    }
    HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient* client) override {
        if (!client) return E_POINTER;
        conn_->clients().add(this, client);
        return S_OK;
    }
    HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override {
        if (!client) return E_POINTER;
        return conn_->clients().remove(this, client) ? S_OK : E_INVALIDARG;
    }

private:
    struct Listing {
        Connection* conn;
        std::vector<std::pair<EDataFlow, std::string>> names;
    };
    static void list_source(pa_context*, const pa_source_info* i, int eol, void* ud);
    static void list_sink(pa_context*, const pa_sink_info* i, int eol, void* ud);
    std::shared_ptr<Connection> conn_;
};

void PulseEnumerator::list_source(pa_context*, const pa_source_info* i, int eol, void* ud) {
    auto* list = static_cast<Listing*>(ud);
    if (i && eol == 0 && i->monitor_of_sink == PA_INVALID_INDEX) list->names.emplace_back(eCapture, i->name);
    pa_threaded_mainloop_signal(list->conn->loop(), 0);
}

void PulseEnumerator::list_sink(pa_context*, const pa_sink_info* i, int eol, void* ud) {
    auto* list = static_cast<Listing*>(ud);
    if (i && eol == 0) list->names.emplace_back(eRender, i->name);
    pa_threaded_mainloop_signal(list->conn->loop(), 0);
}

}  // namespace

HRESULT create_enumerator(IMMDeviceEnumerator** enumerator) {
    if (!enumerator) return E_POINTER;
    *enumerator = nullptr;
    HRESULT hr = S_OK;
    auto conn = Connection::get(&hr);
    if (!conn) return hr;
    *enumerator = new PulseEnumerator(std::move(conn));
    return S_OK;
}

}  // namespace coreaudio::pulse
