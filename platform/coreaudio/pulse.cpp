#include "platform/coreaudio/backend.h"

namespace coreaudio::pulse {

// Interim until the PulseAudio enumerator lands in this folder.
HRESULT create_enumerator(IMMDeviceEnumerator** enumerator) {
    if (enumerator) *enumerator = nullptr;
    return REGDB_E_CLASSNOTREG;
}

}  // namespace coreaudio::pulse
