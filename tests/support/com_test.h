// Helpers for tests of the Core Audio objects: an owning interface pointer, task memory that
// frees itself, a recorder of endpoint and session notifications, and a capture stream opened
// on the default microphone.
//
// Header only: include it from the test programs that need it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/coreaudio/audio_client.h"
#include "platform/coreaudio/mmdevice.h"
#include "platform/win32/com.h"
#include "platform/win32/sync.h"

namespace testing_support {

// Holds one reference and releases it when it goes.
template <class T>
struct Ptr {
    T* p = nullptr;
    Ptr() = default;
    Ptr(const Ptr&) = delete;
    Ptr(Ptr&& o) noexcept : p(o.p) { o.p = nullptr; }
    Ptr& operator=(Ptr&& o) noexcept {
        std::swap(p, o.p);
        return *this;
    }
    ~Ptr() {
        if (p) p->Release();
    }
    T** out() { return &p; }
    void** out_void() { return reinterpret_cast<void**>(&p); }
    void reset() {
        if (p) p->Release();
        p = nullptr;
    }
    T* operator->() const { return p; }
    T* get() const { return p; }
};

// A CoTaskMemAlloc'ed block handed out by the code under test.
struct TaskMem {
    void* p = nullptr;
    ~TaskMem() { CoTaskMemFree(p); }
};

// Writes down the notifications it gets ("added ID", "removed ID", "state ID STATE",
// "default FLOW ROLE ID|(none)", "disconnected REASON") and the thread of the last one. Lives
// on the stack: its references are only counted.
class Recorder : public IMMNotificationClient, public IAudioSessionEvents {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT OnDeviceStateChanged(LPCWSTR id, DWORD state) override {
        return note(L"state " + std::wstring(id) + L" " + std::to_wstring(state));
    }
    HRESULT OnDeviceAdded(LPCWSTR id) override { return note(L"added " + std::wstring(id)); }
    HRESULT OnDeviceRemoved(LPCWSTR id) override { return note(L"removed " + std::wstring(id)); }
    HRESULT OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR id) override {
        return note(L"default " + std::to_wstring(flow) + L" " + std::to_wstring(role) + L" " + (id ? id : L"(none)"));
    }
    HRESULT OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }
    HRESULT OnDisplayNameChanged(LPCWSTR, LPCGUID) override { return S_OK; }
    HRESULT OnIconPathChanged(LPCWSTR, LPCGUID) override { return S_OK; }
    HRESULT OnSimpleVolumeChanged(float, BOOL, LPCGUID) override { return S_OK; }
    HRESULT OnChannelVolumeChanged(DWORD, float[], DWORD, LPCGUID) override { return S_OK; }
    HRESULT OnGroupingParamChanged(LPCGUID, LPCGUID) override { return S_OK; }
    HRESULT OnStateChanged(AudioSessionState) override { return S_OK; }
    HRESULT OnSessionDisconnected(AudioSessionDisconnectReason reason) override {
        return note(L"disconnected " + std::to_wstring(reason));
    }

    // The notes so far, which are forgotten.
    std::vector<std::wstring> take() {
        std::lock_guard<std::mutex> lk(lock);
        auto out = std::move(events);
        events.clear();
        return out;
    }
    // Deadlock guard: waits up to 10 s for the note.
    bool wait_for(const std::wstring& text) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            {
                std::lock_guard<std::mutex> lk(lock);
                for (auto& n : events)
                    if (n == text) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::atomic<int> refs{1};
    std::atomic<DWORD> thread{0};

private:
    HRESULT note(std::wstring text) {
        thread = GetCurrentThreadId();
        std::lock_guard<std::mutex> lk(lock);
        events.push_back(std::move(text));
        return S_OK;
    }
    std::mutex lock;
    std::vector<std::wstring> events;
};

// A capture stream of 32-bit integer mono on the default capture endpoint of an enumerator of
// its own; initialised, not started.
struct MonoCapture {
    Ptr<IMMDeviceEnumerator> enumerator;
    Ptr<IAudioClient> client;
    Ptr<IAudioCaptureClient> capture;
};

// Fails the test at the first step that does not succeed: call it under ASSERT_NO_FATAL_FAILURE.
inline void open_mono_capture(unsigned rate, REFERENCE_TIME duration, MonoCapture* m) {
    ASSERT_EQ(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                               m->enumerator.out_void()),
              S_OK);
    Ptr<IMMDevice> d;
    ASSERT_EQ(m->enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, d.out()), S_OK);
    ASSERT_EQ(d->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, m->client.out_void()), S_OK);
    auto fmt = wavefmt::make_extensible(wavefmt::SampleType::pcm32, rate, 1);
    ASSERT_EQ(m->client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, duration, 0, &fmt.Format, nullptr), S_OK);
    ASSERT_EQ(m->client->GetService(__uuidof(IAudioCaptureClient), m->capture.out_void()), S_OK);
}

}  // namespace testing_support
