// Audio endpoints, their enumerator and the endpoint notifications, in the shape of the Windows
// multimedia device API. The enumerator comes from CoCreateInstance(__uuidof(MMDeviceEnumerator),
// ..., __uuidof(IMMDeviceEnumerator), ...) on the backend that platform/coreaudio/backend.h selects.
#pragma once

#include "platform/win32/com.h"
#include "platform/win32/win_types.h"

enum EDataFlow { eRender = 0, eCapture = 1, eAll = 2, EDataFlow_enum_count = 3 };
enum ERole { eConsole = 0, eMultimedia = 1, eCommunications = 2, ERole_enum_count = 3 };

inline constexpr DWORD DEVICE_STATE_ACTIVE = 0x1;
inline constexpr DWORD DEVICE_STATE_DISABLED = 0x2;
inline constexpr DWORD DEVICE_STATE_NOTPRESENT = 0x4;
inline constexpr DWORD DEVICE_STATE_UNPLUGGED = 0x8;
inline constexpr DWORD DEVICE_STATEMASK_ALL = 0xF;

// HRESULT_FROM_WIN32(ERROR_NOT_FOUND): no such device, or no default device of that flow.
inline constexpr HRESULT E_NOTFOUND = static_cast<HRESULT>(0x80070490u);

struct PROPERTYKEY {
    GUID fmtid;
    DWORD pid;
};
struct PROPVARIANT;
struct IPropertyStore;

struct IMMNotificationClient : IUnknown {
    virtual HRESULT OnDeviceStateChanged(LPCWSTR device_id, DWORD new_state) = 0;
    virtual HRESULT OnDeviceAdded(LPCWSTR device_id) = 0;
    virtual HRESULT OnDeviceRemoved(LPCWSTR device_id) = 0;
    virtual HRESULT OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR default_device_id) = 0;
    virtual HRESULT OnPropertyValueChanged(LPCWSTR device_id, const PROPERTYKEY key) = 0;
};

struct IMMDevice : IUnknown {
    // IAudioClient, IAudioMeterInformation; E_NOINTERFACE for others. The result has one reference.
    virtual HRESULT Activate(REFIID iid, DWORD cls_context, PROPVARIANT* activation_params, void** object) = 0;
    virtual HRESULT OpenPropertyStore(DWORD access, IPropertyStore** store) = 0;  // E_NOTIMPL
    // A CoTaskMemAlloc'ed copy of the endpoint's id.
    virtual HRESULT GetId(LPWSTR* id) = 0;
    virtual HRESULT GetState(DWORD* state) = 0;
};

struct IMMDeviceCollection : IUnknown {
    virtual HRESULT GetCount(UINT* count) = 0;
    virtual HRESULT Item(UINT index, IMMDevice** device) = 0;
};

struct IMMDeviceEnumerator : IUnknown {
    virtual HRESULT EnumAudioEndpoints(EDataFlow flow, DWORD state_mask, IMMDeviceCollection** devices) = 0;
    // E_NOTFOUND when the flow has no default device for the role.
    virtual HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** endpoint) = 0;
    virtual HRESULT GetDevice(LPCWSTR id, IMMDevice** device) = 0;
    // Callbacks come on a thread of the backend's own, never on the caller's, one at a time.
    // The enumerator holds a reference to the client until it is unregistered.
    virtual HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient* client) = 0;
    virtual HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient* client) = 0;
};

class MMDeviceEnumerator;

inline constexpr CLSID CLSID_MMDeviceEnumerator = {
    0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
inline constexpr IID IID_IMMDeviceEnumerator = {
    0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
inline constexpr IID IID_IMMDevice = {
    0xD666063F, 0x1587, 0x4E43, {0x81, 0xF1, 0xB9, 0x48, 0xE8, 0x07, 0x36, 0x3F}};
inline constexpr IID IID_IMMDeviceCollection = {
    0x0BD7A1BE, 0x7A1A, 0x44DB, {0x83, 0x97, 0xCC, 0x53, 0x92, 0x38, 0x7B, 0x5E}};
inline constexpr IID IID_IMMNotificationClient = {
    0x7991EEC9, 0x7E89, 0x4D85, {0x83, 0x90, 0x6C, 0x70, 0x3C, 0xEC, 0x60, 0xC0}};

DORVEX_DECLARE_UUID(MMDeviceEnumerator, CLSID_MMDeviceEnumerator);
DORVEX_DECLARE_UUID(IMMDeviceEnumerator, IID_IMMDeviceEnumerator);
DORVEX_DECLARE_UUID(IMMDevice, IID_IMMDevice);
DORVEX_DECLARE_UUID(IMMDeviceCollection, IID_IMMDeviceCollection);
DORVEX_DECLARE_UUID(IMMNotificationClient, IID_IMMNotificationClient);
