// The engine's source for a recording: the default microphone and the loopback of the default
// speakers, each cleaned and brought to 32000 Hz stereo by its capture, mixed sample by sample
// into one stream of 32-bit samples. Keeps the mix's peaks for the level meters and keeps the
// two devices' clocks in step ("Auto Sync Function").
#pragma once

#include <sox.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "capture/resampler.h"
#include "capture/wasapi_capture.h"
#include "engine/aligned_buffer.h"
#include "engine/base_source.h"
#include "engine/samples.h"
#include "platform/coreaudio/com_object.h"
#include "platform/win32/clock.h"

// Registers the live recorder with the engine: the record jobs of this program make a Win7Recorder.
// A program that records calls it once in its main, before its first command.
void register_live_recorder();

// The endpoint lookup of the recorder: the default device of the flow for the console role.
bool find_default_endpoint(bool* is_default, ERole* role, IMMDevice** device, EDataFlow flow);
// True (and the stopwatch restarted) when `seconds` have passed since the stopwatch's reading.
bool interval_elapsed(__timeb64& stopwatch, double seconds);

// One mixed sample: 0.9 x speaker, rounded, plus 0.9 x microphone, rounded again.
sox_sample_t mix_sample(sox_sample_t speaker, sox_sample_t microphone);

class Win7Recorder : public BaseSource {
public:
    // Which stream gets the second of silence when the speaker's clock has fallen behind.
    // Since both streams are read in equal counts, the samples of a lagging speaker hold the
    // microphone's back: the speaker is the stream that is short of samples (see the drift test).
    enum class SyncTarget { lagging_stream, microphone };
    struct Options {
        // Null: the resamplers' own processor.
        Resampler::ProcessorFactory processor_factory;
        SyncTarget sync_target = SyncTarget::lagging_stream;
        DWORD poll_interval = 50;
        // Null: the captures' ClockLagMs. A test seam for the synchronisation's thresholds.
        std::function<std::int64_t(EDataFlow flow)> clock_lag;
    };

    // Throws kv_error "Device is not available" when either capture cannot be prepared.
    Win7Recorder();
    explicit Win7Recorder(const Options& options);
    ~Win7Recorder() override;

    bool start() override;
    std::size_t read(sox_sample_t* out, std::size_t n) override;
    void stop() override;
    bool seek(std::uint64_t) override { return false; }
    bool seek_time(double) override { return false; }
    void set_channels(unsigned channels) override;
    double volume() override { return 0.0; }
    sox_encodinginfo_t* encoding() override { return &encoding_; }
    sox_signalinfo_t* signal() override { return &signal_; }
    sox_oob_t* oob() override { return &oob_; }
    std::uint64_t length() override { return 0; }
    double duration() override { return 0.0; }
    bool levels(double* high, double* low) override;
    double position() override { return 0.0; }
    bool is_eof() override { return false; }
    void set_volume(int which, double value) override;
    // Stops both captures where their devices were capturing at the call (each first reads what its
    // device had captured by then and not handed over, waiting at most CWASAPICapture::stop_wait);
    // the reads then hand over what they delivered, mixed, and answer 0 once it is all out.
    void interrupt() override;
    bool finishes_after_interrupt() override { return true; }
    // The frame of the mix that the devices are capturing now: the position of the streams that
    // are delivering, the one furthest behind (a device that hands out sound ahead of time, or one
    // that runs fast, does not pull the mark past what the other has captured); when neither
    // delivers, the one furthest on. Takes each capture's own locks, one at a time (the job calls
    // it under its source mutex).
    bool frame_now(std::uint64_t* frame) override;
    // "The recording device stopped delivering sound." once a stream has ended by itself.
    std::wstring failure() override;

    CWASAPICapture* speaker_capture() { return speaker_capture_.get(); }
    CWASAPICapture* microphone_capture() { return microphone_capture_.get(); }
    bool sync_enabled() const { return sync_enabled_; }
    int sync_checks() const { return sync_checks_; }
    int sync_offset() const { return sync_offset_; }
    // The stream ended by itself (not by stop or interrupt).
    bool stream_ended() const { return stream_ended_; }

    // The "Auto Sync Function", run at the start of every read.
    void sync_step();

private:
    void build(const Options& options);
    void release_all();
    // Asks both captures to stop at the frame their devices are capturing now, then waits for
    // each to have read up to it (run_lock_ held).
    void stop_captures();
    std::size_t end_of_stream();
    // Neither stream takes more input; both hand on what they hold, then their reads answer 0.
    void end_inputs();

    __timeb64 stopwatch_{};
    bool sync_enabled_ = false;
    int sync_checks_ = 0;
    int sync_offset_ = 0;
    std::atomic<bool> mute_{false};
    std::mutex levels_lock_;
    std::atomic<bool> new_peak_{false};
    std::int32_t peak_high_ = 0;
    std::int32_t peak_low_ = 0;
    sox_signalinfo_t signal_{};
    sox_encodinginfo_t encoding_{};
    sox_oob_t oob_{};
    coreaudio::ComPtr<IMMDevice> speaker_endpoint_;
    coreaudio::ComPtr<CWASAPICapture> speaker_capture_;
    AlignedBuffer speaker_buffer_;
    coreaudio::ComPtr<IMMDevice> microphone_endpoint_;
    coreaudio::ComPtr<CWASAPICapture> microphone_capture_;
    AlignedBuffer microphone_buffer_;
    SyncTarget sync_target_ = SyncTarget::lagging_stream;
    std::function<std::int64_t(EDataFlow flow)> clock_lag_;
    // Serialises starting and stopping the captures (start, interrupt, stop, which come from the
    // job's thread and the thread that stops the job). Taken before any capture's own lock; the
    // capture threads never take it.
    std::mutex run_lock_;
    std::atomic<bool> interrupted_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> stream_ended_{false};
    std::atomic<bool> error_reported_{false};
};
