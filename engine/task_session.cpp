#include "engine/task_session.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <boost/filesystem.hpp>

#include "common/conversions.h"
#include "common/kv_error.h"
#include "common/logging.h"
#include "engine/effect_lookup.h"
#include "engine/effect_arguments.h"
#include "engine/file_access.h"
#include "engine/file_source.h"
#include "engine/live_source.h"
#include "engine/task_manager.h"
#include "platform/win32/com.h"

namespace {

// The engine's own effects at both ends of every chain. Their private data is a plain pointer to
// the job's source or sink, which the job keeps alive until the chain is gone.
struct InputPrivate {
    BaseSource* source;
    CaptureGate* gate;
};
struct OutputPrivate {
    FileSink* sink;
};

int input_start(sox_effect_t* effect) {
    BaseSource* source = static_cast<InputPrivate*>(effect->priv)->source;
    if (!source->start()) return SOX_EOF;
    double volume = source->volume();
    if (volume != std::floor(volume)) effect->out_signal.precision = 32;
    return SOX_SUCCESS;
}

int input_drain(sox_effect_t* effect, sox_sample_t* obuf, size_t* osamp) {
    const InputPrivate& input = *static_cast<InputPrivate*>(effect->priv);
    std::size_t channels = effect->out_signal.channels ? effect->out_signal.channels : 1;
    // Whole frames only: a partial frame would shift every channel of what follows.
    std::size_t wanted = *osamp - *osamp % channels;
    std::size_t n = 0;
    while (wanted != 0) {
        std::size_t got = input.source->read(obuf, wanted);
        got -= got % channels;
        if (got == 0) break;
        // A paused live source goes on being read (its levels move); what it captured while
        // paused is left out here.
        n = input.gate->keep(obuf, got / channels, channels) * channels;
        if (n != 0) break;
    }
    *osamp = n;
    return n != 0 ? SOX_SUCCESS : SOX_EOF;
}

int input_stop(sox_effect_t* effect) {
    static_cast<InputPrivate*>(effect->priv)->source->stop();
    return SOX_SUCCESS;
}

int output_start(sox_effect_t* effect) {
    unsigned p = effect->out_signal.precision;
    // Headroom for the rounding to the lower precision.
    if (effect->in_signal.mult && effect->in_signal.precision > p)
        *effect->in_signal.mult *= 1 - static_cast<double>(1u << (31 - p)) / SOX_SAMPLE_MAX;
    return SOX_SUCCESS;
}

int output_flow(sox_effect_t* effect, const sox_sample_t* ibuf, sox_sample_t*, size_t* isamp, size_t* osamp) {
    FileSink* sink = static_cast<OutputPrivate*>(effect->priv)->sink;
    *osamp = 0;
    if (!sink->writing) return SOX_SUCCESS;
    std::size_t written = sink->output->write(ibuf, *isamp);
    if (sink->signal.channels != 0) sink->frames_written += written / sink->signal.channels;
    if (written < *isamp) {
        sink->write_failed = true;
        return SOX_EOF;
    }
    return SOX_SUCCESS;
}

const sox_effect_handler_t input_handler = own_effect_handler(
    "input", SOX_EFF_MCHAN | SOX_EFF_MODIFY, input_start, nullptr, input_drain, input_stop, sizeof(InputPrivate));
const sox_effect_handler_t output_handler =
    own_effect_handler("output", SOX_EFF_MCHAN | SOX_EFF_MODIFY | SOX_EFF_PREC, output_start, output_flow, nullptr,
                       nullptr, sizeof(OutputPrivate));

// libsox's generator as it stands when the process starts; "-R" jobs start from it so that they
// repeat each other and the sox command.
const sox_int32_t initial_ranqd1 = sox_get_globals()->ranqd1;

// libsox's process-wide settings as the job's command asked for them, for the life of the job;
// the previous ones come back at its end.
class JobLibsoxSettings {
public:
    explicit JobLibsoxSettings(const LibsoxSettings& settings) : saved_(*sox_get_globals()) {
        sox_globals_t* g = sox_get_globals();
        g->repeatable = settings.repeatable ? sox_true : sox_false;
        g->ranqd1 = settings.repeatable ? initial_ranqd1 : settings.seed;
        g->verbosity = settings.verbosity;
        g->bufsiz = settings.buffer_size;
    }
    ~JobLibsoxSettings() {
        sox_globals_t* g = sox_get_globals();
        g->repeatable = saved_.repeatable;
        g->ranqd1 = saved_.ranqd1;
        g->verbosity = saved_.verbosity;
        g->bufsiz = saved_.bufsiz;
    }
    JobLibsoxSettings(const JobLibsoxSettings&) = delete;
    JobLibsoxSettings& operator=(const JobLibsoxSettings&) = delete;

private:
    sox_globals_t saved_;
};

// The job's error text with libsox's reason for it (its first line: a usage text goes on), when
// libsox gave one on this thread.
std::wstring with_libsox_reason(std::wstring text) {
    std::wstring reason = take_libsox_failure();
    reason = reason.substr(0, reason.find(L'\n'));
    if (reason.empty()) return text;
    if (!text.empty() && text.back() == L'.') text.pop_back();
    return text + L": " + reason;
}

std::wstring refused_effect_text(const char* name) {
    return with_libsox_reason(kv_format(L"invalid effect parameters for {1}", to_wide(name)));
}

// The output's comments: the input's, then those that the command added. "--comment" stores an empty comment before its text: then the command's own replace the
// input's ("--comment ''" leaves none).
sox_comments_t output_comments(sox_comments_t input, sox_comments_t given) {
    if (given != nullptr && given[0] != nullptr && given[0][0] == '\0') return sox_copy_comments(given + 1);
    sox_comments_t all = sox_copy_comments(input);
    for (sox_comments_t c = given; c != nullptr && *c != nullptr; ++c) sox_append_comment(&all, *c);
    return all;
}

}  // namespace

