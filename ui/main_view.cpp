/*
 * Implements the main view: it receives the page's notifications and behavior events and turns
 * button clicks, options-menu items, slider seeks and dropped files into calls on the handler
 * members. Those handlers come from the controller binding and are emptied in OnDestroy. The
 * waveform child window exists only between the page's create-control and destroy-control
 * notifications for a widget of type monitor. The tutorial moves from step to step as the page's
 * tutorial buttons are clicked; each step hides the previous box and places the next one next to a
 * control.
 */
#include "ui/main_view.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/settings_manager.h"
#include "common/conversions.h"
#include "common/logging.h"
#include "platform/htmlayout/sdk/dom_element.h"
#include "platform/win32/text.h"
#include "ui/app_view.h"
#include "ui/desktop_actions.h"
#include "ui/setting_box.h"
#include "ui/time_slider.h"

namespace {

constexpr UINT waveform_id = 0xFFFF;

// The waveform's size and margins: the page's "width" and "height" are not read.
constexpr int waveform_width = 446;
constexpr int waveform_height = 77;
constexpr int waveform_margin = 1;

// The audio files that the recorder plays, by the last four characters of their name.
bool is_audio_file(const std::wstring& path) {
    // A name shorter than four characters cannot carry an extension. The check ignores case, so
    // "SONG.MP3" counts, and so does a file named just ".mp3".
    if (path.size() < 4) return false;
    const std::wstring_view end = std::wstring_view(path).substr(path.size() - 4);
    return win32::equal_no_case(end, L".mp3") || win32::equal_no_case(end, L".ogg") ||
           win32::equal_no_case(end, L".wav");
}

// The first audio file in a folder, depth first: a sub-folder is searched when it is met. Entries
// are taken in the order of their names. Symbolic links inside are neither followed nor taken, so
// a link that leads back up ends nothing but itself.
std::optional<std::filesystem::path> find_audio_file(const std::filesystem::path& folder) {
    std::error_code error;
    std::vector<std::filesystem::directory_entry> entries;
    // A folder that cannot be opened, or an error part way through, ends the listing with what was
    // read so far. An unreadable folder therefore yields nothing instead of throwing.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(*it);
    // Sorting by file name makes the result independent of the order the file system lists entries
    // in; for example, "a.mp3" is found before "b.wav".
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& entry : entries) {
        // symlink_status examines the entry itself, not its target, so a link is recognised and
        // skipped. An entry whose status cannot be read is skipped too.
        const std::filesystem::file_status status = entry.symlink_status(error);
        if (error || std::filesystem::is_symlink(status)) continue;
        if (std::filesystem::is_directory(status)) {
            // A sub-folder's first hit wins over later entries of this folder. With a folder "a"
            // holding x.ogg and a file "b.mp3", the result is a/x.ogg.
            if (auto found = find_audio_file(entry.path())) return found;
        } else if (is_audio_file(win32::from_utf8(entry.path().string()))) {
            return entry.path();
        }
    }
    return std::nullopt;
}

RECT content_box(HELEMENT he) {
    RECT r{};
    HTMLayoutGetElementLocation(he, &r, ROOT_RELATIVE | CONTENT_BOX);
    return r;
}

void set_style(htmlayout::dom::element& el, const char* name, int value) {
    el.set_style_attribute(name, std::to_wstring(value).c_str());
}

void show(htmlayout::dom::element& el) { el.set_style_attribute("display", L"block"); }
void hide(htmlayout::dom::element& el) { el.set_style_attribute("display", L"none"); }

// The width the element takes laid out as wide as its content goes.
int intrinsic_width(HELEMENT he) {
    INT width = 0;
    HTMLayoutGetElementIntrinsicWidths(he, &width, &width);
    return width;
}

int intrinsic_height(HELEMENT he, int width) {
    INT height = 0;
    HTMLayoutGetElementIntrinsicHeight(he, width, &height);
    return height;
}

}  // namespace

