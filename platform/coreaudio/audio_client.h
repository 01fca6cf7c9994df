// Audio streams in the shape of the Windows audio client API: the client, its capture, render
// and clock services, the session control with its events, and the endpoint peak meter.
//
// What callers may rely on (both backends):
// - IAudioClient::Initialize takes the format only when IsFormatSupported answers S_OK for it.
//   IsFormatSupported answers S_OK, or S_FALSE with a closest match (CoTaskMemAlloc'ed), or
//   AUDCLNT_E_UNSUPPORTED_FORMAT. GetMixFormat gives a CoTaskMemAlloc'ed copy.
// - A render endpoint is captured with AUDCLNT_STREAMFLAGS_LOOPBACK.
// - IAudioCaptureClient::GetBuffer hands out one packet per call; with nothing waiting it answers
//   AUDCLNT_S_BUFFER_EMPTY (a success code) with 0 frames. ReleaseBuffer takes 0 (the packet comes
//   again) or the whole packet; anything else is AUDCLNT_E_INVALID_SIZE, and a release without a
//   GetBuffer is AUDCLNT_E_OUT_OF_ORDER. A packet flagged AUDCLNT_BUFFERFLAGS_SILENT must be read
//   as silence whatever its bytes hold. When the stream's buffer (the requested duration) is
//   full, new packets are lost and the next one kept carries AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY.
// - IAudioClock: frequency = the stream format's bytes per second, position in bytes at the
//   device's own pace from Start, and the system time of the reading in 100 ns units of
//   platform/win32/clock.h.
// - After the device is lost, the stream's calls answer AUDCLNT_E_DEVICE_INVALIDATED, except
//   Stop (S_OK) and the release of the objects; the session's events get OnSessionDisconnected.
#pragma once

#include "platform/coreaudio/audio_format.h"
#include "platform/win32/com.h"
#include "platform/win32/win_types.h"

enum AUDCLNT_SHAREMODE { AUDCLNT_SHAREMODE_SHARED = 0, AUDCLNT_SHAREMODE_EXCLUSIVE = 1 };

inline constexpr DWORD AUDCLNT_STREAMFLAGS_CROSSPROCESS = 0x00010000;
inline constexpr DWORD AUDCLNT_STREAMFLAGS_LOOPBACK = 0x00020000;
inline constexpr DWORD AUDCLNT_STREAMFLAGS_EVENTCALLBACK = 0x00040000;
inline constexpr DWORD AUDCLNT_STREAMFLAGS_NOPERSIST = 0x00080000;

inline constexpr DWORD AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY = 0x1;
inline constexpr DWORD AUDCLNT_BUFFERFLAGS_SILENT = 0x2;
inline constexpr DWORD AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR = 0x4;

constexpr HRESULT audclnt_error(unsigned n) { return static_cast<HRESULT>(0x88890000u | n); }
constexpr HRESULT audclnt_success(unsigned n) { return static_cast<HRESULT>(0x08890000u | n); }

