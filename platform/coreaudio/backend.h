// Which implementation answers the Core Audio calls of this process.
//
// The program uses PulseAudio. Tests and demonstrations use the simulated devices of
// platform/coreaudio/sim.h, either by installing a sim::World from C++ (which wins while it lives)
// or through the environment:
//   DORVEX_AUDIO=sim             simulated devices; the scenario comes from DORVEX_AUDIO_SCENARIO
//                                (see sim::parse_scenario), or a default microphone and speakers
//   DORVEX_AUDIO=pulse or unset  PulseAudio (the server that libpulse finds: PULSE_SERVER, ...)
#pragma once

#include "platform/coreaudio/mmdevice.h"

namespace coreaudio {

enum class Backend { pulse, sim };

Backend current_backend();

// The enumerator of the current backend, with one reference.
HRESULT create_device_enumerator(IMMDeviceEnumerator** enumerator);

namespace pulse {
HRESULT create_enumerator(IMMDeviceEnumerator** enumerator);
}
namespace sim {
// Null when no simulation is installed and DORVEX_AUDIO does not ask for one.
HRESULT create_enumerator(IMMDeviceEnumerator** enumerator);
bool installed_or_requested();
}

}  // namespace coreaudio
