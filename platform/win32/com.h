// COM apartment bookkeeping and task memory.
#pragma once

#include <cstddef>

#include "platform/win32/win_types.h"

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

// First call on a thread: S_OK; further calls with the same model: S_FALSE (each must be
// balanced by CoUninitialize); another model: RPC_E_CHANGED_MODE.
HRESULT CoInitializeEx(LPVOID reserved, DWORD co_init);
void CoUninitialize();
// How many unbalanced successful CoInitializeEx calls this thread has made.
int CoApartmentDepth();

LPVOID CoTaskMemAlloc(std::size_t size);
void CoTaskMemFree(LPVOID block);

// ---- Interface identifiers and the base interface ----

#include <cstring>

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFGUID = const GUID&;
using LPCGUID = const GUID*;

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD CLSCTX_ALL = 0x17;

inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);

// Identifiers are attached to interfaces through this trait, so that the callers' own
// `__uuidof(IAudioClient)` works unchanged. Each interface header specialises it with DORVEX_DECLARE_UUID.
template <class T>
struct uuid_of;
#define DORVEX_DECLARE_UUID(type, id)                   \
    template <>                                         \
    struct uuid_of<type> {                              \
        static const GUID& get() { return id; }         \
    }
#define __uuidof(type) (uuid_of<type>::get())

inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Reference-counted interfaces: the first three operations of every interface. The protected
// virtual destructor lets an implementation end itself with `delete this`.
struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IUnknown() = default;
};
DORVEX_DECLARE_UUID(IUnknown, IID_IUnknown);
using LPUNKNOWN = IUnknown*;

// Creates an object of a known class (today: the audio device enumerator, see
// platform/coreaudio/mmdevice.h). CO_E_NOTINITIALIZED on a thread that has not called
// CoInitializeEx; REGDB_E_CLASSNOTREG for an unknown class.
HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD cls_context, REFIID riid, LPVOID* object);
