// The modal dialog "Settings": the sample rate, channels and quality of WAV, MP3 and OGG
// recordings. Its page ("SettingBox") lists the three formats on the left and shows one tab per
// format on the right, with the buttons OK, Cancel and Apply, under a caption band with the
// title and a close box (the close box cancels, as Cancel does). The dialog shows the settings'
// values when it opens and writes the controls back into the settings on OK or Apply when one of
// them changed (the page tells the view through its script call "setting_changed"); the next
// recording takes them from there, and they reach the profile's file at exit. The M4A values have
// no controls. A control that is missing from the page, or whose value cannot be read, is logged,
// left alone (its setting keeps what it had), and "Something went wrong!" is shown once the
// operation has gone through the others.
#pragma once

#include "app/settings_manager.h"
#include "ui/layout_view.h"
#include "ui/page_dialog.h"

class CSettingBoxView : public CLayoutView<CSettingBoxView> {
public:
    explicit CSettingBoxView(main_settings& settings = main_settings::instance()) : settings_(settings) {}

    BOOL on_event(HELEMENT he, HELEMENT target, UINT event_type, UINT_PTR reason) override;
    BOOL on_script_call(HELEMENT he, LPCSTR name, UINT argc, VALUE* argv, VALUE& retval) override;

    static constexpr const wchar_t* page_resource = L"SettingBox";
    static constexpr const wchar_t* page_load_failure = L"CSettingBoxView::OnCreate->LoadHtmlResource(L\"SettingBox\")";

    // Apply is enabled exactly while something changed since the last write.
    void set_changed(bool changed);
    bool changed() const { return changed_; }
    // The settings into the controls, each control told of its new value as the user's change
    // would, so that the page's scripts show the rows that go with it.
    void load_controls();
    // The controls into the settings, each value limited to its setting's range.
    void UpdateProfile();

private:
    friend class CLayoutView<CSettingBoxView>;
    // The focus on OK and the settings in the controls, Apply disabled.
    int on_page_loaded();

    main_settings& settings_;
    bool changed_ = false;
};

class CSettingBoxFrame : public CPageDialog<CSettingBoxView> {
public:
    // Without a parent window; run it with DoModal (its answer tells nothing more).
    explicit CSettingBoxFrame(main_settings& settings = main_settings::instance());
};

// Runs the settings dialog modally (the main window's "Settings").
void show_settings_dialog();
