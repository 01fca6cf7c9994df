/*
 * Binds the settings dialog's page to main_settings. Two tables pair each drop-down with a member
 * pointer and a range. load_controls walks them to put the settings into the page, and
 * UpdateProfile walks them in the same order to read the page back, with the MP3 mode radios
 * handled by hand between the two tables. A page script's call marks a change, which enables
 * Apply, and Apply and OK write only when a change is marked. A failure along the way sets a flag,
 * and the general failure message appears once at the end.
 */
#include "ui/setting_box.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>

#include "common/conversions.h"
#include "common/logging.h"
#include "platform/htmlayout/sdk/dom_element.h"
#include "platform/htmlayout/sdk/event_reasons.h"
#include "ui/app_view.h"

namespace {

constexpr int dialog_width = 420;
constexpr int dialog_height = 420;

// A drop-down and the setting it stands for, with the setting's range.
struct NumberControl {
    const wchar_t* id;
    // The unsigned member that the control reads and writes, applied with .* to the view's
    // settings_.
    unsigned int main_settings::*setting;
    // low and high bound only what UpdateProfile writes, not what load_controls shows.
    unsigned int low;
    unsigned int high;
    // Filling tells the control of its value; the two MP3 quality lists are not told, their rows
    // being shown by the mode radios.
    bool told;
};

// The bounds shared by the three rate controls.
constexpr unsigned int low_rate = 8000;
constexpr unsigned int high_rate = 48000;

// The controls in the order the dialog fills and reads them; the MP3 mode radios come between
// these two groups.
constexpr NumberControl before_modes[] = {
    {L"mp3_frq", &main_settings::mp3_frq, low_rate, high_rate, true},
    {L"mp3_chn", &main_settings::mp3_chn, 1, 2, true},
};
constexpr NumberControl after_modes[] = {
    {L"mp3_normal_bitrate", &main_settings::mp3_bitrate, 8, 320, false},
    {L"mp3_vbr_quality", &main_settings::mp3_vbrquality, 0, 9, false},
    {L"ogg_frq", &main_settings::ogg_frq, low_rate, high_rate, true},
    {L"ogg_chn", &main_settings::ogg_chn, 1, 2, true},
    {L"ogg_select", &main_settings::ogg_quality, 0, 10, true},
    {L"wav_frq", &main_settings::wav_frq, low_rate, high_rate, true},
    {L"wav_chn", &main_settings::wav_chn, 1, 2, true},
};

// What a change by the user sends the control, so that the page's scripts run.
void tell_changed(HELEMENT he) {
    BOOL handled = FALSE;
    HTMLayoutSendEvent(he, BUTTON_STATE_CHANGED, he, htmlayout::no_reason, &handled);
}

std::optional<int> int_value(HELEMENT he) {
    // The VALUE is cleared on both paths before the answer is given.
    VALUE v = htmlayout::control_value(he);
    INT n = 0;
    const bool read = ValueIntData(&v, &n) == HV_OK;
    ValueClear(&v);
    if (!read) return std::nullopt;
    return n;
}

unsigned int limited(int value, unsigned int low, unsigned int high) {
    // The low bound is checked while the value is still signed. Cast first, a negative value would
    // wrap to a huge unsigned one and come out as high. limited(-1, 0, 9) gives 0, and
    // limited(500, 8, 320) gives 320.
    if (value < static_cast<int>(low)) return low;
    return std::min(static_cast<unsigned int>(value), high);
}

}  // namespace

// ---- CSettingBoxView ----

int CSettingBoxView::on_page_loaded() {
    bool ok = true;
    htmlayout::dom::element ok_button = find_element(L"ok-button", ok, root_element(ok));
    if (ok_button.is_valid()) ok_button.set_state(STATE_FOCUS, 0);
    load_controls();
    // The page's scripts answer the filling as they answer the user: that is no change.
    set_changed(false);
    return 0;
}

void CSettingBoxView::set_changed(bool changed) {
    // Nothing is done when the flag already has this value, so repeated script calls touch the
    // button only once.
    if (changed == changed_) return;
    changed_ = changed;
    bool ok = true;
    htmlayout::dom::element apply = find_element(L"apply-button", ok, root_element(ok));
    // A change clears the disabled state, and no change sets it.
    if (apply.is_valid()) apply.set_state(changed ? 0 : STATE_DISABLED, changed ? STATE_DISABLED : 0, true);
}