TaskSession::TaskSession(JobDone done, std::shared_ptr<TaskParameters> parameters)
    : on_done(std::move(done)), params(std::move(parameters)) {
    start_thread();
}

TaskSession::TaskSession(JobDone done, std::shared_ptr<TaskParameters> parameters,
                         std::shared_ptr<BaseSource> test_source)
    : on_done(std::move(done)), params(std::move(parameters)), given_source(std::move(test_source)) {
    start_thread();
}

void TaskSession::start_thread() { thread = std::thread([this] { run(); }); }

TaskSession::~TaskSession() {
    stop();
    sink.reset();
    source.reset();
    params.reset();
}

void TaskSession::stop() {
    try {
        {
            std::lock_guard<std::mutex> lock(wait_mutex);
            stopped = true;
        }
        wake.notify_all();
        {
            // A live source may be blocked in read, where no flow callback would ever see the flag.
            std::lock_guard<std::mutex> lock(source_mutex);
            if (source) source->interrupt();
        }
        // An input may be waiting in its open (a FIFO without a writer).
        input_opening.release(params->files.front()->filename);
        join_job_thread(thread);
    } catch (...) {
    }
}

void TaskSession::pause() { set_paused(true); }

void TaskSession::resume() { set_paused(false); }

void TaskSession::set_paused(bool paused) {
    bool live = false;
    std::optional<std::uint64_t> frame;
    {
        std::lock_guard<std::mutex> lock(source_mutex);
        BaseSource* current = source ? source.get() : given_source.get();
        std::uint64_t now = 0;
        if (current != nullptr) {
            live = current->frame_now(&now);
            if (live) frame = now;
        } else {
            // The recorder is still being made: what it captures is paused from its start.
            live = is_live_input();
        }
    }
    if (live) {
        capture_gate.request(paused, frame);
        return;
    }
    std::lock_guard<std::mutex> lock(sink_mutex);
    if (sink) sink->writing = !paused;
}

void TaskSession::sleep() {
    std::lock_guard<std::mutex> lock(wait_mutex);
    sleeping = true;
}

