// CMainView: the main window's content, the page "Default" inside the main frame. It turns the
// page's buttons, its options menu, the time slider, dropped files and folders and the first-start
// tutorial into calls on the controller, and shows what the controller tells it: the playback and
// recording times with the slider, the state with the caption's colour, the file's name and the
// waveform (CMonitor, the control the page asks for with <widget type="monitor">).
//
// bind_controller ties the view to an app_core: the view's six operations call the controller,
// and the controller's seven callbacks reach the view. The main frame binds once, after the page
// is loaded; the controller, and with it the callbacks, goes before the view object does.
//
// Every page update looks its elements up by id; a missing element is logged and the update ends
// with "Something went wrong!". UI thread only.
#pragma once

#include <functional>
#include <string>

#include "app/app_core.h"
#include "ui/layout_view.h"
#include "ui/waveform.h"

class CMainView : public CLayoutView<CMainView> {
public:
    CMainView();
    ~CMainView() override;

    // The view's own window class, registered once per process, and its page.
    static constexpr const wchar_t* window_class_name = L"Karvelin UI View";
    static constexpr const wchar_t* page_resource = L"Default";
    static constexpr const wchar_t* page_load_failure = L"CMainView::OnCreate - LoadHtmlResource(L\"Default\")";

    // The page's behavior events: clicks, the options menu's items and the slider's seek.
    BOOL on_event(HELEMENT he, HELEMENT target, UINT event_type, UINT_PTR reason) override;
    // The page's <widget type="monitor"> is the waveform.
    LRESULT on_create_control(NMHL_CREATE_CONTROL& notification);
    LRESULT on_destroy_control(NMHL_DESTROY_CONTROL& notification);

    // Points the view's operations at `controller` and registers the view's callbacks with it;
    // starts the tutorial on the first start. False when there is no controller, or when the
    // binding failed half-way (logged, and "Something went wrong!" shown).
    bool bind_controller(app_core* controller);

    // The controller's callbacks.
    void show_play_time(double seconds);
    void show_record_time(double seconds);
    void show_status(int state);
    void show_file_name(const std::wstring& path);
    // The file dialog: the chosen path (with the filter's extension when it has none), or an
    // empty text.
    std::wstring choose_file();

    // Hides the controls and shows the tutorial's first step.
    void start_tutorial();

    // The path last published by the controller.
    const std::wstring& current_path() const { return current_path_; }
    CMonitor& waveform() { return waveform_; }
    const CMonitor& waveform() const { return waveform_; }

protected:
    void OnDestroy();
    void OnDropFiles(HDROP drop);
    // Another window took the mouse capture: a drag of the slider ends.
    LRESULT OnCaptureChanged(WPARAM, LPARAM new_owner);
    DECLARE_MESSAGE_MAP()

private:
    // Whether the click or the menu item was the view's.
    bool on_click(const std::wstring& id);
    bool on_menu_item(HELEMENT item);
    void tutorial_step(const std::wstring& id);
    void set_caption_color(const wchar_t* color);
    // A page update: the flag its lookups clear; false shows the general failure message.
    static void finish_update(bool ok);

    std::function<void(const std::wstring&)> open_handler_;
    std::function<void()> play_handler_;
    std::function<void()> stop_handler_;
    std::function<void()> pause_handler_;
    std::function<void()> record_handler_;
    std::function<void(double)> position_handler_;
    CMonitor waveform_;
    std::wstring current_path_;
};
