// The null output: plays nothing, and takes each playing stream's samples at the stream's rate as
// its clock passes. It has no thread: a stream renders what is due whenever it is asked, so
// under a clock that a test moves by hand the positions are exact and repeatable.
#include <vector>

#include "platform/bass/channel.h"
#include "platform/bass/output.h"

namespace bass {

namespace {

constexpr std::int64_t ticks_per_second = 10'000'000;
constexpr std::size_t chunk_frames = 4096;

class null_stream : public output_stream {
public:
    null_stream(channel& ch, clock_proc* clock) : channel_(ch), clock_(clock) {}

    void start() override {
        if (playing_) return;
        since_ = clock_();
        playing_ = true;
    }
    std::int64_t heard() override {
        catch_up();
        return rendered_;
    }
    bool drained() override {
        catch_up();
        return dry_ || channel_.exhausted(true);
    }

private:
    void catch_up() {
        if (!playing_ || dry_) return;
        std::int64_t ticks = clock_() - since_;
        std::int64_t rate = channel_.rate();
        std::int64_t due = ticks / ticks_per_second * rate + ticks % ticks_per_second * rate / ticks_per_second;
        while (rendered_ < due && !dry_) {
            std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(due - rendered_, chunk_frames));
            scratch_.resize(n * channel_.chans());
            // Waits for the decoder: what is due must be rendered now.
            std::size_t got = channel_.render(scratch_.data(), n, true);
            rendered_ += static_cast<std::int64_t>(got);
            if (got < n) dry_ = true;
        }
    }

    channel& channel_;
    clock_proc* clock_;
    bool playing_ = false;
    bool dry_ = false;
    std::int64_t since_ = 0;  // when the stream started
    std::int64_t rendered_ = 0;
    std::vector<float> scratch_;
};

class null_output : public output {
public:
    explicit null_output(clock_proc* clock) : clock_(clock) {}
    // Everything happens on the callers' threads, under the library's lock.
    void lock() override {}
    void unlock() override {}
    std::unique_ptr<output_stream> open(channel& ch) override { return make_clock_stream(ch, clock_); }

private:
    clock_proc* clock_;
};

}  // namespace

std::unique_ptr<output> make_null_output(clock_proc* clock) { return std::make_unique<null_output>(clock); }

std::unique_ptr<output_stream> make_clock_stream(channel& ch, clock_proc* clock) {
    return std::make_unique<null_stream>(ch, clock);
}

}  // namespace bass
