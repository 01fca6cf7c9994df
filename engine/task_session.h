// One play, edit or record job: a libsox effects chain from a source to a file sink, run on a
// thread of its own.
#pragma once

#include <sox.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/base_source.h"
#include "engine/capture_gate.h"
#include "engine/effect_chain.h"
#include "engine/engine_jobs.h"
#include "engine/file_access.h"
#include "engine/file_sink.h"
#include "engine/task_parameters.h"

// The chain assembly's guard against effects that change sample values after a user "dither".
enum class DitherGuard { off = -1, after_dither = 2 };

class TaskSession : public TaskJob {
public:
    // Starts the job's thread at once.
    TaskSession(JobDone on_done, std::shared_ptr<TaskParameters> params);
    // Makes the job with a source of the caller's making instead of the one its first file names
    // (a test's own source); the rest of the job is the same.
    TaskSession(JobDone on_done, std::shared_ptr<TaskParameters> params, std::shared_ptr<BaseSource> given_source);
    ~TaskSession() override;
    TaskSession(const TaskSession&) = delete;
    TaskSession& operator=(const TaskSession&) = delete;

    void stop() override;
    void pause() override;
    void resume() override;
    void sleep() override;
    void wakeup() override;
    void adjust(double seconds) override;
    double progress() override;
    bool levels(double* high, double* low) override;

    // Whether a stop ("reset") cut the job short: the flow ended before its input did, and an edit
    // left its output as it was. Meaningful once the job has ended.
    bool was_stopped() const { return cut_short; }

    // The temporary file's name for an output path: "kvcuttemp", a fresh part, and the output's
    // extension (".m4r" becomes ".m4a"), in the temporary folder; the file is made exclusively.
    static std::string make_temporary_file(const std::string& output_path);

private:
    void start_thread();
    void run();
    // The job's work between its start and its completion callback, with libsox set up for it.
    void work();
    void cleanup();
    void release_chain();
    static int flow_callback(sox_bool all_done, void* job);
    void serve_requests(std::unique_lock<std::mutex>& lock);
    // Pause (true) or resume: a live source's at the frame it is capturing now, any other by the
    // sink's writing flag.
    void set_paused(bool paused);

    // Chain assembly.
    void create_user_effects();
    void set_source_channels();
    void complete_output_encoding();
    void complete_output_signal();
    // The output's length in samples for the signal `o`, 0 when it is not known.
    sox_uint64_t output_length(const sox_signalinfo_t& o) const;
    // After the output is open: its rate, channels and encoding as libsox settled them.
    void take_output_signal();
    void fill_effect_chain(sox_effects_chain_t* chain);
    void auto_effect(sox_effects_chain_t* chain, const char* name, int argc, const char* const argv[],
                     sox_signalinfo_t* signal, DitherGuard* guard);
    int add_effect(sox_effects_chain_t* chain, sox_effect_t* effect, sox_signalinfo_t* in,
                   const sox_signalinfo_t* out, DitherGuard* guard);
    // When the first effect starts by skipping (a row of engine_effects() with seek hooks), seeks
    // the source there instead.
    void seek_instead_of_trim();
    // Whether the job's input is the live recorder (its first file's type).
    bool is_live_input() const { return params->files.front()->filetype == live_recorder_type; }
    std::shared_ptr<BaseSource> make_source();
    void open_source();
    std::wstring flow_failure();
    // The process ends from inside the job (libsox calls exit() when it runs out of memory): what
    // the output holds is put into it, and an edit's temporary file goes.
    void end_of_process();

    // The three mutexes are never held together, nor with input_opening's.
    std::atomic<bool> stopped{false};
    std::atomic<bool> cut_short{false};
    bool sleeping = false;
    std::condition_variable wake;
    std::mutex wait_mutex;
    std::mutex source_mutex;
    std::mutex sink_mutex;
    std::thread thread;
    JobDone on_done;
    double last_progress = 0.0;
    double seek_request = -1.0;
    sox_effect_t* user_effects[max_user_effects] = {};
    sox_effects_chain_t* chain = nullptr;
    std::shared_ptr<TaskParameters> params;
    std::shared_ptr<BaseSource> source;
    std::shared_ptr<FileSink> sink;

    std::shared_ptr<BaseSource> given_source;
    EffectOptions effect_options;  // the effects' argument vectors, kept for the life of the job
    std::string temporary_path;    // an edit's temporary file while it exists
    InputOpening input_opening;    // the open of the input, which may wait for a FIFO's writer
    CaptureGate capture_gate;      // pause and resume of a live source, applied as its frames arrive
};
