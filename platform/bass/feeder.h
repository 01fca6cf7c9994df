// The decoding of a file stream ahead of its output: a thread of its own decodes the file into a
// bounded queue of frames, and the output's rendering only copies from the queue. Nothing that
// the sound server's thread or a caller of the library does waits for the file to be read or
// decoded, except a null output's rendering, which asks to wait (it renders on the caller's
// thread, as the clock passes, and must get every frame that is due).
//
// Lock order: the output's lock, then the queue's lock; the decoding thread takes the queue's lock
// alone and never holds it while it reads or decodes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/bass/decoder.h"

namespace bass {

class feeder {
public:
    explicit feeder(std::unique_ptr<file_decoder> decoder);
    // Ends the decoding at once (a read under way is interrupted) and waits for the thread.
    ~feeder();
    feeder(const feeder&) = delete;
    feeder& operator=(const feeder&) = delete;

    int rate() const { return rate_; }
    int channels() const { return channels_; }
    int bits() const { return bits_; }
    // Frames; -1 when unknown. What the decoder knows as of its last step.
    std::int64_t length() const;
    // The frame that the next take() starts at.
    std::int64_t next_frame() const;

    // Decoding starts again at `frame`: what was queued goes, a read under way is interrupted,
    // and the call returns at once.
    void seek(std::int64_t frame);
    // Copies up to `frames` queued frames into `out`. With `wait`, fewer only at the end of the
    // file; without, what is queued now.
    std::size_t take(float* out, std::size_t frames, bool wait);
    // The end of the file has been queued and everything queued has been taken. With `wait`, the
    // answer waits until the queue holds a frame or the end.
    bool drained(bool wait);
    // Waits until the queue is full or holds the end, at most `patience`: a run that starts with
    // what a fresh decoder has ready a moment later starts on time.
    void settle(std::chrono::milliseconds patience);

private:
    void run();
    bool has_room() const;

    std::unique_ptr<file_decoder> decoder_;  // used by the thread alone once it runs
    const int rate_;
    const int channels_;
    const int bits_;
    const std::size_t capacity_;  // frames the queue holds at most

    mutable std::mutex lock_;
    std::condition_variable wake_decoder_;  // room in the queue, a seek or the end
    std::condition_variable queued_;        // frames or the end in the queue
    std::vector<float> ring_;
    std::size_t head_ = 0;   // frame index in ring_ of the first queued frame
    std::size_t count_ = 0;  // frames queued
    std::int64_t next_frame_ = 0;
    std::int64_t length_ = -1;
    bool ended_ = false;  // the end of the file follows the queued frames
    std::optional<std::int64_t> seek_to_;
    std::uint64_t generation_ = 0;  // a seek starts a new one: frames decoded before it are dropped
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace bass
