#include "ui/level_meter.h"

#include <algorithm>
#include <string>

#include "common/logging.h"
#include "platform/htmlayout/sdk/images.h"
#include "platform/win32/gdi.h"
#include "ui/app_view.h"
#include "ui/layout_view.h"

namespace htmlayout {

namespace {

const wchar_t* const front_image_address = L"res-kv:meter_front.png";

std::wstring name_of(HELEMENT he) {
    LPCWSTR name = nullptr;
    HTMLayoutGetAttributeByName(he, "name", &name);
    return name != nullptr ? name : L"";
}

}  // namespace

peakvolume::peakvolume() : peakvolume(make_device_meter) {}

peakvolume::peakvolume(meter_factory make_meter)
    : behavior(HANDLE_TIMER | HANDLE_DRAW, "peakvolume"), make_meter_(std::move(make_meter)) {}

peakvolume::~peakvolume() = default;

void peakvolume::load_front_image() {
    if (image_loaded_) return;
    PageData data = find_page_data(AfxGetInstanceHandle(), front_image_address);
    if (data.data == nullptr) return;
    cairo_surface_t* image = htmlayout::decode_png(data.data, data.size);
    if (image == nullptr) return;
    front_image_.reset(image);
    image_loaded_ = true;
}

peakvolume::meter_slot* peakvolume::slot_for(HELEMENT he) {
    std::wstring name = name_of(he);
    if (name == L"speaker") return &speaker_meter_;
    if (name == L"mic") return &mic_meter_;
    return nullptr;
}

void peakvolume::attached(HELEMENT he) {
    load_front_image();
    ++elements_;
    if (meter_slot* slot = slot_for(he)) {
        slot->wanted = true;
        try {
            if (!device_events_) {
                std::shared_ptr<rebuild_requests> requests = requests_;
                device_events_ = watch_default_devices([requests] { requests->speaker = true; },
                                                       [requests] { requests->mic = true; });
            }
            if (!slot->meter) slot->meter = make_meter_(slot->speaker);
        } catch (...) {
            // The fixed line first, then what failed.
            write_log(L"Something wrong while peakvoluem::attached");
            report_current_exception(nullptr, FailureNotice::logged);
            // A meter that could not be made now is made by the timer, like one after a change.
            slot->rebuild = true;
        }
    }
    // Also while hidden: the tick skips its work until the element shows.
    HTMLayoutSetTimer(he, tick_ms);
}

void peakvolume::detached(HELEMENT he) {
    HTMLayoutSetTimer(he, 0);
    if (--elements_ > 0) return;
    elements_ = 0;
    for (meter_slot* slot : {&speaker_meter_, &mic_meter_}) {
        slot->meter.reset();
        slot->wanted = false;
        slot->waiting = false;
        slot->rebuild = false;
    }
    device_events_.reset();
}

void peakvolume::serve_rebuild(meter_slot& slot) {
    if (!slot.rebuild) return;
    if (!slot.wanted) {
        slot.rebuild = false;
        return;
    }
    sysclock::ticks now = sysclock::now();
    if (!slot.waiting) {
        slot.meter.reset();
        slot.waiting = true;
        slot.rebuild_at = now + sysclock::to_ticks(rebuild_delay);
        return;
    }
    if (now < slot.rebuild_at) return;
    // Cleared first: a change that comes while the meter is built asks for another rebuild.
    slot.rebuild = false;
    try {
        slot.meter = make_meter_(slot.speaker);
    } catch (...) {
        // Once per tick period, not once for each meter element's tick.
        slot.rebuild = true;
        slot.rebuild_at = now + sysclock::to_ticks(std::chrono::milliseconds(tick_ms));
        throw;
    }
    slot.waiting = false;
}

int peakvolume::read_level(meter_slot& slot) {
    if (!slot.meter) return 0;
    // Quarter steps: a quarter lights from about 0.0025, the whole meter from about 0.7525.
    return static_cast<int>(static_cast<double>(slot.meter->peak()) * 4.0 + 0.99);
}

BOOL peakvolume::on_timer(HELEMENT he) {
    BOOL visible = FALSE;
    HTMLayoutIsElementVisible(he, &visible);
    if (!visible) return TRUE;
    try {
        serve_rebuild(speaker_meter_);
        serve_rebuild(mic_meter_);
    } catch (...) {
        // Tried again on the next tick.
    }
    // An element of neither name draws nothing that could change.
    if (meter_slot* slot = slot_for(he)) {
        const int level = read_level(*slot);
        if (level != slot->drawn_level) {
            slot->tick_level = level;
            HTMLayoutUpdateElement(he, FALSE);
        }
    }
    return TRUE;
}

BOOL peakvolume::on_draw(HELEMENT he, UINT draw_type, HDC hdc, const RECT& rc) {
    if (draw_type != DRAW_CONTENT || !image_loaded_) return FALSE;
    cairo_t* cr = win32::cairo_context(hdc);
    if (cr == nullptr) return FALSE;
    meter_slot* slot = slot_for(he);
    double fraction = 0.0;
    if (slot != nullptr) {
        // What the tick read, or, drawn with the page, the meter now.
        const int level = slot->tick_level ? *slot->tick_level : read_level(*slot);
        slot->tick_level.reset();
        slot->drawn_level = level;
        fraction = level * 0.25;
    }
    const int image_width = cairo_image_surface_get_width(front_image_.get());
    const int image_height = cairo_image_surface_get_height(front_image_.get());
    const int rows = std::min(static_cast<int>(fraction * (rc.bottom - rc.top)), image_height);
    if (rows > 0) {
        // Over the unlit image, which the engine drew as the background: the lit bars cover its
        // bars, and the gaps between them keep what lies behind.
        cairo_save(cr);
        cairo_set_source_surface(cr, front_image_.get(), rc.left, rc.bottom - image_height);
        cairo_rectangle(cr, rc.left, rc.bottom - rows, image_width, rows);
        cairo_fill(cr);
        cairo_restore(cr);
    }
    return TRUE;
}

}  // namespace htmlayout