void TaskSession::wakeup() {
    {
        std::lock_guard<std::mutex> lock(wait_mutex);
        sleeping = false;
    }
    wake.notify_all();
}

void TaskSession::adjust(double seconds) {
    {
        std::lock_guard<std::mutex> lock(wait_mutex);
        seek_request = seconds;
    }
    wake.notify_all();
}

double TaskSession::progress() {
    std::lock_guard<std::mutex> lock(sink_mutex);
    if (sink) {
        double rate = sink->signal.rate;
        last_progress = rate != 0 ? static_cast<double>(sink->frames_written.load()) / rate : 0.0;
    }
    return last_progress;
}

bool TaskSession::levels(double* high, double* low) {
    std::lock_guard<std::mutex> lock(source_mutex);
    return source ? source->levels(high, low) : false;
}

int TaskSession::flow_callback(sox_bool all_done, void* job) {
    auto* self = static_cast<TaskSession*>(job);
    std::unique_lock<std::mutex> lock(self->wait_mutex);
    self->serve_requests(lock);
    // A source that finishes by itself after a stop ends the flow through its input, so that what
    // it still held reaches the output. Only this thread releases the source.
    const bool cut = self->stopped && !self->source->finishes_after_interrupt();
    return (all_done || cut) ? SOX_EOF : SOX_SUCCESS;
}

void TaskSession::serve_requests(std::unique_lock<std::mutex>& lock) {
    for (;;) {
        if (seek_request >= 0) {
            // Only this thread releases the source, so it is safe to use it here without its mutex.
            if (source) source->seek_time(seek_request);
            seek_request = -1.0;
        }
        if (!sleeping || stopped) return;
        wake.wait(lock);
    }
}

std::shared_ptr<BaseSource> TaskSession::make_source() {
    if (given_source) return given_source;
    if (is_live_input()) return make_live_source(*params);
    return std::make_shared<SingleFileSource>(*params);
}

void TaskSession::open_source() {
    // A stop that came first finds no open to release: the job must not begin one.
    if (!input_opening.begin()) KV_THROW(L"stopped");
    std::shared_ptr<BaseSource> made;
    try {
        made = make_source();
    } catch (...) {
        input_opening.end();
        throw;
    }
    input_opening.end();
    std::lock_guard<std::mutex> lock(source_mutex);
    source = std::move(made);
    // A stop that came before the source existed could not interrupt it.
    if (stopped) source->interrupt();
}

std::string TaskSession::make_temporary_file(const std::string& output_path) {
    std::string extension = boost::filesystem::path(output_path).extension().string();
    if (extension == ".m4r") extension = ".m4a";
    std::string pattern = (boost::filesystem::temp_directory_path() / ("kvcuttempXXXXXX" + extension)).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // A fresh name, created exclusively and readable only by us: nobody can have planted a link there.
    int fd = ::mkstemps(name.data(), static_cast<int>(extension.size()));
    if (fd < 0) KV_THROW(kv_format(L"Can not open {1}.", to_wide(pattern)));
    ::close(fd);
    return std::string(name.data());
}

void TaskSession::run() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    set_status_text(L"success");
    work();
    if (on_done) on_done();
    CoUninitialize();
}