BEGIN_MESSAGE_MAP(CMainView, CLayoutView<CMainView>)
ON_WM_DESTROY()
ON_WM_DROPFILES()
ON_MESSAGE(WM_CAPTURECHANGED, OnCaptureChanged)
END_MESSAGE_MAP()

CMainView::CMainView() = default;
CMainView::~CMainView() = default;

void CMainView::OnDestroy() {
    Default();
    // No page event reaches the controller any more.
    open_handler_ = nullptr;
    play_handler_ = nullptr;
    stop_handler_ = nullptr;
    pause_handler_ = nullptr;
    record_handler_ = nullptr;
    position_handler_ = nullptr;
}

LRESULT CMainView::on_create_control(NMHL_CREATE_CONTROL& notification) {
    LPCWSTR type = nullptr;
    HTMLayoutGetAttributeByName(notification.helement, "type", &type);
    // Only widgets whose type attribute is "monitor", in any case, get the waveform; the others
    // get no control window from the view.
    if (type == nullptr || !win32::equal_no_case(type, L"monitor")) return 0;
    const std::wstring background = htmlayout::dom::element(notification.helement).attribute("backsrc");
    waveform_.Create(L"", WS_CHILD | WS_VISIBLE, CRect(), this, waveform_id);
    // The widget's backsrc attribute gives the waveform its background.
    waveform_.initialize(background, waveform_height, waveform_margin, waveform_margin, waveform_width);
    notification.outControlHwnd = waveform_.m_hWnd;
    return 0;
}

LRESULT CMainView::on_destroy_control(NMHL_DESTROY_CONTROL& notification) {
    LPCWSTR type = nullptr;
    HTMLayoutGetAttributeByName(notification.helement, "type", &type);
    if (type == nullptr || !win32::equal_no_case(type, L"monitor")) return 0;
    waveform_.DestroyWindow();
    notification.inoutControlHwnd = nullptr;
    return 0;
}

BOOL CMainView::on_event(HELEMENT, HELEMENT target, UINT event_type, UINT_PTR reason) {
    // The view acts when an event comes back up from its target, once.
    if ((event_type & SINKING) != 0) return FALSE;
    try {
        switch (event_type) {
        // A click is matched by the target's id. An id the view does not know returns FALSE,
        // leaving the click unhandled.
        case BUTTON_CLICK: return on_click(htmlayout::dom::element(target).attribute("id")) ? TRUE : FALSE;
        case MENU_ITEM_CLICK: return on_menu_item(target) ? TRUE : FALSE;
        case EDIT_VALUE_CHANGED: {
            // Only the slider's seek reason moves playback. A value change with any other reason,
            // including the capture-lost one sent from OnCaptureChanged, is left unhandled.
            if (reason != htmlayout::slider_seek_reason) return FALSE;
            const std::wstring value = htmlayout::dom::element(target).attribute("value");
            // A value that is no number, or none that fits, is the start.
            errno = 0;
            // errno is cleared first because wcstoll only sets it, never resets it. The value is
            // whole milliseconds: "83500" seeks to 83.5 seconds, and parsing stops at the first
            // non-digit, so "1200ms" gives 1.2.
            long long milliseconds = std::wcstoll(value.c_str(), nullptr, 10);
            if (errno == ERANGE) milliseconds = 0;
            position_handler_(static_cast<double>(milliseconds) / 1000.0);
            return TRUE;
        }
        default: return FALSE;
        }
    } catch (const std::exception&) {
        // Any standard exception from a handler or a page call is reported with a shown notice,
        // and the event counts as unhandled.
        report_current_exception(L"CMainView::on_event()", FailureNotice::shown);
        return FALSE;
    }
}

