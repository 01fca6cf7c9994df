// The simulated devices as Core Audio sees them: the endpoints, their meters and the enumerator.
// See platform/coreaudio/sim.h.
#include <algorithm>

#include "platform/coreaudio/sim_internal.h"
#include "platform/coreaudio/sim_signal.h"

namespace coreaudio::sim {

// Presents the World's devices through the Core Audio interfaces: the enumerator reads the Core's
// device map and defaults under the Core's lock and wraps each hit in a new endpoint object, an
// endpoint activates either an audio client or a peak meter on the same shared Device, and the
// meter renders the device's signal itself to find peaks. Every object holds the Core and its
// Device by shared pointer and reads presence from the device's atomic flag, so objects made
// before a removal keep answering. Most methods check pointers, then the Core's injected failures
// under their own "Interface::Method" name, before doing any work.
class SimMeter : public PeakMeter {
public:
    SimMeter(std::shared_ptr<World::Core> world, std::shared_ptr<Device> device, std::wstring id)
        : world_(std::move(world)), device_(std::move(device)), id_(std::move(id)) {}
    // The overall peak is the largest channel peak; with zero channels the vector is empty and the
    // answer is 0.
    HRESULT GetPeakValue(float* peak) override {
        if (!peak) return E_POINTER;
        std::vector<float> peaks;
        HRESULT hr = measure(&peaks);
        if (FAILED(hr)) return hr;
        *peak = peaks.empty() ? 0.0f : *std::max_element(peaks.begin(), peaks.end());
        return S_OK;
    }
    // Read under the device lock because configure can change cfg from the World's thread.
    HRESULT GetMeteringChannelCount(UINT* count) override {
        if (!count) return E_POINTER;
        std::lock_guard<std::mutex> dl(device_->lock);
        *count = device_->cfg.channels;
        return S_OK;
    }
    HRESULT GetChannelsPeakValues(UINT32 count, float* values) override {
        if (!values) return E_POINTER;
        std::vector<float> peaks;
        HRESULT hr = measure(&peaks);
        if (FAILED(hr)) return hr;
        // The count must match the device's current channel count exactly; on a mismatch values is
        // left untouched.
        if (count != peaks.size()) return E_INVALIDARG;
        std::copy(peaks.begin(), peaks.end(), values);
        return S_OK;
    }

private:
    // Peaks over the last 10 ms of what the device plays or hears.
    HRESULT measure(std::vector<float>* peaks) {
        // Both peak queries fail under the GetPeakValue name, so one Failure with that name covers
        // GetChannelsPeakValues too.
        if (auto hr = world_->injected("IAudioMeterInformation::GetPeakValue", id_)) return *hr;
        if (!device_->present.load()) return AUDCLNT_E_DEVICE_INVALIDATED;
        std::lock_guard<std::mutex> dl(device_->lock);
        const DeviceConfig& c = device_->cfg;
        // Zeros first, so an inactive device or an empty window reports silence on every channel,
        // whatever its Idle mode.
        peaks->assign(c.channels, 0.0f);
        ticks now = sysclock::now();
        if (!device_->active_at(now)) return S_OK;
        // version_ starts at -1 and Device::version at 0, so the first call always builds a
        // generator; later ones rebuild only after cfg changed.
        if (version_ != device_->version) {
            generator_ = detail::make_generator(c.signal, c.rate);
            version_ = device_->version;
        }
        std::uint64_t end = device_->frames_at(now);
        // A 10 ms window: 480 frames at 48000 Hz; below 100 Hz the division gives 0 and the window
        // stays at 1 frame.
        UINT32 window = std::max(1u, c.rate / 100);
        // Early in the device's life the window shrinks: at frame 200 of a 48 kHz device it covers
        // frames 0 to 200.
        std::uint64_t start = end > window ? end - window : 0;
        std::vector<float> buf(std::size_t(end - start) * c.channels);
        if (buf.empty()) return S_OK;
        generator_->render(start, static_cast<UINT32>(end - start), c.channels, buf.data());
        // Samples are interleaved, so i % channels is the channel; magnitudes are clipped at 1.0.
        for (std::size_t i = 0; i < buf.size(); ++i)
            (*peaks)[i % c.channels] = std::max((*peaks)[i % c.channels], std::min(1.0f, std::fabs(buf[i])));
        return S_OK;
    }
    std::shared_ptr<World::Core> world_;
    std::shared_ptr<Device> device_;
    std::wstring id_;
    std::unique_ptr<detail::Generator> generator_;
    int version_ = -1;
};

// Returns the injected code from the enclosing method; it uses the member world_, so it only works
// inside these classes.
#define SIM_INJECT(name, device)                                              \
    do {                                                                      \
        if (auto injected_hr = world_->injected(name, device)) return *injected_hr; \
    } while (0)

class SimDevice : public Endpoint {
public:
    SimDevice(std::shared_ptr<World::Core> world, std::shared_ptr<Device> device, std::wstring id)
        : world_(std::move(world)), device_(std::move(device)), id_(std::move(id)) {}
    // The flags and activation parameters are ignored, and object is cleared first so every
    // failure path leaves it null.
    HRESULT Activate(REFIID iid, DWORD, PROPVARIANT*, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        SIM_INJECT("IMMDevice::Activate", id_);
        if (!device_->present.load()) return AUDCLNT_E_DEVICE_INVALIDATED;
        if (iid == IID_IAudioClient) {
            *object = new_audio_client(world_, device_, id_);
        } else if (iid == IID_IAudioMeterInformation) {
            *object = static_cast<IAudioMeterInformation*>(new SimMeter(world_, device_, id_));
        } else {
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    HRESULT GetId(LPWSTR* id) override {
        if (!id) return E_POINTER;
        *id = nullptr;
        SIM_INJECT("IMMDevice::GetId", id_);
        *id = task_copy(id_);
        return *id ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT GetState(DWORD* state) override {
        if (!state) return E_POINTER;
        SIM_INJECT("IMMDevice::GetState", id_);
        *state = device_->present.load() ? DEVICE_STATE_ACTIVE : DEVICE_STATE_NOTPRESENT;
        return S_OK;
    }

private:
    std::shared_ptr<World::Core> world_;
    std::shared_ptr<Device> device_;
    std::wstring id_;
};

class SimEnumerator : public ComObject<IMMDeviceEnumerator> {
public:
    explicit SimEnumerator(std::shared_ptr<World::Core> world) : world_(std::move(world)) {}
    ~SimEnumerator() override { world_->clients.remove_all(this); }
    // A device matches when its flow equals flow (eAll matches both) and its ACTIVE or NOTPRESENT
    // bit is in mask; results come in the map's id order.
    HRESULT EnumAudioEndpoints(EDataFlow flow, DWORD mask, IMMDeviceCollection** devices) override {
        if (!devices) return E_POINTER;
        *devices = nullptr;
        SIM_INJECT("IMMDeviceEnumerator::EnumAudioEndpoints", L"");
        std::vector<ComPtr<IMMDevice>> items;
        std::lock_guard<std::mutex> lk(world_->lock);
        for (auto& [id, d] : world_->devices) {
            DWORD state = d->present.load() ? DEVICE_STATE_ACTIVE : DEVICE_STATE_NOTPRESENT;
            if ((flow == eAll || d->cfg.flow == flow) && (state & mask))
                items.emplace_back(new SimDevice(world_, d, id), false);
        }
        *devices = new DeviceCollection(std::move(items));
        return S_OK;
    }
    HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** endpoint) override {
        if (!endpoint) return E_POINTER;
        *endpoint = nullptr;
        SIM_INJECT("IMMDeviceEnumerator::GetDefaultAudioEndpoint", L"");
        // Only render or capture and the three roles eConsole to eCommunications are accepted.
        if ((flow != eRender && flow != eCapture) || role < eConsole || role > eCommunications) return E_INVALIDARG;
        std::lock_guard<std::mutex> lk(world_->lock);
        auto it = world_->defaults.find({flow, role});
        // An unset or emptied default, or a default device no longer present, both give
        // E_NOTFOUND.
        if (it == world_->defaults.end() || it->second.empty()) return E_NOTFOUND;
        auto d = world_->devices.find(it->second);
        if (d == world_->devices.end() || !d->second->present.load()) return E_NOTFOUND;
        *endpoint = new SimDevice(world_, d->second, d->first);
        return S_OK;
    }
    HRESULT GetDevice(LPCWSTR id, IMMDevice** device) override {
        if (!id || !device) return E_POINTER;
        *device = nullptr;
        SIM_INJECT("IMMDeviceEnumerator::GetDevice", id);
        // Presence is not checked here, so a device still in the map is returned even when
        // removed; its GetState and Activate then report that.
        auto d = world_->find(id);
        if (!d) return E_NOTFOUND;
        *device = new SimDevice(world_, d, id);
        return S_OK;
    }
    HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient* client) override {
        if (!client) return E_POINTER;
        SIM_INJECT("IMMDeviceEnumerator::RegisterEndpointNotificationCallback", L"");
        world_->clients.add(this, client);
        return S_OK;
    }
    HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override {
        if (!client) return E_POINTER;
        SIM_INJECT("IMMDeviceEnumerator::UnregisterEndpointNotificationCallback", L"");
        // E_INVALIDARG when the Core's list has no such client registered through this enumerator.
        return world_->clients.remove(this, client) ? S_OK : E_INVALIDARG;
    }

private:
    std::shared_ptr<World::Core> world_;
};

#undef SIM_INJECT

IMMDeviceEnumerator* new_enumerator(std::shared_ptr<World::Core> world) { return new SimEnumerator(std::move(world)); }

}  // namespace coreaudio::sim
