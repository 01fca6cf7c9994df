// The controller's four polling timers: thread-less timers that the UI thread's message loop
// serves, each calling one handler of the controller through a callback.
//
// They are process-wide, as the controller's constructor sets their callbacks and its destructor
// kills them and empties the callbacks: one controller lives at a time. A second controller made
// while the first lives would take the timers over.
#pragma once

#include <functional>

#include "platform/win32/message.h"

class ControllerTimer {
public:
    using Callback = std::function<void()>;

    ControllerTimer(UINT period_ms, TIMERPROC proc) : period_ms_(period_ms), proc_(proc) {}
    ControllerTimer(const ControllerTimer&) = delete;
    ControllerTimer& operator=(const ControllerTimer&) = delete;

    // A copy of the callback replaces the stored one; an empty one clears it.
    void set_callback(const Callback& callback);
    // Starts the timer when it does not run; a running timer keeps its schedule and is never doubled.
    void start();
    // Harmless on a timer that does not run.
    void kill() noexcept;

    // What SetTimer answered; 0 while the timer does not run.
    UINT_PTR id() const { return id_; }
    UINT period_ms() const { return period_ms_; }

    // One tick, as the timer procedure runs it: calls the callback. A standard exception that
    // leaves it (an empty callback among them) kills the timer and is logged, never shown.
    void tick();

private:
    UINT_PTR id_ = 0;
    Callback callback_;
    const UINT period_ms_;
    const TIMERPROC proc_;
};

extern ControllerTimer analyze_timer;   // 250 ms: the end of loading a file
extern ControllerTimer player_timer;    // 500 ms: playback position and end
extern ControllerTimer recorder_timer;  // 200 ms: recording time and end
extern ControllerTimer monitor_timer;   // 25 ms: the waveform's levels