bool CMainView::on_click(const std::wstring& id) {
    CWnd* frame = GetParent();
    // The caption buttons act through WM_SYSCOMMAND on the frame, so they follow the same path as
    // the system's own commands; without a parent they do nothing.
    auto system_command = [frame](WPARAM command) {
        if (frame != nullptr) frame->SendMessage(WM_SYSCOMMAND, command, 0);
    };
    if (id == L"min_box") {
        system_command(SC_MINIMIZE);
    } else if (id == L"max_box") {
        // The maximise box toggles: a zoomed frame is restored, any other frame is maximised.
        system_command(frame != nullptr && frame->IsZoomed() ? SC_RESTORE : SC_MAXIMIZE);
    } else if (id == L"close_box") {
        system_command(SC_CLOSE);
    } else if (id == L"help-button") {
        open_support_page();
    } else if (id == L"record_button") {
        record_handler_();
    } else if (id == L"file_button") {
        // The controller asks for the file.
        open_handler_(std::wstring());
    } else if (id == L"stop_button") {
        stop_handler_();
    } else if (id == L"play_button") {
        play_handler_();
    } else if (id == L"pause_button") {
        pause_handler_();
    } else if (id == L"speaker_icon") {
        open_sound_settings(SoundDevices::playback);
    } else if (id == L"mic_icon") {
        open_sound_settings(SoundDevices::recording);
    } else if (id == L"filename") {
        show_in_file_manager(current_path_);
    } else if (id == L"tutorial_zero" || id == L"tutorial_one" || id == L"tutorial_two" || id == L"tutorial_three" ||
               id == L"tutorial_finished") {
        tutorial_step(id);
    } else {
        return false;
    }
    return true;
}

bool CMainView::on_menu_item(HELEMENT item) {
    HELEMENT menu = nullptr;
    HTMLayoutGetParentElement(item, &menu);
    // Only items whose direct parent has the id options_menu are the view's; items of any other
    // menu return false.
    if (menu == nullptr || htmlayout::dom::element(menu).attribute("id") != L"options_menu") return false;
    // Items are told apart by their visible text. An item renamed in the page without changing
    // these strings is left without an action.
    const std::wstring text = *htmlayout::element_text(item);
    if (text == L"Settings") {
        show_settings_dialog();
    } else if (text == L"Open log file") {
        open_log_file();
    } else if (text == L"Help") {
        open_support_page();
    } else {
        return false;
    }
    return true;
}

void CMainView::OnDropFiles(HDROP drop) {
    std::vector<std::wstring> paths;
    // The index 0xFFFFFFFF asks DragQueryFileW for the number of dropped items.
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        // Paths are taken whole, whatever their length.
        std::wstring item(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
        item.resize(DragQueryFileW(drop, i, item.data(), static_cast<UINT>(item.size())));
        std::error_code error;
        const std::filesystem::path path(to_ansi_path(item.c_str()));
        const std::filesystem::file_status status = std::filesystem::status(path, error);
        // A dropped item that no longer exists, or whose status cannot be read, is passed over.
        if (error || !std::filesystem::exists(status)) continue;
        // A dropped folder contributes its first audio file, searched depth first; a dropped file
        // counts only with an audio extension.
        if (std::filesystem::is_directory(status)) {
            if (auto found = find_audio_file(path)) paths.push_back(win32::from_utf8(found->string()));
        } else if (is_audio_file(item)) {
            paths.push_back(item);
        }
        // Only the first file is opened: the search ends there.
        if (!paths.empty()) break;
    }
    // DragFinish releases the drop data after all names are read, whether or not a file was found.
    DragFinish(drop);
    if (!paths.empty()) {
        try {
            open_handler_(paths.front());
        } catch (const std::exception&) {
            // A failure to open a dropped file is logged only, not shown.
            report_current_exception(L"CMainView::OnDropFiles", FailureNotice::logged);
        }
    }
    // Focus returns to the view after the drop, so keyboard input goes to the page again.
    SetFocus();
    Default();
}