void TaskSession::work() {
    JobLibsoxSettings settings(params->libsox);
    JobExitGuard exit_guard([this] { end_of_process(); });
    const FileParameter& output = *params->files.back();
    // A file output is checked before anything runs, so that what is wrong with it names it; an
    // edit of a file writes a temporary file first (the null output, a pipe or a device need none).
    const bool file_output = params->mode != CommandMode::play && names_a_file(output);
    const bool edit = params->mode == CommandMode::edit && file_output;
    bool input_opened = false;
    try {
        if (file_output) check_output_file(output.filename);
        if (edit) temporary_path = make_temporary_file(output.filename);
        for (auto& effect : user_effects) effect = nullptr;
        open_source();
        input_opened = true;
        if (source->signal()->channels > max_engine_channels)
            KV_THROW(beyond_engine_channels(
                L"The input has {1} channels, more than the engine can carry (at most {2})", source->signal()->channels));
        {
            std::lock_guard<std::mutex> lock(sink_mutex);
            sink = std::make_shared<FileSink>(*params);
            if (edit) sink->filename = temporary_path;
            if (params->mode == CommandMode::record) sink->use = OutputUse::recording;
        }
        create_user_effects();
        set_source_channels();
        complete_output_encoding();
        complete_output_signal();
        sox_comments_t given = sink->oob.comments;
        sink->oob = *source->oob();
        sink->oob.comments = output_comments(source->oob()->comments, given);
        sox_delete_comments(&given);
        sink->open();
        take_output_signal();
        chain = sox_create_effects_chain(source->encoding(), &sink->encoding);
        fill_effect_chain(chain);
        seek_instead_of_trim();
        sox_flow_effects(chain, &TaskSession::flow_callback, this);
        progress();
        std::wstring failure = flow_failure();
        cleanup();
        if (!failure.empty()) set_status_text(failure);
        // One reading of the flag decides both: a stopped edit leaves its output as it was.
        cut_short = stopped.load();
        if (edit && !cut_short && failure.empty()) {
            std::string finished;
            finished.swap(temporary_path);
            replace_output(finished, output.filename);
        }
    } catch (...) {
        cleanup();
        cut_short = stopped.load();
        // A stop while the input was being opened ends the job as any stop does, without an error.
        if (stopped && !input_opened) {
            // libsox may have reported the open that the stop cut short: that is no failure.
            set_status_text(L"success");
            write_log(L"The job was stopped while its input was being opened.");
        } else {
            set_status_text(log_current_exception(L"TaskSession::unknown error."));
        }
    }
    // The output stays as it was; the unfinished copy is of no use to anyone.
    if (!temporary_path.empty()) {
        boost::system::error_code ignored;
        boost::filesystem::remove(temporary_path, ignored);
    }
}

void TaskSession::end_of_process() {
    if (sink && sink->output) sink->output->flush();
    if (!temporary_path.empty()) ::unlink(temporary_path.c_str());
}

// The read or write error that ended the flow, or the one that closing the output found.
std::wstring TaskSession::flow_failure() {
    std::wstring failure = source->failure();
    release_chain();
    std::lock_guard<std::mutex> lock(sink_mutex);
    if (sink && sink->output) {
        std::wstring written = sink->output->failure();
        if (written.empty() && sink->write_failed)
            written = kv_format(L"'{1}' {2}", to_wide(sink->filename), to_wide("write error"));
        std::wstring closed = sink->output->close();
        if (failure.empty()) failure = !written.empty() ? written : closed;
    }
    return failure;
}

void TaskSession::release_chain() {
    if (chain != nullptr) {
        sox_delete_effects_chain(chain);
        chain = nullptr;
    }
}

void TaskSession::cleanup() {
    try {
        release_chain();
        for (auto& effect : user_effects) {
            free_effect(effect);
            effect = nullptr;
        }
        {
            std::lock_guard<std::mutex> lock(source_mutex);
            source.reset();
        }
        {
            std::lock_guard<std::mutex> lock(sink_mutex);
            sink.reset();
        }
    } catch (...) {
        write_log(L"Something wrong within TaskSession::cleanup()");
    }
}

void TaskSession::create_user_effects() {
    for (int i = 0; i < params->effect_count && i < max_user_effects; ++i) {
        const EffectParameter& parameter = params->effects[i];
        bool refused = false;
        take_libsox_failure();
        user_effects[i] = make_effect(parameter.name, parameter.argc, parameter.argv, effect_options, refused);
        if (user_effects[i] == nullptr) KV_THROW(refused_effect_text(parameter.name));
        // Before the chain exists: each channel would cost memory as soon as the effect is added.
        if (user_effects[i]->out_signal.channels > max_engine_channels)
            KV_THROW(beyond_engine_channels(L"{1}: {2} channels are more than the engine can carry (at most {3})",
                                            to_wide(parameter.name), user_effects[i]->out_signal.channels));
    }
}