void CSettingBoxView::load_controls() {
    bool ok = true;
    try {
        htmlayout::dom::element root = root_element(ok);
        auto fill = [&](const NumberControl& c) {
            htmlayout::dom::element control = find_element(c.id, ok, root);
            if (!control.is_valid()) return;
            htmlayout::set_control_number(control, static_cast<int>(settings_.*c.setting), T_INT);
            // Only controls marked told get the change event; a control that is not found is
            // skipped.
            if (c.told) tell_changed(control);
        };
        for (const NumberControl& c : before_modes) fill(c);
        const bool vbr = settings_.mp3_vbr == 1;
        // mode1 is the VBR radio and mode0 the normal one. The radio that goes off is set first,
        // and only the one that comes on is told, so the page's scripts run once for the chosen
        // mode.
        htmlayout::dom::element off = find_element(vbr ? L"mode0" : L"mode1", ok, root);
        htmlayout::dom::element on = find_element(vbr ? L"mode1" : L"mode0", ok, root);
        if (off.is_valid()) htmlayout::set_control_number(off, FALSE, T_BOOL);
        if (on.is_valid()) {
            htmlayout::set_control_number(on, TRUE, T_BOOL);
            tell_changed(on);
        }
        for (const NumberControl& c : after_modes) fill(c);
    } catch (const std::exception&) {
        report_current_exception(L"COptionsView::UpdateProfile()", FailureNotice::logged);
        ok = false;
    }
    // However many steps failed, the user sees one message.
    if (!ok) AfxMessageBox(general_failure_message);
}

void CSettingBoxView::UpdateProfile() {
    bool ok = true;
    try {
        htmlayout::dom::element root = root_element(ok);
        // A control whose value cannot be read leaves its setting as it was.
        auto read = [&](const wchar_t* id) -> std::optional<int> {
            htmlayout::dom::element control = find_element(id, ok, root);
            if (!control.is_valid()) return std::nullopt;
            std::optional<int> value = int_value(control);
            if (!value) {
                write_log(page_name.str() + L" :: value ( id:" + id + L" ) is no number");
                ok = false;
            }
            return value;
        };
        auto store = [&](const NumberControl& c) {
            if (std::optional<int> value = read(c.id)) settings_.*c.setting = limited(*value, c.low, c.high);
        };
        for (const NumberControl& c : before_modes) store(c);
        std::optional<int> normal = read(L"mode0");
        std::optional<int> vbr = read(L"mode1");
        // Both radios must be read. VBR is chosen only when mode1 is on and mode0 off: mode0 = 0
        // with mode1 = 1 gives 1, and both on gives 0.
        if (normal && vbr) settings_.mp3_vbr = *vbr != 0 && *normal == 0 ? 1 : 0;
        for (const NumberControl& c : after_modes) store(c);
    } catch (const std::exception&) {
        report_current_exception(L"COptionsView::UpdateProfile()", FailureNotice::logged);
        ok = false;
    }
    if (!ok) AfxMessageBox(general_failure_message);
}

BOOL CSettingBoxView::on_script_call(HELEMENT, LPCSTR name, UINT, VALUE*, VALUE& retval) {
    if (name == nullptr || std::strcmp(name, "setting_changed") != 0) return FALSE;
    set_changed(true);
    // The script gets the integer 0 back.
    ValueIntDataSet(&retval, 0, T_INT, 0);
    return TRUE;
}

BOOL CSettingBoxView::on_event(HELEMENT, HELEMENT target, UINT event_type, UINT_PTR) {
    if (event_type != BUTTON_CLICK) return FALSE;
    const wchar_t* id = htmlayout::dom::element(target).get_attribute("id");
    const std::wstring which = id != nullptr ? id : L"";
    if (which == L"cancel-button") {
        end_dialog(IDCANCEL);
        return TRUE;
    }
    if (which == L"close_box") {
        close_frame();
        return TRUE;
    }
    if (which == L"apply-button") {
        // Apply writes only a marked change and then disables itself, while the dialog stays open.
        if (changed_) UpdateProfile();
        set_changed(false);
        return TRUE;
    }
    if (which == L"ok-button") {
        // OK writes a marked change before ending; Cancel ends with nothing written.
        if (changed_) UpdateProfile();
        end_dialog(IDOK);
        return TRUE;
    }
    return FALSE;
}

// ---- CSettingBoxFrame ----

CSettingBoxFrame::CSettingBoxFrame(main_settings& settings)
    : CPageDialog(dialog_width, dialog_height, L"Settings", nullptr, settings) {}

void show_settings_dialog() {
    // The dialog works on main_settings::instance(), the constructor's default, and its answer is
    // not used.
    CSettingBoxFrame dialog;
    dialog.DoModal();
}
