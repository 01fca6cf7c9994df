// The PulseAudio output: one connection with its threaded main loop, and one playback stream a
// run of a channel, at the channel's own rate and channel count in float samples (the server
// converts and mixes). The main loop's thread renders into the streams as the server asks for
// samples; the main loop's lock is the output's lock. A channel of silence gets no stream on the
// server: nothing of ours is open there while nothing is heard, so an idle device costs the
// server nothing (a recording of the speakers' monitor keeps the sink awake by itself).
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>

#include "platform/bass/bass.h"
#include "platform/bass/channel.h"
#include "platform/bass/output.h"
#include "platform/bass/stream_timing.h"
#include "platform/pulse/pulse_loop.h"

namespace bass {

namespace {

// The buffering. A long buffer, as the server's own default: the server then wakes for this
// stream about once per sink latency instead of every few milliseconds, and a busy machine has
// seconds, not milliseconds, to deliver before anything stutters. A long latency does not make
// the start late: the server rewinds what the sink has mixed ahead and plays a new stream at
// once, and a stream that goes (a stop, a pause, a seek: each ends the channel's run) is taken
// out of what the sink has mixed ahead the same way. (A corked stream's share is not taken back
// by every sink, so a stream is corked only before its start.)
//
// The latency asked of the sink is tlength - 2 * minreq (the server's rule without latency
// adjustment): 2 s, the longest a sink runs at, so that joining an idle sink never shortens what it
// can rewind (a sink that has mixed 2 s of silence ahead and may then rewind only 100 ms plays
// the new stream once that silence has been heard, up to 2 s late).
constexpr pa_usec_t buffer_usec = 2'500'000;   // tlength: what the server keeps buffered
constexpr pa_usec_t request_usec = 250'000;    // minreq: the server asks for no less at a time
// After the buffer ran dry in the middle (a stalled machine), half a second starts it again.
constexpr pa_usec_t restart_usec = 500'000;    // prebuf
// A stream whose channel had fewer frames decoded than the server asked for tries again this soon.
constexpr pa_usec_t retry_usec = 20'000;

void signal_loop(void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

// Waits on the loop (its lock held) until the operation is done; false when it could not be sent.
bool wait_for(pa_threaded_mainloop* loop, pa_operation* op) {
    if (op == nullptr) return false;
    pulse_loop::wait_for_operation(loop, op);
    return true;
}

class pulse_stream : public output_stream {
public:
    pulse_stream(pa_threaded_mainloop* loop, channel& ch) : loop_(loop), channel_(ch) {}
    ~pulse_stream() override {
        for (pa_operation* op : {timing_, draining_}) {
            if (op == nullptr) continue;
            pa_operation_cancel(op);
            pa_operation_unref(op);
        }
        if (retry_ != nullptr) {
            pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
            api->time_free(retry_);
        }
        if (stream_ == nullptr) return;
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }
    pulse_stream(const pulse_stream&) = delete;
    pulse_stream& operator=(const pulse_stream&) = delete;

    // Connects the stream, corked, to the default sink and waits until the server has it; the
    // server asks for the whole buffer at once, so it is full before the stream is uncorked.
    bool connect(pa_context* context) {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, channel_.rate(), static_cast<std::uint8_t>(channel_.chans())};
        if (channel_.chans() > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) return false;
        spec_ = spec;
        frame_bytes_ = pa_frame_size(&spec);
        pa_channel_map map;
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_WAVEEX);
        stream_ = pa_stream_new(context, "Playback", &spec, &map);
        if (stream_ == nullptr) return false;
        pa_stream_set_state_callback(stream_, [](pa_stream*, void* self) { signal_loop(static_cast<pulse_stream*>(self)->loop_); }, this);
        pa_stream_set_write_callback(stream_, [](pa_stream*, std::size_t bytes, void* self) { static_cast<pulse_stream*>(self)->fill(bytes); }, this);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(buffer_usec, &spec));
        attr.prebuf = static_cast<std::uint32_t>(pa_usec_to_bytes(restart_usec, &spec));
        attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(request_usec, &spec));
        attr.fragsize = static_cast<std::uint32_t>(-1);
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_AUTO_TIMING_UPDATE);
        if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) return false;
        for (;;) {
            pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) return true;
            if (!PA_STREAM_IS_GOOD(state)) return false;
            pa_threaded_mainloop_wait(loop_);
        }
    }

    void start() override {
        if (playing_) return;
        wanted_ = true;
        // A stream whose channel has not yet decoded enough to start (it has just been opened,
        // or has just been sought) starts from the loop's thread once it has: uncorked with less
        // than its start threshold, the sink would play it late and count the wait as heard.
        if (!ready_to_start()) return;
        // Waits for the server, so that the stream's time runs from here on; then takes the
        // stream's timing as it stands after the change. The run's time counts from the request:
        // on a busy machine the answer may wake this thread a good while after the server started
        // the stream, and counting from the wake-up would hold the position back by that while.
        const pa_usec_t requested_at = pa_rtclock_now();
        if (!wait_for(loop_, pa_stream_cork(stream_, 0, [](pa_stream*, int, void* loop) { signal_loop(loop); }, loop_)))
            return;
        playing_ = true;
        started_at_ = requested_at;
        wait_for(loop_, pa_stream_update_timing_info(stream_, [](pa_stream*, int, void* loop) { signal_loop(loop); }, loop_));
    }

    // What the sink has played of this run, from the server's timing of the stream: what the sink
    // has taken of it, less what the sink holds mixed ahead, plus the time since that was true.
    // Once the stream ran dry, what the sink holds ahead is partly silence mixed after its end,
    // which the server counts since the underrun: that is added back, so the end is heard and
    // reported when it is played, not a sink buffer later. What has been heard never goes back.
    std::int64_t heard() override {
        if (!playing_) return 0;
        const pa_timing_info* t = pa_stream_get_timing_info(stream_);
        if (t == nullptr || t->read_index_corrupt || t->read_index < 0) return played_;
        const auto frame_bytes = static_cast<std::int64_t>(frame_bytes_);
        const auto rate = static_cast<std::int64_t>(spec_.rate);
        StreamTiming timing;
        timing.taken = t->read_index / frame_bytes;
        timing.mixed_ahead = static_cast<std::int64_t>(t->sink_usec) * rate / 1'000'000;
        // Silence after the stream ran dry is the end being heard only once the channel has given
        // its last frame: before, the stream waits for its decoder (or its start threshold), and
        // the silence the sink mixes meanwhile is no part of the run.
        timing.playing = t->playing != 0 || !dry_;
        // (The server counts no silence for a stream that has not taken anything since it was
        // last uncorked: it plays on from what the sink kept for it, and the count is unknown, -1.)
        if (!timing.playing && t->since_underrun >= 0) timing.silence = t->since_underrun / frame_bytes;
        // The sink plays on after the snapshot, unless it is suspended.
        pa_usec_t age = pa_stream_is_suspended(stream_) ? 0 : pa_timeval_age(&t->timestamp);
        timing.since = static_cast<std::int64_t>(age) * rate / 1'000'000;
        // (With room for a sink whose clock runs a little faster than this machine's.)
        const auto elapsed = static_cast<std::int64_t>(pa_rtclock_now() - started_at_) * rate / 1'000'000;
        timing.elapsed = elapsed + elapsed / 100 + rate / 10;
        // A fresh snapshot as soon as this one says nothing certain of now: the stream ran dry (its
        // start or its end is to be seen at once), or the sink has played all it had mixed then.
        if (!timing.playing || age > t->sink_usec) refresh_timing();
        played_ = std::max(played_, frames_played(timing, written_));
        return played_;
    }

    bool lost() override { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)); }

    bool drained() override {
        // A stream the server has dropped (it went away) plays nothing more: the run is over.
        if (lost()) return true;
        if (!dry_) return false;
        // A frame's worth of rounding in the time.
        return heard() + 1 >= written_;
    }