void TaskSession::set_source_channels() {
    unsigned channels = 1;
    for (int i = 0; i < params->effect_count && i < max_user_effects; ++i) {
        if (user_effects[i] && user_effects[i]->in_signal.channels != 0) {
            channels = user_effects[i]->in_signal.channels;
            break;
        }
    }
    source->set_channels(channels);
}

void TaskSession::complete_output_encoding() {
    const sox_encodinginfo_t* input = source->encoding();
    // A size given without a kind is left to libsox, which picks the kind that the output offers at
    // that size (8-bit WAV is unsigned): the source's kind at a size the output lacks would make libsox
    // fall back to another size than the one asked for.
    if (sink->encoding.encoding == SOX_ENCODING_UNKNOWN && sink->encoding.bits_per_sample == 0)
        sink->encoding.encoding = input->encoding;
    if (sink->encoding.bits_per_sample == 0) sink->encoding.bits_per_sample = input->bits_per_sample;
}

void TaskSession::complete_output_signal() {
    // Completed in a copy and stored under the lock: the recorder's timer reads the progress,
    // which divides by this rate, while the job is still being built.
    sox_signalinfo_t o = sink->signal;
    const sox_signalinfo_t& in = *source->signal();
    int count = std::min(params->effect_count, max_user_effects);
    if (o.rate == 0)
        for (int i = count - 1; i >= 0; --i)
            if (user_effects[i] && user_effects[i]->out_signal.rate != 0) {
                o.rate = user_effects[i]->out_signal.rate;
                break;
            }
    if (o.channels == 0)
        for (int i = count - 1; i >= 0; --i)
            if (user_effects[i] && user_effects[i]->out_signal.channels != 0) {
                o.channels = user_effects[i]->out_signal.channels;
                break;
            }
    if (o.rate == 0) o.rate = in.rate;
    if (o.channels == 0) o.channels = in.channels;
    o.precision = in.precision;
    o.length = output_length(o);
    std::lock_guard<std::mutex> lock(sink_mutex);
    sink->signal = o;
}

sox_uint64_t TaskSession::output_length(const sox_signalinfo_t& o) const {
    const sox_signalinfo_t& in = *source->signal();
    bool known = params->combine_method != CombineMethod::concatenate;
    for (int i = 0; i < std::min(params->effect_count, max_user_effects); ++i)
        if (user_effects[i] && (user_effects[i]->handler.flags & SOX_EFF_LENGTH)) known = false;
    if (!known || in.rate == 0) return 0;
    double length = static_cast<double>(o.channels) * static_cast<double>(source->length()) * o.rate / in.rate + 0.5;
    return static_cast<sox_uint64_t>(length);
}

void TaskSession::take_output_signal() {
    // libsox settles the signal when it opens the file: a format of fixed rate or channels (.prc,
    // .wve, .gsm, .amr-nb, .vox) takes its own whatever was asked. The chain converts to what the
    // file takes, as the sox command's chain does, so that the audio keeps its speed and the time
    // counts the file's frames. The precision stays the source's: the automatic dither is decided
    // as before.
    const sox_format_t* file = sink->output->format;
    sox_signalinfo_t o = sink->signal;
    if (file->signal.rate > 0) o.rate = file->signal.rate;
    if (file->signal.channels != 0) o.channels = file->signal.channels;
    o.length = output_length(o);
    std::lock_guard<std::mutex> lock(sink_mutex);
    sink->signal = o;
    sink->encoding = file->encoding;
}

int TaskSession::add_effect(sox_effects_chain_t* target, sox_effect_t* effect, sox_signalinfo_t* in,
                            const sox_signalinfo_t* out, DitherGuard* guard) {
    if (*guard == DitherGuard::after_dither && !(effect->handler.flags & SOX_EFF_MODIFY))
        KV_THROW(L"effects that modify audio must not follow dither");
    take_libsox_failure();
    return sox_add_effect(target, effect, in, out);
}

