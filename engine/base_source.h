// The audio source that a play, edit or record job pulls its samples from.
#pragma once

#include <sox.h>

#include <cstddef>
#include <cstdint>
#include <string>

class BaseSource {
public:
    virtual ~BaseSource() = default;

    virtual bool start() = 0;
    // Fills up to count interleaved samples; 0 ends the input.
    virtual std::size_t read(sox_sample_t* buffer, std::size_t count) = 0;
    virtual void stop() = 0;
    virtual bool seek(std::uint64_t samples) = 0;
    virtual bool seek_time(double seconds) = 0;
    virtual void set_channels(unsigned channels) = 0;
    virtual double volume() = 0;
    virtual sox_encodinginfo_t* encoding() = 0;
    virtual sox_signalinfo_t* signal() = 0;
    virtual sox_oob_t* oob() = 0;
    virtual std::uint64_t length() = 0;
    virtual double duration() = 0;
    // True and both values written when new level values exist since the previous call.
    virtual bool levels(double* high, double* low) = 0;
    virtual double position() = 0;
    virtual bool is_eof() = 0;
    virtual void set_volume(int which, double value) = 0;
    // Wakes a read that is blocked waiting for data; that read and every later one answer 0.
    // May be called from another thread than the reader's. Sources whose reads never block do nothing.
    virtual void interrupt() = 0;
    // True when, after interrupt(), the reads first hand over what the source already holds (a live
    // recorder's last captured sound) and answer 0 within a bounded time: a stopped job then lets
    // the flow run to that end instead of cutting it off at its next step.
    virtual bool finishes_after_interrupt() { return false; }
    // A live source: true, with the frame of its signal (counted from its first) that its devices
    // are capturing at this moment, so that a pause or resume acts there rather than where its
    // samples have got to on their way to the output. False for a source whose samples are not
    // tied to the clock (a file). May be called from another thread than the reader's.
    virtual bool frame_now(std::uint64_t* /*frame*/) { return false; }
    // Why the input ended early (a read error, a device that stopped delivering), empty when it did
    // not. The job asks once the flow has ended and makes it the status text.
    virtual std::wstring failure() = 0;
};
