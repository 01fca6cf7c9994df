#include "app/controller_timers.h"

#include <exception>

#include "common/kv_error.h"

namespace {

// Each timer has a procedure of its own; the arguments are not needed.
template <ControllerTimer* timer>
void timerproc(HWND, UINT, UINT_PTR, DWORD) {
    timer->tick();
}

// The log line keeps to a buffer of 255 characters with its terminator.
constexpr std::size_t log_line_limit = 254;

}  // namespace

ControllerTimer analyze_timer(250, timerproc<&analyze_timer>);
ControllerTimer player_timer(500, timerproc<&player_timer>);
ControllerTimer recorder_timer(200, timerproc<&recorder_timer>);
ControllerTimer monitor_timer(25, timerproc<&monitor_timer>);

void ControllerTimer::set_callback(const Callback& callback) { callback_ = callback; }

void ControllerTimer::start() {
    if (id_ != 0) return;
    id_ = SetTimer(nullptr, 0, period_ms_, proc_);
}

void ControllerTimer::kill() noexcept {
    KillTimer(nullptr, id_);
    id_ = 0;
}

void ControllerTimer::tick() {
    try {
        callback_();
    } catch (const std::exception&) {
        kill();
        log_current_exception_at(L"timerproc", log_line_limit);
    }
}
