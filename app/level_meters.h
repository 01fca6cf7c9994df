// What the window's level meters read: the peak of each flow's default device, and the news that
// the default device of a flow changed. On the system these are Core Audio's endpoint peak meters
// and endpoint notifications (app/device_meter.h); the window sees only this much of them, and a
// test gives it meters of its own.
#pragma once

#include <functional>
#include <memory>

// The peak that a meter element shows.
class LevelMeter {
public:
    virtual ~LevelMeter() = default;
    // The peak of the endpoint's signal, 0.0 to 1.0; negative when there is nothing to read.
    virtual float peak() = 0;
};

// The peak meter of the default playback device (speaker: its loopback) or of the default
// recording device (device_meter).
std::shared_ptr<LevelMeter> make_device_meter(bool speaker);

class device_event;

// Calls `on_render_changed` or `on_capture_changed` on the system's notification thread whenever
// the default device of that flow changes, for as long as the answer is kept (device_event).
std::shared_ptr<device_event> watch_default_devices(std::function<void()> on_render_changed,
                                                    std::function<void()> on_capture_changed);
