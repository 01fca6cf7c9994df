#include "app/device_meter.h"

#include "common/kv_error.h"
#include "common/logging.h"

using coreaudio::ComPtr;

// ---- device_meter ----

device_meter::device_meter(bool speaker) {
    ComPtr<IMMDeviceEnumerator> enumerator;
    ComPtr<IMMDevice> endpoint;
    HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER,
                                  __uuidof(IMMDeviceEnumerator), enumerator.put_void());
    if (SUCCEEDED(hr)) hr = enumerator->GetDefaultAudioEndpoint(speaker ? eRender : eCapture, eConsole, endpoint.put());
    if (FAILED(hr)) {
        write_log(L"Unable to initialize audio meter.");
        return;
    }
    if (FAILED(endpoint->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, audio_client_.put_void()))) return;
    WAVEFORMATEX* mix = nullptr;
    if (FAILED(audio_client_->GetMixFormat(&mix))) return;
    hr = audio_client_->Initialize(AUDCLNT_SHAREMODE_SHARED, speaker ? AUDCLNT_STREAMFLAGS_LOOPBACK : 0, 0, 0, mix,
                                   nullptr);
    CoTaskMemFree(mix);
    if (FAILED(hr)) return;
    if (FAILED(endpoint->Activate(__uuidof(IAudioMeterInformation), CLSCTX_ALL, nullptr, meter_info_.put_void())))
        meter_info_.reset();
}

float device_meter::peak() {
    if (!meter_info_) return -1.0f;
    float value = 0.0f;
    // A meter whose device went reads as silence until a change of default device rebuilds it.
    if (FAILED(meter_info_->GetPeakValue(&value))) return 0.0f;
    return value;
}

// ---- device_event ----

device_event::device_event(std::function<void()> on_render_changed, std::function<void()> on_capture_changed)
    : on_render_changed_(std::move(on_render_changed)), on_capture_changed_(std::move(on_capture_changed)) {}

std::shared_ptr<device_event> device_event::make(std::function<void()> on_render_changed,
                                                 std::function<void()> on_capture_changed) {
    auto* events = new device_event(std::move(on_render_changed), std::move(on_capture_changed));
    std::shared_ptr<device_event> owner(events, [](device_event* e) {
        e->unregister();
        e->Release();
    });
    HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER,
                                  __uuidof(IMMDeviceEnumerator), events->enumerator_.put_void());
    if (SUCCEEDED(hr)) hr = events->enumerator_->RegisterEndpointNotificationCallback(events);
    if (FAILED(hr)) {
        events->enumerator_.reset();
        write_log(L"Unable to initialize system device events.");
    }
    return owner;
}

void device_event::unregister() {
    if (enumerator_) enumerator_->UnregisterEndpointNotificationCallback(this);
    enumerator_.reset();
}

HRESULT device_event::OnDefaultDeviceChanged(EDataFlow flow, ERole, LPCWSTR) {
    try {
        if (flow == eRender && on_render_changed_) on_render_changed_();
        if (flow == eCapture && on_capture_changed_) on_capture_changed_();
    } catch (...) {
        // Nothing leaves a notification of the system's.
        log_current_exception_at(L"device_event::OnDefaultDeviceChanged");
    }
    return S_OK;
}

std::shared_ptr<LevelMeter> make_device_meter(bool speaker) { return std::make_shared<device_meter>(speaker); }

std::shared_ptr<device_event> watch_default_devices(std::function<void()> on_render_changed,
                                                    std::function<void()> on_capture_changed) {
    return device_event::make(std::move(on_render_changed), std::move(on_capture_changed));
}
