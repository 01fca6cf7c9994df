#include "engine/task_manager.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include <unistd.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/locale/message.hpp>

#include "common/conversions.h"
#include "common/kv_error.h"
#include "common/logging.h"
#include "engine/libav_dll.h"
#include "engine/libav_format.h"
#include "engine/options_parser.h"
#include "platform/win32/command_line.h"
#include "platform/win32/text.h"

namespace {

std::mutex status_mutex;
std::wstring status;
// libsox's last failure on each thread, for the error that the failing call leads to.
thread_local std::wstring thread_failure;

// libsox and its format table are process-wide: set up once, by whichever engine object comes first.
void libsox_startup() {
    static std::once_flag once;
    std::call_once(once, [] {
        sox_init();
        // Loads the format plugins now; a lazy load on the first unknown name would take the
        // free table entries, the libav handler's among them.
        sox_format_init();
        install_format_handler(libav_format_fn);
        sox_get_globals()->output_message_handler = output_message;
    });
}

bool starts(const std::wstring& command, const wchar_t* keyword) {
    return boost::algorithm::istarts_with(command, keyword, std::locale());
}

std::mutex exit_report_mutex;
std::function<void(const std::wstring&)> exit_report;

[[noreturn]] void end_process_from_job(const std::function<void()>& flush) {
    std::wstring text = get_status_text();
    if (text.empty() || text == L"success") {
        text = L"The audio library ended the program during the job.";
        set_status_text(text);
    }
    try {
        write_log(L"The job ended the process: " + text);
        if (flush) flush();
        std::function<void(const std::wstring&)> report;
        {
            std::lock_guard<std::mutex> lock(exit_report_mutex);
            report = exit_report;
        }
        if (report) report(text);
    } catch (...) {
    }
    std::fflush(nullptr);
    ::_exit(1);
}

// exit() destroys the calling thread's thread-local objects before anything else; a watch that is
// still armed then knows that its job's thread is ending the process.
struct ExitWatch {
    std::function<void()> flush;
    bool armed = false;
    ~ExitWatch() {
        if (armed) end_process_from_job(flush);
    }
};
thread_local ExitWatch exit_watch;

}  // namespace

JobExitGuard::JobExitGuard(std::function<void()> flush) {
    exit_watch.flush = std::move(flush);
    exit_watch.armed = true;
}

JobExitGuard::~JobExitGuard() {
    exit_watch.armed = false;
    exit_watch.flush = nullptr;
}

void set_exit_report(std::function<void(const std::wstring& status)> report) {
    std::lock_guard<std::mutex> lock(exit_report_mutex);
    exit_report = std::move(report);
}

bool install_format_handler(sox_format_fn_t handler) {
    // The table is declared const but is a writable static array with free entries after the stock ones.
    auto* table = const_cast<sox_format_tab_t*>(sox_get_format_fns());
    // libsox 14.4 keeps 256 entries plus the terminator; the entry after ours must stay free.
    constexpr std::size_t table_entries = 256;
    for (std::size_t i = 0; i + 1 < table_entries; ++i) {
        if (table[i].fn == handler) return true;
        if (table[i].fn == nullptr) {
            table[i].name = nullptr;
            table[i].fn = handler;
            return true;
        }
    }
    return false;
}

void set_status_text(const std::wstring& text) {
    std::lock_guard<std::mutex> guard(status_mutex);
    status = text;
}

std::wstring get_status_text() {
    std::lock_guard<std::mutex> guard(status_mutex);
    return status;
}

std::wstring take_libsox_failure() {
    std::wstring text;
    text.swap(thread_failure);
    return text;
}

void output_message(unsigned level, const char*, const char* format, va_list arguments) {
    if (level != 1 || format == nullptr) return;
    std::lock_guard<std::mutex> guard(status_mutex);
    try {
        std::string translated = boost::locale::translate(format).str();
        char buffer[1024];
        // Bounded: a long path cuts the text instead of overflowing.
        std::vsnprintf(buffer, sizeof buffer, translated.c_str(), arguments);
        status = win32::from_utf8(buffer);
        thread_failure = status;
        write_log(status);
    } catch (const std::exception& e) {
        write_log(L"output_message() -> std::std::exception:" + to_wide(e.what()));
    }
}

TaskManager& TaskManager::instance() {
    static TaskManager engine(default_job_factory());
    return engine;
}

