// Turns one capture stream into the recorder's format on a thread of its own: the capture thread
// pushes raw samples into the input ring, a libsox chain converts them to the processing rate,
// cleans them with an rtc_processor and converts them to the target rate and channels, and the
// recorder pulls the finished samples from the output ring.
#pragma once

#include <sox.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/ring_buffer.h"
#include "engine/effect_chain.h"

class rtc_processor;

// A ring of 32-bit samples with its lock and its condition, shared by one writing and one
// reading thread. Counts are in samples; the ring counts bytes.
class SampleRing {
public:
    // A ring that holds this many bytes or more takes no further delivery: it bounds the backlog.
    static constexpr std::uint32_t ceiling = 0x200000;

    // name tells the ring apart in the log; stopped is the owner's flag, written under this
    // ring's lock.
    SampleRing(const wchar_t* name, const std::atomic<bool>& stopped);

    // Appends count samples (zeros when samples is null), or drops them whole when stopped,
    // closed or at the ceiling; wakes every reader either way. Throws std::bad_alloc when the ring
    // cannot grow.
    void put(const sox_sample_t* samples, std::size_t count);
    // Waits until more than count samples are queued, the ring is closed or stopped is set;
    // copies count samples and returns count. A closed ring that holds no more than count
    // samples hands out what it holds in whole frames (possibly none); a stopped one answers 0.
    std::size_t take(sox_sample_t* dst, std::size_t count);

    // No more samples will come: later deliveries are dropped, readers take what is left and then
    // get 0. Wakes every reader.
    void close();
    // The same with mutex held; the caller wakes the readers.
    void close_locked() { closed_ = true; }
    // Empty and open again, for a run whose frames have frame_samples samples; the caller holds mutex.
    void reopen(std::size_t frame_samples);
    // Forgets every queued sample and any run of drops; the caller holds mutex.
    void clear();
    // The caller holds mutex.
    bool closed() const { return closed_; }

    std::uint32_t fill_bytes();
    // Deliveries dropped at the ceiling, and the runs of them (each run is logged once, as it begins).
    std::uint64_t dropped_deliveries();
    std::uint64_t drop_episodes();

    std::mutex mutex;
    std::condition_variable condition;
    RingBuffer ring;  // touched only under mutex

private:
    const wchar_t* name_;
    const std::atomic<bool>& stopped_;
    std::uint64_t dropped_ = 0;
    std::uint64_t episodes_ = 0;
    bool in_episode_ = false;  // the last delivery was dropped at the ceiling
    bool closed_ = false;
    std::size_t frame_samples_ = 1;  // a closed ring's last read holds whole frames
    // Readers waiting, and the smallest fill (bytes) that one of them waits to exceed: a delivery
    // that leaves the fill at or below it wakes nobody, since every waiter would sleep again.
    unsigned waiters_ = 0;
    std::uint64_t smallest_wait_ = UINT64_MAX;
};

// One step of the processing chain between the chain's own input and output effects.
struct ChainStep {
    std::string effect;    // "channels", "rate" or "rtc_processor"
    std::string argument;  // the rate step's option, "-v" or "-vI"; empty for the others
    double rate;           // the samples' rate after the step
    unsigned channels;     // their channel count after the step

    bool operator==(const ChainStep&) const = default;
};

// The steps from the device format to the target format: at most two channels into the
// processor, which runs at 8000, 16000 or 32000 Hz. Throws kv_error for a rate or channel
// count that no chain can serve (zero, negative or not finite).
std::vector<ChainStep> plan_chain(double in_rate, unsigned in_channels, double out_rate, unsigned out_channels);

class Resampler {
public:
    // Makes the processor for one chain run: rate and channels of the processing format, noise
    // suppression when noise is set. A factory that answers null leaves the processor out.
    using ProcessorFactory = std::function<std::shared_ptr<rtc_processor>(int rate, int channels, bool noise)>;

    Resampler();
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    void start(unsigned in_channels, unsigned out_channels, bool noise, double in_rate, double out_rate);
    // Stops and joins the worker. Safe from any thread but the worker, also from two at once.
    void reset();
    // No more input comes: the worker runs what is queued through the chain (its filters' tails
    // included) and ends; the output keeps what it made. Later writes are dropped. Safe from any
    // thread; it never waits for the worker.
    void end_input();
    void write_input(const sox_sample_t* samples, std::size_t count);
    // count samples once more than count are queued. After end_input, once the worker has handed
    // on everything, the last read may hold fewer (whole frames), and then reads answer 0; after
    // reset (or a failed chain) they answer 0 at once.
    std::size_t read_output(sox_sample_t* dst, std::size_t count);

    // The seam for the processor; set it while stopped. The default makes a real one with gain
    // control on and, for noise, moderate noise suppression.
    void set_processor_factory(ProcessorFactory factory);
    static ProcessorFactory default_processor_factory();

    bool is_stopped() const { return stopped_; }
    // The samples the chain takes from the input ring at a time: libsox's block size when the
    // stream started. A flow that starts while another thread has raised libsox's process-wide
    // block size (for an output file's buffer) still moves in these blocks.
    std::size_t chain_block() const { return chain_block_; }
    SampleRing& input_ring() { return input_; }
    SampleRing& output_ring() { return output_; }

    // For the chain's own effects, on the worker.
    std::size_t read_input(sox_sample_t* dst, std::size_t count);
    std::size_t write_output(const sox_sample_t* samples, std::size_t count);
    // An exception caught in one of the chain's callbacks, which must not let it cross libsox's
    // C code; rethrown once the flow has returned. Worker only.
    std::exception_ptr effect_failure;

private:
    void core_process();
    void run_chain(std::shared_ptr<rtc_processor>& processor);
    // The worker's clean-up. A run whose input was ended and fully handed on keeps its output
    // for the readers; any other run stops the stream and empties both rings.
    void finish(bool failed);
    void reset_locked();

    // Lock order: worker_mutex_, then input_.mutex, then output_.mutex; no ring lock is held while
    // waiting for the worker. stopped_ is written only while both ring locks are held.
    std::atomic<bool> stopped_{true};
    bool noise_ = false;
    SampleRing input_;
    SampleRing output_;
    std::mutex worker_mutex_;  // serialises start and reset, which may come from two threads
    std::thread worker_;
    sox_effects_chain_t* chain_ = nullptr;
    std::atomic<std::size_t> chain_block_{0};
    EffectOptions chain_options_;  // the argument vectors of the chain's steps, kept while it lives
    sox_signalinfo_t input_signal_;
    sox_signalinfo_t output_signal_;
    // The chain keeps pointers to these: they live as long as the object.
    sox_encodinginfo_t in_encoding_;
    sox_encodinginfo_t out_encoding_;
    ProcessorFactory make_processor_;
};
