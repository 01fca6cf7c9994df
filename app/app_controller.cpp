#include "app/app_controller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "app/controller_timers.h"
#include "app/engine_front_end.h"
#include "app/player_bass.h"
#include "app/record_command.h"
#include "app/settings_manager.h"
#include "common/conversions.h"
#include "common/kv_error.h"
#include "common/logging.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"

namespace {

namespace fs = boost::filesystem;

using Idle = state2type<ControllerState::idle>;
using Loading = state2type<ControllerState::loading>;
using Playing = state2type<ControllerState::playing>;
using Recording = state2type<ControllerState::recording>;
using PlaybackPaused = state2type<ControllerState::playback_paused>;
using RecordingPaused = state2type<ControllerState::recording_paused>;

// A file-system failure on the way to a path (a symbolic-link loop, a folder that cannot be read)
// as the controller reports every failure: a kv_error whose message the user sees.
[[noreturn]] void file_system_failure(const std::wstring& path, const boost::system::error_code& error) {
    KV_THROW(kv_format(L"Can not open \"{1}\": {2}.", path, to_wide(error.message())));
}

// The path as the file system takes it: its own bytes, also for a name that is not UTF-8, which
// boost.filesystem would refuse to convert.
fs::path native(const std::wstring& path) { return fs::path(to_ansi_path(path.c_str())); }

// Neither missing nor an error: a folder counts. Any other failure of the file system is a kv_error
// naming the path as `shown`.
bool exists(const fs::path& path, const std::wstring& shown) {
    boost::system::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (status.type() == fs::file_not_found) return false;
    if (error) file_system_failure(shown, error);
    return fs::exists(status);
}

bool exists(const std::wstring& path) { return !path.empty() && exists(native(path), path); }

// A clean-up step runs whatever the steps before it did; its own failure is logged, never thrown,
// so that the steps after it and the report of the first error still come.
template <class Step>
void clean_up(const wchar_t* what, Step&& step) noexcept {
    try {
        step();
    } catch (const kv_error& e) {
        log_error(e);
    } catch (...) {
        // A callback of the window's, which has failure paths of its own.
        log_current_exception_at(what);
    }
}

void kill_timers(std::initializer_list<ControllerTimer*> timers) noexcept {
    for (ControllerTimer* timer : timers) timer->kill();
}

// Opens the target for writing without emptying it. The engine's sink truncates the file when
// it really writes, so that a command the engine refuses, or a job that fails before it writes,
// leaves an existing file as it was. Only a regular file is a target: the open does not wait (a
// FIFO without a reader would hold it for good) and anything else is refused.
void probe_writable(const std::wstring& path) {
    const int fd =
        ::open(to_ansi_path(path.c_str()).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    struct stat st {};
    const bool regular = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (fd >= 0) ::close(fd);
    if (!regular) KV_THROW(kv_format(L"Can not open \"{1}\". (fopen)", path));
}

// Removes the file that the write probe made for a recording that then wrote nothing: only while it
// is empty, so that whatever was written into it stays.
void remove_probe_file(const std::wstring& path) {
    boost::system::error_code error;
    const fs::path file = native(path);
    if (!fs::is_regular_file(file, error) || fs::file_size(file, error) != 0 || error) return;
    fs::remove(file, error);
    if (error) KV_THROW(kv_format(L"Can not remove \"{1}\": {2}.", path, to_wide(error.message())));
}

}  // namespace

app_controller::app_controller(main_settings& settings, std::shared_ptr<player_interface> player) try
    : player_(player ? std::move(player) : std::make_shared<player_bass>()), settings_(settings) {
    analyze_timer.set_callback([this] { on_analyze_timer(); });
    player_timer.set_callback([this] { on_player_timer(); });
    recorder_timer.set_callback([this] { on_recorder_timer(); });
    monitor_timer.set_callback([this] { on_monitor_timer(); });
} catch (const kv_error& e) {
    // No controller comes into being; the error goes on to whoever made it.
    log_error(e);
}

app_controller::~app_controller() {
    try {
        engine_execute(L"reset");
    } catch (...) {
    }
    // Neither step throws, so no callback of this controller is left behind.
    for (ControllerTimer* timer : {&analyze_timer, &player_timer, &recorder_timer, &monitor_timer}) {
        timer->kill();
        timer->set_callback({});
    }
}

template <class Handler>
void app_controller::dispatch(Handler&& handler) {
    switch (state_) {
    case ControllerState::idle: handler(Idle{}); break;
    case ControllerState::loading: handler(Loading{}); break;
    case ControllerState::playing: handler(Playing{}); break;
    case ControllerState::recording: handler(Recording{}); break;
    case ControllerState::playback_paused: handler(PlaybackPaused{}); break;
    case ControllerState::recording_paused: handler(RecordingPaused{}); break;
    }
}

// ---- Operations ----

// Hands over to the handler of the current state; a kv_error is cleaned up after (each step of
// `clean_up_steps` runs whatever the others do), logged and shown.
template <class Handler, class CleanUp>
void app_controller::operate(Handler&& handler, CleanUp&& clean_up_steps) {
    try {
        dispatch(handler);
    } catch (const kv_error& e) {
        clean_up_steps();
        report(e);
    }
}

void app_controller::open(const std::wstring& path) {
    operate([&](auto state) { open(state, path); }, [] {});
}

void app_controller::play() {
    operate([&](auto state) { if constexpr (requires { play(state); }) play(state); },
            [&] {
                kill_timers({&player_timer, &monitor_timer});
                clean_up(L"play", [&] { restart_waveform(); });
            });
}

void app_controller::stop() {
    operate([&](auto state) { if constexpr (requires { stop(state); }) stop(state); },
            [&] {
                clean_up(L"stop", [&] { player_->stop(); });
                clean_up(L"stop", [&] { engine_execute(L"reset"); });
                kill_timers({&analyze_timer, &recorder_timer, &player_timer, &monitor_timer});
                clean_up(L"stop", [&] { restart_waveform(); });
            });
}

void app_controller::pause() {
    operate([&](auto state) { if constexpr (requires { pause(state); }) pause(state); }, [] {});
}

void app_controller::record() {
    operate([&](auto state) { if constexpr (requires { record(state); }) record(state); },
            [&] {
                kill_timers({&recorder_timer, &monitor_timer});
                clean_up(L"record", [&] { restart_waveform(); });
            });
}

void app_controller::set_position(double seconds) {
    operate([&](auto state) { if constexpr (requires { set_position(state, seconds); }) set_position(state, seconds); },
            [] {});
}

// ---- Handlers by state ----

void app_controller::open(Idle, const std::wstring& path) { take_path(path); }

void app_controller::open(Loading, const std::wstring& path) {
    finish_loading();
    take_path(path);
}

void app_controller::open(Playing, const std::wstring& path) {
    stop_playback();
    take_path(path);
}

void app_controller::open(PlaybackPaused, const std::wstring& path) {
    stop_playback();
    take_path(path);
}

void app_controller::open(Recording, const std::wstring&) { notice(L"Cannot open a file while recording/playing"); }

void app_controller::open(RecordingPaused, const std::wstring&) {
    notice(L"Cannot open a file while recording/playing");
}

void app_controller::play(Idle) {
    if (!exists(current_path_)) return;
    player_->open(current_path_);
    player_->play();
    enter_playing();
}

void app_controller::play(Playing) { player_->play(); }

// The player timer starts here too: a resume that failed before has had it killed by the
// clean-up, and without it the end of the file would never be seen.
void app_controller::play(PlaybackPaused) {
    player_->resume();
    enter_playing();
}

void app_controller::stop(Loading) { finish_loading(); }
void app_controller::stop(Playing) { stop_playback(); }
void app_controller::stop(PlaybackPaused) { stop_playback(); }
void app_controller::stop(Recording) { stop_recording(); }
void app_controller::stop(RecordingPaused) { stop_recording(); }

void app_controller::pause(Playing) {
    player_->pause();
    set_state(ControllerState::playback_paused);
}

void app_controller::pause(Recording) {
    engine_execute(L"pause");
    set_state(ControllerState::recording_paused);
}

void app_controller::record(Idle) {
    if (current_path_.empty()) {
        take_path(L"");
        // Whatever the answer was, the controller is back in the idle state.
        record_time_(player_->length());
        analyze_timer.kill();
        set_state(ControllerState::idle);
        if (current_path_.empty()) return;
    }
    const bool existed = exists(current_path_);
    if (existed) {
        if (!ask(L"Are you sure you want to overwrite '" + current_path_ + L"'?")) return;
    } else {
        const fs::path folder = native(current_path_).parent_path();
        const std::wstring folder_name = win32::path_from_bytes(folder.string());
        if (!folder.empty() && !exists(folder, folder_name)) {
            boost::system::error_code error;
            fs::create_directories(folder, error);
            if (error) file_system_failure(folder_name, error);
        }
    }
    player_->stop();
    probe_writable(current_path_);
    try {
        // The path as it is: the engine takes a name that is not UTF-8 back to its own bytes.
        const std::wstring options = record_options(upper_case(path_extension(current_path_)), settings_);
        engine_execute(record_command(options, current_path_));
    } catch (...) {
        // The probe made the file; a recording that does not start leaves nothing behind.
        if (!existed) clean_up(L"record", [&] { remove_probe_file(current_path_); });
        throw;
    }
    probe_created_ = existed ? std::wstring() : current_path_;
    recorder_timer.start();
    monitor_timer.start();
    set_state(ControllerState::recording);
}

void app_controller::record(Playing) { notice(L"Cannot record while Playing/Converting"); }
void app_controller::record(PlaybackPaused) { notice(L"Cannot record while Playing/Converting"); }

void app_controller::record(RecordingPaused) {
    engine_execute(L"resume");
    set_state(ControllerState::recording);
}

void app_controller::set_position(Playing, double seconds) { seek(seconds); }
void app_controller::set_position(PlaybackPaused, double seconds) { seek(seconds); }

// ---- Steps ----

void app_controller::take_path(const std::wstring& path) {
    const std::wstring taken = path.empty() ? ask_path() : path;
    if (taken.empty()) return;
    if (state_ != ControllerState::idle) return;
    current_path_ = taken;
    file_name_(current_path_);
    record_time_(0.0);
    // A path that does not exist stays current without being opened: a later record records into it.
    if (!exists(current_path_)) return;
    player_->open(current_path_);
    analyze_timer.start();
    set_state(ControllerState::loading);
}

void app_controller::finish_loading() {
    record_time_(player_->length());
    analyze_timer.kill();
    set_state(ControllerState::idle);
}

// Every way into the playing state: the player timer follows the playback (a running timer is
// never doubled).
void app_controller::enter_playing() {
    player_timer.start();
    set_state(ControllerState::playing);
}

void app_controller::stop_playback() {
    player_->stop();
    kill_timers({&player_timer, &monitor_timer});
    restart_waveform();
    play_time_(0.0);
    set_state(ControllerState::idle);
}

void app_controller::stop_recording() {
    engine_execute(L"reset");
    remove_unused_target();
    kill_timers({&recorder_timer, &monitor_timer});
    record_time_(engine_time());
    file_name_(current_path_);
    restart_waveform();
    set_state(ControllerState::idle);
}

void app_controller::remove_unused_target() {
    const std::wstring created = std::exchange(probe_created_, std::wstring());
    if (created.empty() || engine_status_text() == L"success") return;
    clean_up(L"stop", [&] { remove_probe_file(created); });
}

void app_controller::seek(double seconds) {
    player_->set_position(seconds);
    // Gives the player time to settle at the new place before the next tick reads it.
    Sleep(200);
}

void app_controller::set_state(ControllerState state) {
    state_ = state;
    status_(static_cast<int>(state));
}

void app_controller::restart_waveform() { monitor_(0.0f, 0.0f, true, true); }

void app_controller::notice(const std::wstring& text) { tell_user_(text.c_str(), false); }

// Without a connected callback there is no answer, and no answer is "no".
bool app_controller::ask(const std::wstring& question) { return tell_user_(question.c_str(), true).value_or(false); }

std::wstring app_controller::ask_path() { return file_dialog_().value_or(std::wstring()); }

void app_controller::report(const kv_error& error) {
    log_error(error);
    clean_up(L"tell_user", [&] { notice(error.message()); });
}

// ---- Timer handlers ----

namespace {

// A failing handler kills only its own timer and logs; nothing is shown.
template <class Body>
void serve_tick(ControllerTimer& timer, const wchar_t* failure_text, Body&& body) {
    try {
        body();
    } catch (const kv_error& e) {
        timer.kill();
        log_error(e);
    } catch (...) {
        timer.kill();
        write_log(failure_text);
    }
}

}  // namespace

void app_controller::on_analyze_timer() {
    serve_tick(analyze_timer, L"Something wrong in on_analyze_timer()", [&] { stop(); });
}

void app_controller::on_player_timer() {
    serve_tick(player_timer, L"Something wrong in on_player_timer()", [&] {
        if (player_->is_playing() || player_->is_paused()) {
            play_time_(player_->position());
            return;
        }
        // The end of the file, or of the sound output: the latter is no end the user chose.
        const bool output_lost = player_->is_output_lost();
        stop();
        if (output_lost) {
            write_log(L"Playback stopped: the sound output went away.");
            notice(L"Playback stopped: the sound output went away.");
        }
    });
}

void app_controller::on_recorder_timer() {
    serve_tick(recorder_timer, L"Something wrong in on_recorder_timer()", [&] {
        if (engine_job_state() != 0) {
            record_time_(engine_time());
            return;
        }
        // The job ended by itself: the user's stop kills this timer before a stopped job ends.
        stop();
        const std::wstring status = engine_status_text();
        if (status != L"success") tell_user_(status.c_str(), true);
    });
}

void app_controller::on_monitor_timer() {
    serve_tick(monitor_timer, L"Something wrong in on_monitor_timer()", [&] {
        if (engine_job_state() == 0) return;
        double high = 0.0;
        double low = 0.0;
        const bool fresh = engine_levels(&high, &low);
        monitor_(static_cast<float>(high), static_cast<float>(low), fresh, false);
    });
}

// ---- Registration ----

namespace {

// An empty callback would throw at every emission; it is refused like any failed registration.
template <class Signal, class Handler>
void connect(Signal& signal, const Handler& handler, const wchar_t* failure) {
    try {
        if (!handler) throw std::bad_function_call();
        signal.connect(handler);
    } catch (...) {
        write_log(failure);
    }
}

}  // namespace

void app_controller::register_ui_handler_play_time(const play_time_handler& handler) {
    connect(play_time_, handler, L"error while registering event - register_ui_handler_play_time()");
}

void app_controller::register_ui_handler_record_time(const record_time_handler& handler) {
    connect(record_time_, handler, L"error while registering event - register_ui_handler_record_time()");
}

void app_controller::register_ui_handler_monitor(const monitor_handler& handler) {
    connect(monitor_, handler, L"error while registering event - register_ui_handler_monitor()");
}

void app_controller::register_ui_handler_status(const status_handler& handler) {
    connect(status_, handler, L"error while registering event - register_ui_handler_status()");
}

void app_controller::register_ui_handler_file_name(const file_name_handler& handler) {
    connect(file_name_, handler, L"error while registering event - register_ui_handler_file_name()");
}

void app_controller::register_ui_handler_file_dialog(const file_dialog_handler& handler) {
    connect(file_dialog_, handler, L"error while registering event - register_ui_handler_file_dialog()");
}

void app_controller::register_ui_handler_tell_user(const tell_user_handler& handler) {
    connect(tell_user_, handler, L"error while registering event - register_ui_handler_tell_user()");
}