LRESULT CMainView::OnCaptureChanged(WPARAM, LPARAM new_owner) {
    // Capture taken by another window, or released (a null new_owner), is reported to the slider
    // as a value change with the capture-lost reason. Capture moving to the view itself is not
    // reported.
    if (reinterpret_cast<HWND>(new_owner) != m_hWnd) {
        htmlayout::dom::element slider = htmlayout::dom::element::root_element(m_hWnd).find_by_id(L"slider0");
        // A page without slider0 gets no event.
        if (slider.is_valid()) {
            BOOL handled = FALSE;
            HTMLayoutSendEvent(slider, EDIT_VALUE_CHANGED, slider, htmlayout::slider_capture_lost_reason, &handled);
        }
    }
    return Default();
}

// ---- The tutorial ----

void CMainView::start_tutorial() {
    bool ok = true;
    htmlayout::dom::element root = root_element(ok);
    htmlayout::dom::element client = find_element(L"client_section", ok, root);
    htmlayout::dom::element tutorial = find_element(L"tutorial_section", ok, root);
    // The client section is hidden before the tutorial section is shown, so only one of the two is
    // displayed at a time.
    hide(client);
    show(tutorial);
    htmlayout::dom::element step = find_element(L"step_zero", ok, root);
    step.set_style_attribute("width", L"340px");
    // The first step is 340 pixels wide, sits 50 pixels below the tutorial section's top and is
    // centred: a page content box 500 wide gives left = (500 − 340) / 2 = 80.
    set_style(step, "top", content_box(tutorial).top + 50);
    const RECT page = content_box(root);
    set_style(step, "left", (page.right - page.left - 340) / 2);
    show(step);
}

void CMainView::tutorial_step(const std::wstring& id) {
    bool ok = true;
    htmlayout::dom::element root = root_element(ok);
    auto element = [&](const wchar_t* name) { return find_element(name, ok, root); };
    const RECT page = content_box(root);
    // A step's box above a button, its arrow pointing down at it.
    auto above = [&](const wchar_t* step_id, const wchar_t* button_id) {
        htmlayout::dom::element step = element(step_id);
        const RECT button = content_box(element(button_id));
        // The step is measured at its own content width to get its height, then its bottom is
        // placed 18 pixels above the button and its left 10 pixels left of the button. A button at
        // top 300 and a step 60 high give top 300 − 60 − 18 = 222.
        set_style(step, "top", button.top - intrinsic_height(step, intrinsic_width(step)) - 18);
        set_style(step, "left", button.left - 10);
        show(step);
    };
    // Each id hides the step its button belongs to and places the next: zero, one, two, three,
    // then finished.
    if (id == L"tutorial_zero") {
        htmlayout::dom::element done = element(L"step_zero");
        hide(done);
        htmlayout::dom::element step = element(L"step_one");
        set_style(step, "top", 72);
        set_style(step, "left", 16);
        show(step);
    } else if (id == L"tutorial_one") {
        htmlayout::dom::element done = element(L"step_one");
        hide(done);
        htmlayout::dom::element arrow = element(L"mic_arrow");
        set_style(arrow, "left", 80);
        htmlayout::dom::element step = element(L"step_two");
        set_style(step, "top", 72);
        // The second step is right-aligned with a 16-pixel margin: a page 500 wide and a step 200
        // wide give left 284.
        set_style(step, "left", page.right - page.left - intrinsic_width(step) - 16);
        show(step);
    } else if (id == L"tutorial_two") {
        htmlayout::dom::element done = element(L"step_two");
        hide(done);
        above(L"step_three", L"file_button");
    } else if (id == L"tutorial_three") {
        htmlayout::dom::element done = element(L"step_three");
        hide(done);
        above(L"step_final", L"record_button");
    } else if (id == L"tutorial_finished") {
        // Shown once for each set of settings: the flag reaches the settings file at exit.
        main_settings::instance().tutorial_loaded = true;
        htmlayout::dom::element tutorial = element(L"tutorial_section");
        hide(tutorial);
        htmlayout::dom::element client = element(L"client_section");
        // Finishing shows again the client section that start_tutorial hid.
        show(client);
    }
}
