// The main view's binding to the controller: its operations, the callbacks through which the
// controller changes the page, and the file dialog.
#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <filesystem>
#include <iterator>
#include <string>

#include "app/settings_manager.h"
#include "common/conversions.h"
#include "common/logging.h"
#include "platform/htmlayout/sdk/dom_element.h"
#include "platform/win32/text.h"
#include "ui/app_view.h"
#include "ui/main_view.h"
#include "ui/time_text.h"
#include "ui/time_slider.h"

namespace {

// The states' names and the caption bar's colours, by the controller's state.
struct StateLook {
    const wchar_t* text;
    const wchar_t* caption;
};
constexpr StateLook state_looks[] = {
    {L"Ready", L"transparent"},
    {L"Loading", L"transparent"},
    {L"Playing", L"#99cc00 #92c500 #8abd00 #92c500"},
    {L"Recording", L"#d33e3e"},
    {L"Pause (Playing)", L"transparent"},
    {L"Pause (Recording)", L"transparent"},
};

// The file dialog's filters: MP3 (index 1), OGG (2), WAV (3).
constexpr wchar_t file_filter[] = L"MP3 Files\0*.mp3\0OGG Files\0*.ogg\0WAV Files\0*.wav\0\0";
constexpr const wchar_t* filter_extensions[] = {L".mp3", L".ogg", L".wav"};
// Room for any path the system takes.
constexpr std::size_t file_name_size = 4096;

// Seconds as whole milliseconds, toward zero; what is no time at all is 0.
long long milliseconds(double seconds) {
    if (!std::isfinite(seconds)) return 0;
    return static_cast<long long>(std::clamp(seconds * 1000.0, double(INT_MIN), double(INT_MAX)));
}

void refresh_slider(HELEMENT slider) {
    HTMLayoutPostEvent(slider, EDIT_VALUE_CHANGED, slider, htmlayout::slider_refresh_reason);
}

}  // namespace

bool CMainView::bind_controller(app_core* controller) {
    if (controller == nullptr) return false;
    try {
        open_handler_ = [controller](const std::wstring& path) { controller->open(path); };
        play_handler_ = [controller] { controller->play(); };
        stop_handler_ = [controller] { controller->stop(); };
        pause_handler_ = [controller] { controller->pause(); };
        record_handler_ = [controller] { controller->record(); };
        position_handler_ = [controller](double seconds) { controller->set_position(seconds); };

        controller->register_ui_handler_tell_user([](const wchar_t* text, bool ask) {
            return AfxMessageBox(text, ask ? MB_OKCANCEL : MB_OK, 0) == IDOK;
        });
        controller->register_ui_handler_play_time([this](double seconds) { show_play_time(seconds); });
        controller->register_ui_handler_record_time([this](double seconds) { show_record_time(seconds); });
        controller->register_ui_handler_monitor([this](float high, float low, bool has_levels, bool restart) {
            waveform_.add_sample(high, low, has_levels, restart);
        });
        controller->register_ui_handler_status([this](int state) { show_status(state); });
        controller->register_ui_handler_file_name([this](const std::wstring& path) { show_file_name(path); });
        controller->register_ui_handler_file_dialog([this] { return choose_file(); });

        if (!main_settings::instance().tutorial_loaded) start_tutorial();
    } catch (const std::exception&) {
        report_current_exception(L"CMainView::bind_controller()", FailureNotice::shown);
        // A half-bound view must not run: the frame's creation fails.
        return false;
    }
    return true;
}

void CMainView::finish_update(bool ok) {
    if (!ok) AfxMessageBox(general_failure_message);
}

void CMainView::show_play_time(double seconds) {
    bool ok = true;
    htmlayout::dom::element root = root_element(ok);
    htmlayout::set_control_text(find_element(L"play-time-label", ok, root), format_time_label(seconds));
    htmlayout::dom::element slider = find_element(L"slider0", ok, root);
    slider.set_attribute("value", std::to_wstring(milliseconds(seconds)).c_str());
    refresh_slider(slider);
    finish_update(ok);
}

void CMainView::show_record_time(double seconds) {
    bool ok = true;
    htmlayout::dom::element root = root_element(ok);
    htmlayout::set_control_text(find_element(L"record-time-label", ok, root), format_time_label(seconds));
    // A file's length also comes here: it becomes the slider's range, and the slider can be used.
    htmlayout::dom::element slider = find_element(L"slider0", ok, root);
    slider.set_attribute("value", L"0");
    slider.set_attribute("time", std::to_wstring(milliseconds(seconds)).c_str());
    slider.set_state(0, STATE_DISABLED, true);
    refresh_slider(slider);
    finish_update(ok);
}

void CMainView::show_status(int state) {
    const StateLook& look = state >= 0 && state < static_cast<int>(std::size(state_looks)) ? state_looks[state]
                                                                                           : state_looks[0];
    bool ok = true;
    htmlayout::dom::element root = root_element(ok);
    htmlayout::set_control_text(find_element(L"state_box", ok, root), look.text);
    set_caption_color(look.caption);
    finish_update(ok);
}

void CMainView::set_caption_color(const wchar_t* color) {
    // Only logged when missing: the state's name is what matters.
    bool ok = true;
    htmlayout::dom::element root = root_element(ok);
    htmlayout::dom::element caption = find_element(L"caption_status", ok, root);
    caption.set_style_attribute("background-color", color);
}

void CMainView::show_file_name(const std::wstring& path) {
    current_path_ = path;
    const std::size_t slash = path.find_last_of(L'/');
    const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    bool ok = true;
    htmlayout::dom::element root = root_element(ok);
    htmlayout::dom::element label = find_element(L"filename", ok, root);
    label.set_attribute("file", name.c_str());
    htmlayout::set_control_text(label, name);
    finish_update(ok);
}

std::wstring CMainView::choose_file() {
    main_settings& settings = main_settings::instance();
    CFileDialog dialog(TRUE, nullptr, nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, nullptr, nullptr, 0, TRUE);
    std::wstring name(file_name_size, L'\0');
    dialog.m_ofn.lpstrFilter = file_filter;
    dialog.m_ofn.lpstrFile = name.data();
    dialog.m_ofn.nMaxFile = static_cast<DWORD>(name.size());
    // A name that does not exist yet is a new recording's; the controller asks before it
    // overwrites one.
    dialog.m_ofn.Flags &= ~OFN_OVERWRITEPROMPT;
    dialog.m_ofn.nFilterIndex = static_cast<DWORD>(settings.default_index);
    dialog.m_ofn.lpstrInitialDir = settings.default_dir.c_str();
    const INT_PTR result = dialog.DoModal();
    std::wstring path(name.c_str());
    if (result != IDOK || m_hWnd == nullptr || !IsWindow(m_hWnd)) return std::wstring();
    const DWORD index = dialog.m_ofn.nFilterIndex;
    if (dialog.GetFileExt().empty() && index >= 1 && index <= std::size(filter_extensions))
        path += filter_extensions[index - 1];
    try {
        settings.default_index = static_cast<int>(index);
        settings.default_dir = win32::from_utf8(std::filesystem::path(to_ansi_path(path.c_str())).parent_path().string());
    } catch (...) {
        // The folder and the filter are a convenience; the choice stands without them.
        report_current_exception(L"CMainView::choose_file()", FailureNotice::logged);
    }
    return path;
}
