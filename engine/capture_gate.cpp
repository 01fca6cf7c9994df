#include "engine/capture_gate.h"

#include <algorithm>
#include <cstring>

void CaptureGate::request(bool paused, std::optional<std::uint64_t> frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (paused == requested_paused_) return;
    requested_paused_ = paused;
    std::uint64_t at = std::max(frame.value_or(passed_), passed_);
    if (!switches_.empty()) at = std::max(at, switches_.back().frame);
    switches_.push_back({at, paused});
}

std::size_t CaptureGate::keep(sox_sample_t* samples, std::size_t frames, std::size_t channels) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t first = passed_;
    passed_ += frames;
    if (switches_.empty()) return paused_ ? 0 : frames;
    std::size_t kept = 0;
    std::size_t at = 0;
    while (at < frames) {
        // Switches due by this frame take effect; the run goes on to the next one or the end.
        while (!switches_.empty() && switches_.front().frame <= first + at) {
            paused_ = switches_.front().paused;
            switches_.pop_front();
        }
        std::size_t end = frames;
        if (!switches_.empty()) end = static_cast<std::size_t>(std::min<std::uint64_t>(switches_.front().frame - first, frames));
        if (!paused_) {
            if (kept != at)
                std::memmove(samples + kept * channels, samples + at * channels, (end - at) * channels * sizeof(sox_sample_t));
            kept += end - at;
        }
        at = end;
    }
    return kept;
}