void TaskSession::auto_effect(sox_effects_chain_t* target, const char* name, int argc, const char* const argv[],
                              sox_signalinfo_t* signal, DitherGuard* guard) {
    bool refused = false;
    take_libsox_failure();
    sox_effect_t* effect = make_effect(name, argc, argv, effect_options, refused);
    if (effect == nullptr)
        KV_THROW(refused ? refused_effect_text(name) : with_libsox_reason(kv_text(L"Failed in creating auto effect.")));
    try {
        sox_signalinfo_t out = sink->signal;
        if (add_effect(target, effect, signal, &out, guard) != SOX_SUCCESS)
            KV_THROW(with_libsox_reason(kv_text(L"Failed in creating auto effect.")));
    } catch (...) {
        free_effect(effect);
        throw;
    }
    std::free(effect);
}

void TaskSession::fill_effect_chain(sox_effects_chain_t* target) {
    write_log(L"Create Filters...");
    sox_signalinfo_t s = *source->signal();
    sox_signalinfo_t o = sink->signal;
    DitherGuard dither_guard = DitherGuard::off;
    const char* rate_quality = o.rate < 40000 ? "-vI" : "-v";

    take_libsox_failure();
    if (target->length == 0 && !add_own_effect(target, &input_handler, InputPrivate{source.get(), &capture_gate}, &s, &o))
        KV_THROW(with_libsox_reason(kv_text(L"Failed in creating source.")));

    int count = std::min(params->effect_count, max_user_effects);
    int first_dither = count;
    for (int i = 0; i < count; ++i)
        if (user_effects[i] && std::strcmp(user_effects[i]->handler.name, "dither") == 0) {
            first_dither = i;
            break;
        }
    auto add_user = [&](int i) {
        if (user_effects[i] == nullptr) return;
        const EffectParameter& parameter = params->effects[i];
        // Arguments on which the effect would crash or spin at this rate are refused first.
        check_effect_on_signal(parameter.name, parameter.argc, parameter.argv, s);
        if (add_effect(target, user_effects[i], &s, &o, &dither_guard) != SOX_SUCCESS)
            KV_THROW(with_libsox_reason(kv_text(L"Failed in creating filter.")));
        std::free(user_effects[i]);
        user_effects[i] = nullptr;
    };
    for (int i = 0; i < first_dither; ++i) add_user(i);

    const char* quality[] = {rate_quality};
    if (s.channels < o.channels && s.rate != o.rate) auto_effect(target, "rate", 1, quality, &s, &dither_guard);
    if (s.channels != o.channels) auto_effect(target, "channels", 0, nullptr, &s, &dither_guard);
    if (s.rate != o.rate) auto_effect(target, "rate", 1, quality, &s, &dither_guard);

    if (first_dither == count && s.precision > o.precision && o.precision < 24)
        auto_effect(target, "dither", 0, nullptr, &s, &dither_guard);

    for (int i = first_dither; i < count; ++i) {
        add_user(i);
        dither_guard = DitherGuard::after_dither;
    }

    take_libsox_failure();
    if (!add_own_effect(target, &output_handler, OutputPrivate{sink.get()}, &s, &o))
        KV_THROW(with_libsox_reason(kv_text(L"Failed in creating sink.")));

    for (std::size_t i = 0; i < target->length; ++i) {
        const sox_effect_t& e = target->effects[i][0];
        write_log(kv_format(L"Filter: {1} {2}Hz {3} channels {4} bits", to_wide(e.handler.name), e.out_signal.rate,
                            e.out_signal.channels, e.out_signal.precision));
    }
}

void TaskSession::seek_instead_of_trim() {
    if (chain == nullptr || chain->length < 2) return;
    sox_effect_t* effect = &chain->effects[1][0];
    const EngineEffect* row = find_engine_effect(effect->handler.name);
    if (row == nullptr || row->start_of == nullptr) return;
    sox_uint64_t start = row->start_of(effect);
    if (start != 0 && source->seek(start)) row->clear_start(effect);
}
