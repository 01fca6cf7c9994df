#include "platform/bass/channel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace bass {

namespace {

constexpr std::int64_t peak_block = 64;  // frames a level entry covers
// Entries kept: 10 s of the channel's audio, far more than any output holds ahead of what is
// heard (the sound server is asked to buffer 2.5 s). A count fixed in entries instead kept 20 s
// at 48 kHz, 400 KiB of a playing file's memory, and only 5 s at 192 kHz.
constexpr std::int64_t peak_seconds = 10;

class output_lock {
public:
    explicit output_lock(output& out) : out_(out) { out_.lock(); }
    ~output_lock() { out_.unlock(); }
    output_lock(const output_lock&) = delete;
    output_lock& operator=(const output_lock&) = delete;

private:
    output& out_;
};

DWORD level_half(float peak) { return static_cast<DWORD>(std::lround(std::min(peak, 1.0f) * 32768.0f)); }

}  // namespace

channel::channel(std::unique_ptr<file_decoder> decoder, DWORD flags)
    : feeder_(std::make_unique<feeder>(std::move(decoder))),
      rate_(static_cast<DWORD>(feeder_->rate())),
      chans_(static_cast<DWORD>(feeder_->channels())),
      flags_(flags) {}

channel::channel(DWORD rate, DWORD chans, DWORD flags) : rate_(rate), chans_(chans), flags_(flags) {}

void channel::info(BASS_CHANNELINFO& out) const {
    out.freq = rate_;
    out.chans = chans_;
    out.flags = flags_ & BASS_SAMPLE_FLOAT;
    out.ctype = feeder_ ? BASS_CTYPE_STREAM_FILE : BASS_CTYPE_STREAM;
    out.origres = feeder_ ? static_cast<DWORD>(feeder_->bits()) : 0;
}

int channel::play(output& out, bool restart) {
    output_lock lock(out);
    notice_end();
    if (restart || finished_) {
        // A channel that played to its end starts again from its beginning.
        restart_at(0);
        finished_ = false;
    }
    if (state_ == play_state::playing && stream_) return BASS_OK;
    if (!stream_) {
        settle();
        stream_ = out.open(*this);
        if (!stream_) return BASS_ERROR_DRIVER;
    }
    stream_->start();
    state_ = play_state::playing;
    output_lost_ = false;
    return BASS_OK;
}

int channel::pause(output& out) {
    output_lock lock(out);
    notice_end();
    if (state_ == play_state::paused) return BASS_ERROR_ALREADY;
    if (state_ != play_state::playing) return BASS_ERROR_NOPLAY;
    // The run ends where it has been heard, as a stop's does: what the output had buffered ahead
    // goes at once (a sink may hold seconds of it and not give them back), and resuming starts a
    // new run from there.
    restart_at(base_ + heard_now());
    state_ = play_state::paused;
    return BASS_OK;
}

int channel::stop(output& out) {
    output_lock lock(out);
    notice_end();
    if (state_ != play_state::stopped) {
        // What was rendered but not heard is dropped; a later play goes on from what was heard.
        restart_at(base_ + heard_now());
        state_ = play_state::stopped;
    }
    output_lost_ = false;
    return BASS_OK;
}

DWORD channel::active(output& out) {
    output_lock lock(out);
    notice_end();
    switch (state_) {
        case play_state::playing: return BASS_ACTIVE_PLAYING;
        case play_state::paused: return BASS_ACTIVE_PAUSED;
        case play_state::stopped: break;
    }
    return output_lost_ ? BASS_ACTIVE_PAUSED_DEVICE : BASS_ACTIVE_STOPPED;
}

std::int64_t channel::length(output& out) {
    output_lock lock(out);
    return feeder_ ? feeder_->length() : -1;
}

std::int64_t channel::position(output& out) {
    output_lock lock(out);
    notice_end();
    return base_ + heard_now();
}

int channel::set_position(output& out, std::int64_t frame) {
    output_lock lock(out);
    notice_end();
    if (!feeder_) return BASS_ERROR_NOTAVAIL;
    std::int64_t length = feeder_->length();
    if (frame < 0 || (length >= 0 && frame > length)) return BASS_ERROR_POSITION;
    // The feeder goes there on its own thread: the call does not wait for the file.
    restart_at(frame);
    finished_ = false;
    output_lost_ = false;
    if (state_ == play_state::playing) {
        settle();
        stream_ = out.open(*this);
        if (!stream_) {
            state_ = play_state::stopped;
            return BASS_ERROR_DRIVER;
        }
        stream_->start();
    }
    return BASS_OK;
}