inline constexpr HRESULT AUDCLNT_E_NOT_INITIALIZED = audclnt_error(0x001);
inline constexpr HRESULT AUDCLNT_E_ALREADY_INITIALIZED = audclnt_error(0x002);
inline constexpr HRESULT AUDCLNT_E_WRONG_ENDPOINT_TYPE = audclnt_error(0x003);
inline constexpr HRESULT AUDCLNT_E_DEVICE_INVALIDATED = audclnt_error(0x004);
inline constexpr HRESULT AUDCLNT_E_NOT_STOPPED = audclnt_error(0x005);
inline constexpr HRESULT AUDCLNT_E_BUFFER_TOO_LARGE = audclnt_error(0x006);
inline constexpr HRESULT AUDCLNT_E_OUT_OF_ORDER = audclnt_error(0x007);
inline constexpr HRESULT AUDCLNT_E_UNSUPPORTED_FORMAT = audclnt_error(0x008);
inline constexpr HRESULT AUDCLNT_E_INVALID_SIZE = audclnt_error(0x009);
inline constexpr HRESULT AUDCLNT_E_DEVICE_IN_USE = audclnt_error(0x00A);
inline constexpr HRESULT AUDCLNT_E_BUFFER_OPERATION_PENDING = audclnt_error(0x00B);
inline constexpr HRESULT AUDCLNT_E_THREAD_NOT_REGISTERED = audclnt_error(0x00C);
inline constexpr HRESULT AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED = audclnt_error(0x00E);
inline constexpr HRESULT AUDCLNT_E_ENDPOINT_CREATE_FAILED = audclnt_error(0x00F);
inline constexpr HRESULT AUDCLNT_E_SERVICE_NOT_RUNNING = audclnt_error(0x010);
inline constexpr HRESULT AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED = audclnt_error(0x011);
inline constexpr HRESULT AUDCLNT_E_EXCLUSIVE_MODE_ONLY = audclnt_error(0x012);
inline constexpr HRESULT AUDCLNT_E_BUFDURATION_PERIOD_NOT_EQUAL = audclnt_error(0x013);
inline constexpr HRESULT AUDCLNT_E_EVENTHANDLE_NOT_SET = audclnt_error(0x014);
inline constexpr HRESULT AUDCLNT_E_INCORRECT_BUFFER_SIZE = audclnt_error(0x015);
inline constexpr HRESULT AUDCLNT_E_BUFFER_SIZE_ERROR = audclnt_error(0x016);
inline constexpr HRESULT AUDCLNT_E_CPUUSAGE_EXCEEDED = audclnt_error(0x017);
inline constexpr HRESULT AUDCLNT_E_BUFFER_ERROR = audclnt_error(0x018);
inline constexpr HRESULT AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED = audclnt_error(0x019);
inline constexpr HRESULT AUDCLNT_E_INVALID_DEVICE_PERIOD = audclnt_error(0x020);
inline constexpr HRESULT AUDCLNT_S_BUFFER_EMPTY = audclnt_success(0x001);
inline constexpr HRESULT AUDCLNT_S_THREAD_ALREADY_REGISTERED = audclnt_success(0x002);
inline constexpr HRESULT AUDCLNT_S_POSITION_STALLED = audclnt_success(0x003);

enum AudioSessionState { AudioSessionStateInactive = 0, AudioSessionStateActive = 1, AudioSessionStateExpired = 2 };

enum AudioSessionDisconnectReason {
    DisconnectReasonDeviceRemoval = 0,
    DisconnectReasonServerShutdown = 1,
    DisconnectReasonFormatChanged = 2,
    DisconnectReasonSessionLogoff = 3,
    DisconnectReasonSessionDisconnected = 4,
    DisconnectReasonExclusiveModeOverride = 5
};

struct IAudioClient : IUnknown {
    virtual HRESULT Initialize(AUDCLNT_SHAREMODE share_mode, DWORD stream_flags, REFERENCE_TIME hns_buffer_duration,
                               REFERENCE_TIME hns_periodicity, const WAVEFORMATEX* format,
                               LPCGUID audio_session_guid) = 0;
    virtual HRESULT GetBufferSize(UINT32* buffer_frames) = 0;
    virtual HRESULT GetStreamLatency(REFERENCE_TIME* latency) = 0;
    virtual HRESULT GetCurrentPadding(UINT32* padding_frames) = 0;
    virtual HRESULT IsFormatSupported(AUDCLNT_SHAREMODE share_mode, const WAVEFORMATEX* format,
                                      WAVEFORMATEX** closest_match) = 0;
    virtual HRESULT GetMixFormat(WAVEFORMATEX** device_format) = 0;
    virtual HRESULT GetDevicePeriod(REFERENCE_TIME* default_period, REFERENCE_TIME* minimum_period) = 0;
    virtual HRESULT Start() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT SetEventHandle(HANDLE event) = 0;
    // IAudioCaptureClient, IAudioRenderClient, IAudioClock, IAudioSessionControl.
    virtual HRESULT GetService(REFIID riid, void** service) = 0;
};

struct IAudioCaptureClient : IUnknown {
    virtual HRESULT GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* device_position,
                              UINT64* qpc_position) = 0;
    virtual HRESULT ReleaseBuffer(UINT32 frames_read) = 0;
    virtual HRESULT GetNextPacketSize(UINT32* frames_in_next_packet) = 0;
};

struct IAudioRenderClient : IUnknown {
    virtual HRESULT GetBuffer(UINT32 frames_requested, BYTE** data) = 0;
    virtual HRESULT ReleaseBuffer(UINT32 frames_written, DWORD flags) = 0;
};

inline constexpr DWORD AUDIOCLOCK_CHARACTERISTIC_FIXED_FREQ = 0x1;

struct IAudioClock : IUnknown {
    virtual HRESULT GetFrequency(UINT64* frequency) = 0;
    virtual HRESULT GetPosition(UINT64* position, UINT64* qpc_position) = 0;
    virtual HRESULT GetCharacteristics(DWORD* characteristics) = 0;
};

