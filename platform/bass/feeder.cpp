/*
 * Decodes a file_decoder's frames on a thread of its own into a ring of interleaved floats, which
 * take() copies out under the same lock. The thread reads each step of up to 4096 frames with the
 * lock released. If a seek raised the generation meanwhile, the step is dropped; otherwise it is
 * appended after the queued frames. seek() clears the ring, records the target and interrupts the
 * decoder, and the thread clears the interrupt before it seeks. wake_decoder_ wakes the thread for
 * room, seeks and quitting; queued_ wakes readers for frames or the end.
 */
#include "platform/bass/feeder.h"

#include <algorithm>
#include <cstring>

namespace bass {

namespace {

// Frames one decoding step reads: the queue takes them once there is room for all of them.
constexpr std::size_t step_frames = 4096;
// The queue holds three seconds, more than the sound server asks for at the start of a run (it
// then plays at once), but never more than this many bytes, whatever the rate and channels.
constexpr std::size_t queue_seconds = 3;
constexpr std::size_t queue_bytes = 8 << 20;

// At 44100 Hz in stereo, three seconds want 132300 frames and the byte cap allows 8 MiB / 8 =
// 1048576, so 132300 are kept. The outer max keeps room for at least one whole step.
std::size_t queue_frames(int rate, int channels) {
    const std::size_t frame_bytes = static_cast<std::size_t>(channels) * sizeof(float);
    const std::size_t wanted = static_cast<std::size_t>(rate) * queue_seconds;
    return std::max(step_frames, std::min(wanted, queue_bytes / frame_bytes));
}

}  // namespace

feeder::feeder(std::unique_ptr<file_decoder> decoder)
    : decoder_(std::move(decoder)),
      rate_(decoder_->rate()),
      channels_(decoder_->channels()),
      bits_(decoder_->bits()),
      capacity_(queue_frames(rate_, channels_)),
      ring_(capacity_ * static_cast<std::size_t>(channels_)),
      next_frame_(decoder_->position()),
      length_(decoder_->length()) {
    // The thread starts only after every member is set, since run() reads them at once.
    thread_ = std::thread([this] { run(); });
}

feeder::~feeder() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        quit_ = true;
        // Setting quit_ under the lock means run() sees it the next time it holds the lock. The
        // interrupt ends a read under way early, so join() does not wait for a whole step.
        decoder_->interrupt(true);
    }
    wake_decoder_.notify_all();
    thread_.join();
}

std::int64_t feeder::length() const {
    std::lock_guard<std::mutex> guard(lock_);
    return length_;
}

std::int64_t feeder::next_frame() const {
    std::lock_guard<std::mutex> guard(lock_);
    return next_frame_;
}

void feeder::seek(std::int64_t frame) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A step the thread is reading now carries the old generation and is dropped when it comes
        // back.
        ++generation_;
        head_ = 0;
        count_ = 0;
        ended_ = false;
        next_frame_ = frame;
        seek_to_ = frame;
        decoder_->interrupt(true);
    }
    wake_decoder_.notify_all();
}

std::size_t feeder::take(float* out, std::size_t frames, bool wait) {
    const std::size_t ch = static_cast<std::size_t>(channels_);
    std::unique_lock<std::mutex> guard(lock_);
    std::size_t done = 0;
    while (done < frames) {
        if (count_ == 0) {
            if (ended_ || !wait) break;
            queued_.wait(guard, [&] { return count_ > 0 || ended_; });
            continue;
        }
        // Bounding n by capacity_ - head_ keeps each copy inside the ring. A run that wraps takes
        // two turns of the loop.
        const std::size_t n = std::min({frames - done, count_, capacity_ - head_});
        std::memcpy(out + done * ch, ring_.data() + head_ * ch, n * ch * sizeof(float));
        head_ = (head_ + n) % capacity_;
        count_ -= n;
        done += n;
    }
    // next_frame_ stays the index of the frame at head_.
    next_frame_ += static_cast<std::int64_t>(done);
    // Only the decoding thread waits on wake_decoder_.
    if (done > 0) wake_decoder_.notify_one();
    return done;
}

bool feeder::drained(bool wait) {
    std::unique_lock<std::mutex> guard(lock_);
    if (wait) queued_.wait(guard, [&] { return count_ > 0 || ended_; });
    return ended_ && count_ == 0;
}

void feeder::settle(std::chrono::milliseconds patience) {
    std::unique_lock<std::mutex> guard(lock_);
    queued_.wait_for(guard, patience, [&] { return ended_ || !has_room(); });
}

// With a capacity of 132300 and 130000 queued, 2300 frames are free, fewer than 4096, so the
// thread waits.
bool feeder::has_room() const { return capacity_ - count_ >= std::min(step_frames, capacity_); }

void feeder::run() {
    const std::size_t ch = static_cast<std::size_t>(channels_);
    std::vector<float> step(step_frames * ch);
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        wake_decoder_.wait(guard, [&] { return quit_ || seek_to_ || (!ended_ && has_room()); });
        if (quit_) return;
        const std::uint64_t generation = generation_;
        if (seek_to_) {
            const std::int64_t target = *seek_to_;
            seek_to_.reset();
            // The interrupt seek() set must be cleared first, or the decoder's seek would return
            // at once. A seek that arrives meanwhile sets it again.
            decoder_->interrupt(false);
            guard.unlock();
            const bool landed = decoder_->seek(target);
            guard.lock();
            // A file that cannot go there ends there (unless another seek came meanwhile).
            if (!landed && generation == generation_ && !seek_to_) {
                ended_ = true;
                queued_.notify_all();
            }
            continue;
        }
        guard.unlock();
        // Reading without the lock keeps take() and seek() from waiting on the decoder.
        const std::size_t got = decoder_->read(step.data(), step_frames);
        const bool end = decoder_->ended();
        const std::int64_t length = decoder_->length();
        guard.lock();
        // A seek came while this step was read: its frames belong to the old place.
        if (generation != generation_) continue;
        length_ = length;
        // has_room() ensured space for the whole step, and takes since then only added room. The
        // tail wraps at most once.
        for (std::size_t done = 0; done < got;) {
            const std::size_t tail = (head_ + count_) % capacity_;
            const std::size_t n = std::min(got - done, capacity_ - tail);
            std::memcpy(ring_.data() + tail * ch, step.data() + done * ch, n * ch * sizeof(float));
            count_ += n;
            done += n;
        }
        if (end) ended_ = true;
        queued_.notify_all();
    }
}

}  // namespace bass