DWORD channel::level(output& out, int* error) {
    output_lock lock(out);
    notice_end();
    if (state_ != play_state::playing) {
        *error = BASS_ERROR_NOPLAY;
        return 0xFFFFFFFFu;
    }
    std::int64_t now = base_ + heard_now();
    std::int64_t from = now - static_cast<std::int64_t>(rate_) * 20 / 1000;
    float left = 0.0f, right = 0.0f;
    for (auto p = peaks_.rbegin(); p != peaks_.rend() && p->frame + p->count > from; ++p) {
        if (p->frame >= now) continue;
        left = std::max(left, p->left);
        right = std::max(right, p->right);
    }
    *error = BASS_OK;
    return level_half(left) | (level_half(right) << 16);
}

void channel::set_volume(output& out, float volume) {
    output_lock lock(out);
    volume_ = volume;
}

void channel::release(output& out) {
    output_lock lock(out);
    stream_.reset();
}

std::size_t channel::render(float* out, std::size_t frames, bool wait) {
    const std::size_t ch = chans_;
    std::size_t got;
    if (feeder_) {
        got = feeder_->take(out, frames, wait);
    } else {
        std::memset(out, 0, frames * ch * sizeof(float));
        got = frames;
    }
    if (volume_ != 1.0f)
        for (std::size_t i = 0; i < got * ch; ++i) out[i] *= volume_;
    std::int64_t first = base_ + written_;
    if (!feeder_ || volume_ == 0.0f) {
        peaks_.push_back({first, static_cast<std::int64_t>(got), 0.0f, 0.0f});
    } else {
        for (std::size_t at = 0; at < got; at += peak_block) {
            std::size_t n = std::min<std::size_t>(peak_block, got - at);
            const float* s = out + at * ch;
            float left = 0.0f, right = 0.0f;
            if (ch == 1) {
                for (std::size_t i = 0; i < n; ++i) left = std::max(left, std::fabs(s[i]));
                right = left;
            } else if (ch == 2) {
                for (std::size_t i = 0; i < n; ++i) {
                    left = std::max(left, std::fabs(s[2 * i]));
                    right = std::max(right, std::fabs(s[2 * i + 1]));
                }
            } else {
                // Even channels count as left, odd ones as right.
                for (std::size_t f = 0; f < n; ++f)
                    for (std::size_t c = 0; c < ch; ++c) {
                        float& side = (c & 1) ? right : left;
                        side = std::max(side, std::fabs(s[f * ch + c]));
                    }
            }
            peaks_.push_back({first + static_cast<std::int64_t>(at), static_cast<std::int64_t>(n), left, right});
        }
    }
    const std::size_t max_peaks = static_cast<std::size_t>(std::max<std::int64_t>(rate_ * peak_seconds / peak_block, 1));
    while (peaks_.size() > max_peaks) peaks_.pop_front();
    written_ += static_cast<std::int64_t>(got);
    return got;
}

void channel::notice_end() {
    if (state_ != play_state::playing || !stream_ || !stream_->drained()) return;
    if (stream_->lost()) {
        // The output went away under the run: it ends where it was heard, not after what had been
        // buffered ahead, and playing again goes on from there.
        restart_at(base_ + heard_now());
        state_ = play_state::stopped;
        output_lost_ = true;
        return;
    }
    base_ += written_;
    written_ = 0;
    stream_.reset();
    state_ = play_state::stopped;
    finished_ = true;
}

void channel::settle() {
    // A new run's stream takes seconds of samples at once: a moment for a decoder that has just
    // started (a new file, a seek) lets it start on time. A decoder that is slower than that (a
    // file that starts with a long run of undecodable bytes) is not waited for: the run starts
    // when it has something.
    if (feeder_) feeder_->settle(std::chrono::milliseconds(150));
}

void channel::restart_at(std::int64_t frame) {
    stream_.reset();
    written_ = 0;
    peaks_.clear();
    if (feeder_ && feeder_->next_frame() != frame) feeder_->seek(frame);
    base_ = frame;
}

std::int64_t channel::heard_now() {
    if (!stream_) return 0;
    return std::clamp<std::int64_t>(stream_->heard(), 0, written_);
}

}  // namespace bass
