// Where the channels' samples go: the default PulseAudio sink, or the null output that plays
// nothing and takes samples as the clock passes.
//
// Each run of a channel (from a start, a seek or a stop to the next) has a stream of its own on the
// output, which pulls the channel's samples through channel::render. The PulseAudio output
// renders on its main loop's thread; the null output renders on the caller's thread whenever a
// stream is asked how much has been heard. A channel of silence needs no sound server: on either
// output its stream only keeps time with the clock (a clock stream).
//
// Locks: the library's own lock is taken before the output's lock, never after it. Rendering and
// everything a stream touches run under the output's lock.
#pragma once

#include <cstdint>
#include <memory>

namespace bass {

class channel;

using clock_proc = std::int64_t();  // monotonic, 100 ns ticks

class output_stream {
public:
    virtual ~output_stream() = default;
    // The stream starts playing; it plays until it goes (a run ends with its stream).
    virtual void start() = 0;
    // Frames of this run that have been heard: what the listener has had, not what was rendered.
    virtual std::int64_t heard() = 0;
    // The channel ran dry and everything it rendered has been heard, or the stream was lost.
    virtual bool drained() = 0;
    // The output dropped the stream (the sound server went away): nothing more is heard of it.
    virtual bool lost() { return false; }
};

class output {
public:
    virtual ~output() = default;
    virtual void lock() = 0;
    virtual void unlock() = 0;
    // A stream for a new run of `ch`, not yet started; null when the output cannot make one.
    virtual std::unique_ptr<output_stream> open(channel& ch) = 0;
};

std::unique_ptr<output> make_null_output(clock_proc* clock);
// Null with a BASS error code in `error` when the sound server cannot be reached. `clock` keeps
// the time of the channels of silence.
std::unique_ptr<output> make_pulse_output(int* error, clock_proc* clock);
// A stream, not yet started, that plays nothing and takes the channel's samples as `clock` passes, rendering
// them whenever it is asked how much has been heard.
std::unique_ptr<output_stream> make_clock_stream(channel& ch, clock_proc* clock);

}  // namespace bass
