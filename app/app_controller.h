// The controller behind the user interface: one state, six operations whose effect depends on it,
// the player, the engine front end, four polling timers and seven signals to the view.
//
// UI thread only: the operations, the timer handlers and so every emission run there. Each
// operation reads the state once and hands over to the handler for that state (an overload taking
// a state2type tag); in a state without a handler it does nothing.
#pragma once

#include <memory>
#include <string>

#include <boost/signals2/signal.hpp>

#include "app/app_core.h"
#include "app/player_interface.h"
#include "app/settings_manager.h"

struct kv_error;

// The values are the words that `status` carries and the view shows.
enum class ControllerState : int {
    idle = 0,              // "Ready"
    loading = 1,           // "Loading": a file has just been opened in the player
    playing = 2,           // "Playing"
    recording = 3,         // "Recording"
    playback_paused = 4,   // "Pause (Playing)"
    recording_paused = 5,  // "Pause (Recording)"
};

template <ControllerState state>
struct state2type {};

class app_controller final : public app_core {
public:
    // Reads the recording formats from `settings` and plays through `player`: by default the
    // process's settings and a player_bass, whose failure to load its library or to open the
    // output device is logged and passed on (kv_error). The timers' callbacks are set to this
    // controller's handlers; nothing starts and nothing is emitted.
    explicit app_controller(main_settings& settings = main_settings::instance(),
                            std::shared_ptr<player_interface> player = nullptr);
    // Sends "reset" to the engine, kills the timers and empties their callbacks.
    ~app_controller() override;
    app_controller(const app_controller&) = delete;
    app_controller& operator=(const app_controller&) = delete;

    void open(const std::wstring& path) override;
    void play() override;
    void stop() override;
    void pause() override;
    void record() override;
    void set_position(double seconds) override;

    void register_ui_handler_play_time(const play_time_handler& handler) override;
    void register_ui_handler_record_time(const record_time_handler& handler) override;
    void register_ui_handler_monitor(const monitor_handler& handler) override;
    void register_ui_handler_status(const status_handler& handler) override;
    void register_ui_handler_file_name(const file_name_handler& handler) override;
    void register_ui_handler_file_dialog(const file_dialog_handler& handler) override;
    void register_ui_handler_tell_user(const tell_user_handler& handler) override;

    // The timers' handlers.
    void on_analyze_timer();
    void on_player_timer();
    void on_recorder_timer();
    void on_monitor_timer();

    ControllerState state() const { return state_; }
    const std::wstring& current_path() const { return current_path_; }

private:
    template <class Handler>
    void dispatch(Handler&& handler);
    template <class Handler, class CleanUp>
    void operate(Handler&& handler, CleanUp&& clean_up_steps);

    void open(state2type<ControllerState::idle>, const std::wstring& path);
    void open(state2type<ControllerState::loading>, const std::wstring& path);
    void open(state2type<ControllerState::playing>, const std::wstring& path);
    void open(state2type<ControllerState::recording>, const std::wstring& path);
    void open(state2type<ControllerState::playback_paused>, const std::wstring& path);
    void open(state2type<ControllerState::recording_paused>, const std::wstring& path);
    void play(state2type<ControllerState::idle>);
    void play(state2type<ControllerState::playing>);
    void play(state2type<ControllerState::playback_paused>);
    void stop(state2type<ControllerState::loading>);
    void stop(state2type<ControllerState::playing>);
    void stop(state2type<ControllerState::recording>);
    void stop(state2type<ControllerState::playback_paused>);
    void stop(state2type<ControllerState::recording_paused>);
    void pause(state2type<ControllerState::playing>);
    void pause(state2type<ControllerState::recording>);
    void record(state2type<ControllerState::idle>);
    void record(state2type<ControllerState::playing>);
    void record(state2type<ControllerState::playback_paused>);
    void record(state2type<ControllerState::recording_paused>);
    void set_position(state2type<ControllerState::playing>, double seconds);
    void set_position(state2type<ControllerState::playback_paused>, double seconds);

    void take_path(const std::wstring& path);
    void finish_loading();
    void enter_playing();
    void stop_playback();
    void stop_recording();
    // After a recording that failed before it wrote anything: the file that the write probe
    // created is removed while it is still empty.
    void remove_unused_target();
    void seek(double seconds);

    void set_state(ControllerState state);
    // The waveform starts again from its first column.
    void restart_waveform();
    // A notice: tell_user with ask false, the answer not used.
    void notice(const std::wstring& text);
    bool ask(const std::wstring& question);
    std::wstring ask_path();
    // Logs the error's message and location and shows the message as a notice.
    void report(const kv_error& error);

    boost::signals2::signal<void(double)> play_time_;
    boost::signals2::signal<void(double)> record_time_;
    boost::signals2::signal<void(float, float, bool, bool)> monitor_;
    boost::signals2::signal<void(int)> status_;
    boost::signals2::signal<void(const std::wstring&)> file_name_;
    boost::signals2::signal<std::wstring()> file_dialog_;
    boost::signals2::signal<bool(const wchar_t*, bool)> tell_user_;
    std::shared_ptr<player_interface> player_;
    std::wstring current_path_;
    std::wstring probe_created_;  // the recording's target when the write probe created it
    ControllerState state_ = ControllerState::idle;
    main_settings& settings_;
};
