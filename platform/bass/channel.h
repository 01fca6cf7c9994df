// One playback channel: a file stream (decoded with FFmpeg ahead of its output, by a feeder) or a
// stream of endless silence, its state (stopped, playing, paused), its position, volume and recent
// levels.
//
// Positions are sample frames of the channel's own format. A run starts at `base_`; the output
// stream of the run says how many of the `written_` frames rendered into it have been heard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "platform/bass/bass.h"
#include "platform/bass/decoder.h"
#include "platform/bass/feeder.h"
#include "platform/bass/output.h"

namespace bass {

enum class play_state { stopped, playing, paused };

class channel {
public:
    // A file stream.
    channel(std::unique_ptr<file_decoder> decoder, DWORD flags);
    // A stream of silence without end.
    channel(DWORD rate, DWORD chans, DWORD flags);
    channel(const channel&) = delete;
    channel& operator=(const channel&) = delete;

    DWORD rate() const { return rate_; }
    DWORD chans() const { return chans_; }
    // Bytes of one frame in the channel's format (float or 16-bit samples).
    std::int64_t frame_bytes() const { return static_cast<std::int64_t>(chans_) * ((flags_ & BASS_SAMPLE_FLOAT) ? 4 : 2); }
    void info(BASS_CHANNELINFO& out) const;

    // Each answers BASS_OK or a BASS error code; all under the library's lock.
    int play(output& out, bool restart);
    int pause(output& out);
    int stop(output& out);
    DWORD active(output& out);
    // Frames; -1 when unknown.
    std::int64_t length(output& out);
    std::int64_t position(output& out);
    int set_position(output& out, std::int64_t frame);
    // The level word, or BASS_ERROR_NOPLAY in `error` when the channel does not play.
    DWORD level(output& out, int* error);
    void set_volume(output& out, float volume);
    // Ends the current run before the channel goes.
    void release(output& out);

    // Under the output's lock, from the run's stream: whether everything has been rendered
    // (a stream of silence never is), and up to `frames` frames into `out`. With `wait` (an
    // output that renders on the caller's thread), fewer only when the channel has run dry;
    // without, what has been decoded so far (exhausted() then tells the end from a wait for the
    // decoder).
    bool exhausted(bool wait) { return feeder_ && feeder_->drained(wait); }
    // A stream of silence (made by BASS_StreamCreate): nothing of it is ever heard.
    bool silent() const { return !feeder_; }
    std::size_t render(float* out, std::size_t frames, bool wait);

private:
    struct peak {
        std::int64_t frame;  // first frame of the block
        std::int64_t count;
        float left;
        float right;
    };

    // The rest run under the output's lock.
    // A playing channel whose run has been heard to its end stops.
    void notice_end();
    // Gives the feeder a bounded moment to fill its queue before a run's stream opens.
    void settle();
    // Drops the run's stream and starts the next run at `frame`.
    void restart_at(std::int64_t frame);
    std::int64_t heard_now();

    std::unique_ptr<feeder> feeder_;  // null for silence
    DWORD rate_;
    DWORD chans_;
    DWORD flags_;
    float volume_ = 1.0f;
    play_state state_ = play_state::stopped;
    bool finished_ = false;  // stopped by reaching its end
    bool output_lost_ = false;  // stopped where it was heard because the output dropped the run

    std::unique_ptr<output_stream> stream_;
    std::int64_t base_ = 0;
    // Under the output's lock:
    std::int64_t written_ = 0;
    std::deque<peak> peaks_;  // the last few seconds rendered, block by block
};

}  // namespace bass
