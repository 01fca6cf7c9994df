// The PulseAudio output: one connection with its threaded main loop, and one playback stream a
// run of a channel, at the channel's own rate and channel count in float samples (the server
// converts and mixes). The main loop's thread renders into the streams as the server asks for
// samples; the main loop's lock is the output's lock.
#include <pulse/pulseaudio.h>

#include "platform/bass/bass.h"
#include "platform/bass/channel.h"
#include "platform/bass/output.h"
#include "platform/coreaudio/pulse_loop.h"

namespace bass {

namespace {

// What a stream keeps buffered: enough that a busy machine does not make it stutter.
constexpr pa_usec_t target_latency = 250'000;

void signal_loop(void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

class pulse_stream : public output_stream {
public:
    pulse_stream(pa_threaded_mainloop* loop, channel& ch) : loop_(loop), channel_(ch) {}
    ~pulse_stream() override {
        if (stream_ == nullptr) return;
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }
    pulse_stream(const pulse_stream&) = delete;
    pulse_stream& operator=(const pulse_stream&) = delete;

    // Connects the stream, corked, to the default sink and waits until the server has it.
    bool connect(pa_context* context) {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, channel_.rate(), static_cast<std::uint8_t>(channel_.chans())};
        if (channel_.chans() > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) return false;
        frame_bytes_ = pa_frame_size(&spec);
        pa_channel_map map;
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_WAVEEX);
        stream_ = pa_stream_new(context, "Playback", &spec, &map);
        if (stream_ == nullptr) return false;
        pa_stream_set_state_callback(stream_, [](pa_stream*, void* self) { signal_loop(static_cast<pulse_stream*>(self)->loop_); }, this);
        pa_stream_set_write_callback(stream_, [](pa_stream*, std::size_t bytes, void* self) { static_cast<pulse_stream*>(self)->fill(bytes); }, this);
        pa_stream_set_underflow_callback(stream_, [](pa_stream*, void* self) { static_cast<pulse_stream*>(self)->underflow_ = true; }, this);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(target_latency, &spec));
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING |
                                                    PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) return false;
        for (;;) {
            pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) return true;
            if (!PA_STREAM_IS_GOOD(state)) return false;
            pa_threaded_mainloop_wait(loop_);
        }
    }

    void set_playing(bool playing) override {
        if (playing == playing_) return;
        playing_ = playing;
        // Waits for the server, so that a paused stream's time stands still from here on.
        pa_operation* op = pa_stream_cork(stream_, playing ? 0 : 1, [](pa_stream*, int, void* loop) { signal_loop(loop); }, loop_);
        if (op == nullptr) return;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
        pa_operation_unref(op);
    }

    std::int64_t heard() override {
        // The server's clock of this stream: what the sink has played, its latency taken off.
        pa_usec_t usec = 0;
        if (pa_stream_get_time(stream_, &usec) < 0) return 0;
        return static_cast<std::int64_t>((usec * channel_.rate() + 500'000) / 1'000'000);
    }

    bool lost() override { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)); }

    bool drained() override {
        // A stream the server has dropped (it went away) plays nothing more: the run is over.
        if (lost()) return true;
        if (!dry_) return false;
        // A frame's worth of rounding in the time.
        return underflow_ || heard() + 1 >= written_;
    }

private:
    void fill(std::size_t bytes) {
        while (bytes >= frame_bytes_ && !dry_) {
            void* data = nullptr;
            std::size_t size = bytes;
            if (pa_stream_begin_write(stream_, &data, &size) < 0 || data == nullptr) return;
            std::size_t frames = size / frame_bytes_;
            if (frames == 0) {
                pa_stream_cancel_write(stream_);
                return;
            }
            std::size_t got = channel_.render(static_cast<float*>(data), frames);
            if (got > 0)
                pa_stream_write(stream_, data, got * frame_bytes_, nullptr, 0, PA_SEEK_RELATIVE);
            else
                pa_stream_cancel_write(stream_);
            written_ += static_cast<std::int64_t>(got);
            bytes -= std::min(bytes, got * frame_bytes_);
            if (got < frames) dry_ = true;
        }
        if (dry_) {
            // The end of a short run may not fill the server's start threshold: start it anyway.
            if (pa_operation* op = pa_stream_trigger(stream_, nullptr, nullptr)) pa_operation_unref(op);
        }
    }

    pa_threaded_mainloop* loop_;
    channel& channel_;
    pa_stream* stream_ = nullptr;
    std::size_t frame_bytes_ = 0;
    bool playing_ = false;
    bool dry_ = false;
    bool underflow_ = false;
    std::int64_t written_ = 0;
};

class pulse_output : public output {
public:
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
        if (!coreaudio::pulse::start_main_loop(loop_)) return BASS_ERROR_DRIVER;
        pa_threaded_mainloop_lock(loop_);
        int result = connect_context();
        pa_threaded_mainloop_unlock(loop_);
        return result;
    }

    void lock() override { pa_threaded_mainloop_lock(loop_); }
    void unlock() override { pa_threaded_mainloop_unlock(loop_); }

    std::unique_ptr<output_stream> open(channel& ch) override {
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

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

}  // namespace

std::unique_ptr<output> make_pulse_output(int* error) {
    auto out = std::make_unique<pulse_output>();
    *error = out->connect();
    if (*error != BASS_OK) return nullptr;
    return out;
}

}  // namespace bass
