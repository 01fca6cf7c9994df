// Pause and resume of a job whose source captures live: they act at the frame that the devices
// were capturing when the user asked, not where the samples happen to be on their way to the
// file. What was captured before a pause is still written when it arrives later (a capture's
// buffers hold a fraction of a second, more on a slow device); what was captured while paused is
// dropped whenever it arrives; from the resume on everything is written again, so the content
// joins where the pause was.
#pragma once

#include <sox.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

class CaptureGate {
public:
    // From `frame` on (frames of the source's signal, counted from its first), the frames are
    // dropped (paused) or kept again; without a frame, from the next frame that reaches the gate.
    // A request for the state that the gate is going to be in anyway changes nothing, and no
    // request reaches back before a frame that has already passed. Any thread.
    void request(bool paused, std::optional<std::uint64_t> frame);
    // The source's next `frames` frames of `channels` interleaved samples: the kept ones are moved
    // to the front, and their count is returned. The job's thread.
    std::size_t keep(sox_sample_t* samples, std::size_t frames, std::size_t channels);

private:
    struct Switch {
        std::uint64_t frame;
        bool paused;
    };
    std::mutex mutex_;  // taken alone, never with another lock
    std::deque<Switch> switches_;  // ascending frames, not yet reached
    bool requested_paused_ = false;  // the state after the last switch requested
    bool paused_ = false;            // the state at the next frame to pass
    std::uint64_t passed_ = 0;       // frames that have reached the gate
};