TaskManager::TaskManager(JobFactory factory) : factory_(std::move(factory)) {
    libsox_startup();
    try {
        LibavDLL::acquire();
        owns_libav_ = true;
    } catch (...) {
        // Without libav the engine still runs; each libav object loads the libraries itself.
    }
}

TaskManager::~TaskManager() {
    try {
        if (load_session) load_session->stop();
        if (task_session) task_session->stop();
        if (owns_libav_) LibavDLL::release();
        // libsox stays up for the process: other engine objects (tests) may share it, and the
        // process ends right after the singleton goes.
    } catch (...) {
    }
    task_session.reset();
    load_session.reset();
}

std::wstring TaskManager::status_text() const { return get_status_text(); }

double TaskManager::time() {
    // The job object stays after its job has ended, until the next job replaces it.
    if (task_session) last_time = task_session->progress();
    return last_time;
}

JobDone TaskManager::completion() {
    return [this] {
        {
            std::lock_guard<std::mutex> lock(idle_mutex_);
            job_state = JobState::idle;
        }
        idle_.notify_all();
    };
}

void TaskManager::wait_idle() {
    std::unique_lock<std::mutex> lock(idle_mutex_);
    idle_.wait(lock, [this] { return job_state == JobState::idle; });
}

bool TaskManager::wait_idle_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(idle_mutex_);
    return idle_.wait_until(lock, deadline, [this] { return job_state == JobState::idle; });
}

void TaskManager::release_jobs() {
    load_session.reset();
    task_session.reset();
}

int TaskManager::execute(const std::wstring& command) {
    if (starts(command, L"reset")) {
        if (load_session) load_session->stop();
        if (task_session) task_session->stop();
        return 0;
    }
    static const struct {
        const wchar_t* keyword;
        void (TaskJob::*request)();
    } requests[] = {{L"pause", &TaskJob::pause},
                    {L"resume", &TaskJob::resume},
                    {L"sleep", &TaskJob::sleep},
                    {L"wakeup", &TaskJob::wakeup}};
    for (const auto& r : requests) {
        if (starts(command, r.keyword)) {
            if (task_session) (task_session.get()->*r.request)();
            return 0;
        }
    }
    if (starts(command, L"adjust")) {
        std::vector<std::wstring> words = split_winmain(command);
        // A word that is no number, and none at all, is the start.
        double seconds = words.size() > 1 ? command_number(words[1]).value_or(0.0) : 0.0;
        // A position must become a count of samples: infinity and "nan" have none. A finite one
        // past the end is the end (the source limits it).
        if (!std::isfinite(seconds)) KV_THROW(kv_format(L"adjust: '{1}' is not a finite number of seconds", words[1]));
        if (task_session) task_session->adjust(seconds);
        return 0;
    }
    if (job_state != JobState::idle) return 1;
    if (starts(command, L"analyze")) {
        std::vector<std::wstring> words = split_winmain(command);
        // The path, the start, the length and the block count are all required.
        if (words.size() < 5) return 2;
        AnalyzeRequest request = parse_analyze({words.begin() + 1, words.begin() + 5});
        last_time = 0.0;
        start_analyze(request.path, request.blocks, request.start, request.length);
        return 0;
    }
    static const struct {
        const wchar_t* keyword;
        JobState state;
    } jobs[] = {{L"play", JobState::play}, {L"edit", JobState::edit_or_record}, {L"record", JobState::edit_or_record}};
    for (const auto& job : jobs) {
        if (starts(command, job.keyword)) {
            last_time = 0.0;
            start_task(command, job.state);
            return 0;
        }
    }
    return 2;
}

void TaskManager::start_task(const std::wstring& command, JobState state) {
    release_jobs();
    // The state goes in before the job's thread exists, so that a job that ends at once
    // leaves idle behind, never its own state.
    job_state = state;
    try {
        task_session = factory_.make_task(completion(), command);
    } catch (...) {
        job_state = JobState::idle;
        throw;
    }
}

void TaskManager::start_analyze(const std::wstring& path, unsigned blocks, double start, double length) {
    release_jobs();
    job_state = JobState::analyze;
    try {
        load_session = factory_.make_analyze(path, blocks, completion(), start, length);
    } catch (...) {
        job_state = JobState::idle;
        throw;
    }
}