private:
    // Asks the server for the stream's timing again, unless it is being asked already: used while
    // the timing says the stream does not play, so that its start or its end is seen at once.
    void refresh_timing() {
        if (timing_ != nullptr) {
            if (pa_operation_get_state(timing_) == PA_OPERATION_RUNNING) return;
            pa_operation_unref(timing_);
        }
        timing_ = pa_stream_update_timing_info(stream_, nullptr, nullptr);
    }

    void fill(std::size_t bytes) {
        bool starved = false;
        while (bytes >= frame_bytes_ && !dry_ && !starved) {
            void* data = nullptr;
            std::size_t size = bytes;
            if (pa_stream_begin_write(stream_, &data, &size) < 0 || data == nullptr) return;
            std::size_t frames = size / frame_bytes_;
            if (frames == 0) {
                pa_stream_cancel_write(stream_);
                return;
            }
            // Only what the channel's decoder has ready: this thread never waits for the file.
            std::size_t got = channel_.render(static_cast<float*>(data), frames, false);
            if (got > 0)
                pa_stream_write(stream_, data, got * frame_bytes_, nullptr, 0, PA_SEEK_RELATIVE);
            else
                pa_stream_cancel_write(stream_);
            written_ += static_cast<std::int64_t>(got);
            bytes -= std::min(bytes, got * frame_bytes_);
            if (got < frames) {
                if (channel_.exhausted(false))
                    dry_ = true;
                else
                    starved = true;
            }
        }
        // The decoder is behind (a slow read, a seek under way): the server asked for more than
        // there was, and asks no more until it has played what it has, so the stream comes back
        // for the rest shortly.
        if (starved) retry_later();
        if (wanted_ && !playing_ && ready_to_start()) {
            // (On the loop's thread: nothing to wait on; the timing is asked for at once.)
            if (pa_operation* op = pa_stream_cork(stream_, 0, nullptr, nullptr)) {
                pa_operation_unref(op);
                playing_ = true;
                started_at_ = pa_rtclock_now();
                refresh_timing();
            }
        }
        // The server is told that the run has all its samples, so that it plays them without
        // waiting for its start threshold: a run shorter than that starts all the same, also when
        // it is uncorked after this (uncorking makes the server wait for the threshold again,
        // unless the stream drains).
        if (dry_ && draining_ == nullptr) draining_ = pa_stream_drain(stream_, nullptr, nullptr);
    }

    // Enough has been written for the server to start the stream at once: its start threshold,
    // or everything the channel has.
    bool ready_to_start() const {
        return dry_ || written_ >= static_cast<std::int64_t>(restart_usec * spec_.rate / 1'000'000);
    }

    void retry_later() {
        pa_context* context = pa_stream_get_context(stream_);
        const pa_usec_t when = pa_rtclock_now() + retry_usec;
        if (retry_ != nullptr) {
            pa_context_rttime_restart(context, retry_, when);
            return;
        }
        retry_ = pa_context_rttime_new(context, when, [](pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
            auto* stream = static_cast<pulse_stream*>(self);
            const std::size_t writable = pa_stream_writable_size(stream->stream_);
            if (writable != static_cast<std::size_t>(-1)) stream->fill(writable);
        }, this);
    }

    pa_threaded_mainloop* loop_;
    channel& channel_;
    pa_stream* stream_ = nullptr;
    pa_sample_spec spec_{};
    std::size_t frame_bytes_ = 0;
    bool wanted_ = false;   // started by the channel
    bool playing_ = false;  // uncorked on the server
    pa_usec_t started_at_ = 0;  // when it was uncorked (the main loop's clock)
    bool dry_ = false;
    pa_operation* timing_ = nullptr;    // the timing asked for last
    pa_operation* draining_ = nullptr;  // the server plays out what it has of the run
    pa_time_event* retry_ = nullptr;    // fills the stream again after the decoder was behind
    std::int64_t written_ = 0;
    std::int64_t played_ = 0;     // the most that has been heard of this run so far
};

