// What the user interface drives the application through, and how it learns what happens: the six
// operations and the registration of its seven callbacks. app_controller is the implementation.
#pragma once

#include <functional>
#include <string>

class app_core {
public:
    using play_time_handler = std::function<void(double seconds)>;
    using record_time_handler = std::function<void(double seconds)>;
    // high, low (fractions of full scale), whether new values came, whether the waveform restarts.
    using monitor_handler = std::function<void(float high, float low, bool has_levels, bool restart)>;
    using status_handler = std::function<void(int state)>;
    using file_name_handler = std::function<void(const std::wstring& path)>;
    // The chosen path, or an empty text.
    using file_dialog_handler = std::function<std::wstring()>;
    // A notice with OK alone (ask false) or a question with OK and Cancel (ask true); true for OK.
    using tell_user_handler = std::function<bool(const wchar_t* text, bool ask)>;

    virtual ~app_core() = default;

    virtual void open(const std::wstring& path) = 0;
    virtual void play() = 0;
    virtual void stop() = 0;
    virtual void pause() = 0;
    virtual void record() = 0;
    virtual void set_position(double seconds) = 0;

    // Each connects its callback after those registered before; none can be taken back.
    virtual void register_ui_handler_play_time(const play_time_handler& handler) = 0;
    virtual void register_ui_handler_record_time(const record_time_handler& handler) = 0;
    virtual void register_ui_handler_monitor(const monitor_handler& handler) = 0;
    virtual void register_ui_handler_status(const status_handler& handler) = 0;
    virtual void register_ui_handler_file_name(const file_name_handler& handler) = 0;
    virtual void register_ui_handler_file_dialog(const file_dialog_handler& handler) = 0;
    virtual void register_ui_handler_tell_user(const tell_user_handler& handler) = 0;
};
