/*
 * Chooses the backend for each call and builds its device enumerator. CoCreateInstance checks its
 * arguments in a fixed order before it asks that enumerator for the requested interface.
 */
#include "platform/coreaudio/backend.h"

#include "platform/win32/com.h"

namespace coreaudio {

Backend current_backend() { return sim::installed_or_requested() ? Backend::sim : Backend::pulse; }

HRESULT create_device_enumerator(IMMDeviceEnumerator** enumerator) {
    if (!enumerator) return E_POINTER;
    *enumerator = nullptr;
    if (current_backend() == Backend::sim) return sim::create_enumerator(enumerator);
    return pulse::create_enumerator(enumerator);
}

}  // namespace coreaudio

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD cls_context, REFIID riid, LPVOID* object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // A thread with no COM apartment fails here, before the class id is looked at.
    if (CoApartmentDepth() == 0) return CO_E_NOTINITIALIZED;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (!(clsid == CLSID_MMDeviceEnumerator)) return REGDB_E_CLASSNOTREG;
    if ((cls_context & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
    IMMDeviceEnumerator* enumerator = nullptr;
    HRESULT hr = coreaudio::create_device_enumerator(&enumerator);
    if (FAILED(hr)) return hr;
    // The enumerator arrives with one reference and QueryInterface adds the caller's. The Release
    // below leaves the caller's reference, or frees the enumerator when the query fails.
    hr = enumerator->QueryInterface(riid, object);
    enumerator->Release();
    return hr;
}
