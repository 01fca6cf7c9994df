// The Core Audio side of the level meters: the peak meter of a default endpoint and the
// notifications of a change of default device. The window reaches them through
// app/level_meters.h.
#pragma once

#include <functional>
#include <memory>

#include "app/level_meters.h"
#include "platform/coreaudio/audio_client.h"
#include "platform/coreaudio/com_object.h"
#include "platform/coreaudio/mmdevice.h"

// The peak meter of the default render endpoint (speaker: its loopback) or of the default capture
// endpoint. Without an endpoint, or when the endpoint refuses, the meter stays dark (peak -1):
// "Unable to initialize audio meter." is logged when there is no enumerator or no default device.
class device_meter : public LevelMeter {
public:
    explicit device_meter(bool speaker);
    float peak() override;

private:
    // Initialized and never started: it only keeps the endpoint's stream open while the meter lives.
    coreaudio::ComPtr<IAudioClient> audio_client_;
    coreaudio::ComPtr<IAudioMeterInformation> meter_info_;
};

// Hears the changes of default device and calls one function per flow (on the backend's thread).
// The functions are given at construction, before the object registers itself, so no
// notification finds one of them unset. "Unable to initialize system device events." is logged
// when it cannot register; it then never hears of a change.
class device_event : public coreaudio::ComObject<IMMNotificationClient> {
public:
    // The object, registered; dropping the last owner unregisters it. A notification that is being
    // delivered keeps the object (not its owner) alive until it returns.
    static std::shared_ptr<device_event> make(std::function<void()> on_render_changed,
                                              std::function<void()> on_capture_changed);

    HRESULT OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
    HRESULT OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT OnDeviceRemoved(LPCWSTR) override { return S_OK; }
    // A change for any role calls the flow's function: one change may come once per role.
    HRESULT OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR default_device_id) override;
    HRESULT OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

private:
    device_event(std::function<void()> on_render_changed, std::function<void()> on_capture_changed);
    ~device_event() override = default;
    void unregister();

    coreaudio::ComPtr<IMMDeviceEnumerator> enumerator_;
    const std::function<void()> on_render_changed_;
    const std::function<void()> on_capture_changed_;
};