class pulse_output : public output {
public:
    explicit pulse_output(clock_proc* clock) : clock_(clock) {}
    ~pulse_output() override {
        if (loop_ == nullptr) return;
        pa_threaded_mainloop_lock(loop_);
        drop_context();
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    int connect() {
        loop_ = pa_threaded_mainloop_new();
        if (loop_ == nullptr) return BASS_ERROR_MEM;
        if (!pulse_loop::start_main_loop(loop_)) return BASS_ERROR_DRIVER;
        pa_threaded_mainloop_lock(loop_);
        int result = connect_context();
        pa_threaded_mainloop_unlock(loop_);
        return result;
    }

    void lock() override { pa_threaded_mainloop_lock(loop_); }
    void unlock() override { pa_threaded_mainloop_unlock(loop_); }

    std::unique_ptr<output_stream> open(channel& ch) override {
        if (ch.silent()) return make_clock_stream(ch, clock_);
        // The sound server may have gone away and come back since the last stream (restarted by
        // the user or the session): a connection that it dropped is made anew, so playback does
        // not stay dead until the program restarts.
        if ((context_ == nullptr || pa_context_get_state(context_) != PA_CONTEXT_READY) && connect_context() != BASS_OK)
            return nullptr;
        auto stream = std::make_unique<pulse_stream>(loop_, ch);
        if (!stream->connect(context_)) return nullptr;
        return stream;
    }

private:
    // A new connection to the default server, replacing the old one; under the loop's lock.
    int connect_context() {
        drop_context();
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Dorvex");
        if (context_ == nullptr) return BASS_ERROR_MEM;
        pa_context_set_state_callback(context_, [](pa_context*, void* loop) { signal_loop(loop); }, loop_);
        // Never start a sound server of our own: without one there is no device.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return BASS_ERROR_DRIVER;
        for (;;) {
            pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) return BASS_OK;
            if (!PA_CONTEXT_IS_GOOD(state)) return BASS_ERROR_DRIVER;
            pa_threaded_mainloop_wait(loop_);
        }
    }

    void drop_context() {
        if (context_ == nullptr) return;
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }

    clock_proc* clock_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

}  // namespace

std::unique_ptr<output> make_pulse_output(int* error, clock_proc* clock) {
    auto out = std::make_unique<pulse_output>(clock);
    *error = out->connect();
    if (*error != BASS_OK) return nullptr;
    return out;
}

}  // namespace bass