struct IAudioSessionEvents : IUnknown {
    virtual HRESULT OnDisplayNameChanged(LPCWSTR new_display_name, LPCGUID event_context) = 0;
    virtual HRESULT OnIconPathChanged(LPCWSTR new_icon_path, LPCGUID event_context) = 0;
    virtual HRESULT OnSimpleVolumeChanged(float new_volume, BOOL new_mute, LPCGUID event_context) = 0;
    virtual HRESULT OnChannelVolumeChanged(DWORD channel_count, float new_channel_volumes[], DWORD changed_channel,
                                           LPCGUID event_context) = 0;
    virtual HRESULT OnGroupingParamChanged(LPCGUID new_grouping_param, LPCGUID event_context) = 0;
    virtual HRESULT OnStateChanged(AudioSessionState new_state) = 0;
    virtual HRESULT OnSessionDisconnected(AudioSessionDisconnectReason reason) = 0;
};

struct IAudioSessionControl : IUnknown {
    virtual HRESULT GetState(AudioSessionState* state) = 0;
    virtual HRESULT GetDisplayName(LPWSTR* name) = 0;
    virtual HRESULT SetDisplayName(LPCWSTR name, LPCGUID event_context) = 0;
    virtual HRESULT GetIconPath(LPWSTR* path) = 0;
    virtual HRESULT SetIconPath(LPCWSTR path, LPCGUID event_context) = 0;
    virtual HRESULT GetGroupingParam(GUID* grouping_param) = 0;
    virtual HRESULT SetGroupingParam(LPCGUID grouping_param, LPCGUID event_context) = 0;
    // The control holds a reference to the events object until it is unregistered.
    virtual HRESULT RegisterAudioSessionNotification(IAudioSessionEvents* events) = 0;
    virtual HRESULT UnregisterAudioSessionNotification(IAudioSessionEvents* events) = 0;
};

struct IAudioMeterInformation : IUnknown {
    // Peak of the endpoint's signal over the last metering period, 0.0 to 1.0.
    virtual HRESULT GetPeakValue(float* peak) = 0;
    virtual HRESULT GetMeteringChannelCount(UINT* channel_count) = 0;
    virtual HRESULT GetChannelsPeakValues(UINT32 channel_count, float* peak_values) = 0;
    virtual HRESULT QueryHardwareSupport(DWORD* hardware_support_mask) = 0;
};

inline constexpr IID IID_IAudioClient = {
    0x1CB9AD4C, 0xDBFA, 0x4C32, {0xB1, 0x78, 0xC2, 0xF5, 0x68, 0xA7, 0x03, 0xB2}};
inline constexpr IID IID_IAudioCaptureClient = {
    0xC8ADBD64, 0xE71E, 0x48A0, {0xA4, 0xDE, 0x18, 0x5C, 0x39, 0x5C, 0xD3, 0x17}};
inline constexpr IID IID_IAudioRenderClient = {
    0xF294ACFC, 0x3146, 0x4483, {0xA7, 0xBF, 0xAD, 0xDC, 0xA7, 0xC2, 0x60, 0xE2}};
inline constexpr IID IID_IAudioClock = {
    0xCD63314F, 0x3FBA, 0x4A1B, {0x81, 0x2C, 0xEF, 0x96, 0x35, 0x87, 0x28, 0xE7}};
inline constexpr IID IID_IAudioSessionControl = {
    0xF4B1A599, 0x7266, 0x4319, {0xA8, 0xCA, 0xE7, 0x0A, 0xCB, 0x11, 0xE8, 0xCD}};
inline constexpr IID IID_IAudioSessionEvents = {
    0x24918ACC, 0x64B3, 0x37C1, {0x8C, 0xA9, 0x74, 0xA6, 0x6E, 0x99, 0x57, 0xA8}};
inline constexpr IID IID_IAudioMeterInformation = {
    0xC02216F6, 0x8C67, 0x4B5B, {0x9D, 0x00, 0xD0, 0x08, 0xE7, 0x3E, 0x00, 0x64}};

DORVEX_DECLARE_UUID(IAudioClient, IID_IAudioClient);
DORVEX_DECLARE_UUID(IAudioCaptureClient, IID_IAudioCaptureClient);
DORVEX_DECLARE_UUID(IAudioRenderClient, IID_IAudioRenderClient);
DORVEX_DECLARE_UUID(IAudioClock, IID_IAudioClock);
DORVEX_DECLARE_UUID(IAudioSessionControl, IID_IAudioSessionControl);
DORVEX_DECLARE_UUID(IAudioSessionEvents, IID_IAudioSessionEvents);
DORVEX_DECLARE_UUID(IAudioMeterInformation, IID_IAudioMeterInformation);
