// The level meters of the main page: "peakvolume" is the behavior of the two small elements that
// show the peak of what the default playback device plays (name "speaker") and of what the
// default recording device hears (name "mic"), straight from the endpoints' peak meters, all the
// time. The element's background is the unlit meter; the behavior draws the lit image
// ("res-kv:meter_front.png") over it from the bottom up, in quarter steps, four times a second.
//
// When the default device of a flow changes, the meter of that flow is dropped and built again
// for the new device once the change has had time to settle (rebuild_delay); the wait is served
// by the elements' timers, so the UI thread never blocks on it.
//
// Each tick reads the meter and has the element drawn again only when the level it shows changes:
// a page repaint costs far more than the reading, and a meter left open on a quiet machine would
// otherwise repaint eight times a second to show the same picture.
//
// The meters and the change notifications are the application's (app/level_meters.h): the
// behavior only reads and draws them. The program defines one behavior object among its globals;
// it serves both meter elements. Everything but the notifications runs on the UI thread.
#pragma once

#include <cairo.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/level_meters.h"
#include "platform/htmlayout/sdk/behavior.h"
#include "platform/win32/clock.h"

namespace htmlayout {

class peakvolume : public behavior {
public:
    // Makes the meter of one flow (speaker: the playback device's); may throw, and is tried again.
    using meter_factory = std::function<std::shared_ptr<LevelMeter>(bool speaker)>;

    // Ticks of each meter element.
    static constexpr UINT tick_ms = 250;
    // How long after a change of default device the new meter is built.
    static constexpr std::chrono::milliseconds rebuild_delay{500};

    // The program's: meters on the default devices (make_device_meter).
    peakvolume();
    explicit peakvolume(meter_factory make_meter);
    ~peakvolume() override;

    void attached(HELEMENT he) override;
    void detached(HELEMENT he) override;
    using event_handler::on_timer;
    BOOL on_timer(HELEMENT he) override;
    BOOL on_draw(HELEMENT he, UINT draw_type, HDC hdc, const RECT& rc) override;

private:
    // Set from the notification thread, read and cleared on the UI thread.
    struct rebuild_requests {
        std::atomic<bool> speaker{false};
        std::atomic<bool> mic{false};
    };
    // The meter of one flow and the state of its rebuild.
    struct meter_slot {
        const bool speaker;
        std::atomic<bool>& rebuild;
        std::shared_ptr<LevelMeter> meter;
        // A meter element of this flow is on a page.
        bool wanted = false;
        // The old meter is gone; the new one is built at rebuild_at.
        bool waiting = false;
        sysclock::ticks rebuild_at = 0;
        // The level (quarter steps) that the last drawing showed, and one that a tick read and the
        // next drawing shows.
        int drawn_level = 0;
        std::optional<int> tick_level = std::nullopt;
    };

    void load_front_image();
    meter_slot* slot_for(HELEMENT he);
    // The quarter steps that the slot's meter reads now: 4 for the full height, 0 (or below) for
    // none; 0 without a meter.
    static int read_level(meter_slot& slot);
    // Drops and rebuilds the slot's meter after a change; throws what the factory threw, the
    // request then staying for a later tick.
    void serve_rebuild(meter_slot& slot);

    meter_factory make_meter_;
    std::shared_ptr<rebuild_requests> requests_ = std::make_shared<rebuild_requests>();
    meter_slot speaker_meter_{true, requests_->speaker, nullptr};
    meter_slot mic_meter_{false, requests_->mic, nullptr};
    std::shared_ptr<device_event> device_events_;
    // Meter elements on pages now: the meters and the notifications go with the last one.
    int elements_ = 0;
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> front_image_{nullptr, &cairo_surface_destroy};
    bool image_loaded_ = false;
};

}  // namespace htmlayout
