// The simulated devices of the whole-cycle tests: a microphone speaking a 700 Hz tone and speakers
// playing 3000 Hz at 44.1 kHz, both at 0.3 of full scale and both the defaults.
//
// Header only: include it from the test programs that need them.
#pragma once

#include <memory>

#include "platform/coreaudio/sim.h"

namespace testing_support {

inline std::unique_ptr<coreaudio::sim::World> install_tone_devices() {
    namespace sim = coreaudio::sim;
    auto world = sim::World::install();
    sim::DeviceConfig mic;
    mic.id = L"mic";
    mic.flow = eCapture;
    mic.signal = sim::Signal::sine(700, 0.3);
    world->add_device(mic);
    world->set_default(eCapture, L"mic");
    sim::DeviceConfig speakers;
    speakers.id = L"spk";
    speakers.flow = eRender;
    speakers.rate = 44100;
    speakers.signal = sim::Signal::sine(3000, 0.3);
    world->add_device(speakers);
    world->set_default(eRender, L"spk");
    return world;
}

}  // namespace testing_support
