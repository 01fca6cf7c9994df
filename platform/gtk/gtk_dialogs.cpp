// GTK's file chooser and message dialog behind the window layer's dialog service.
#include "platform/gtk/gtk_dialogs.h"

#include <cwchar>
#include <string>
#include <vector>

#include "platform/gtk/glib_driver.h"
#include "platform/gtk/gtk_host.h"
#include "platform/htmlayout/dom.h"
#include "platform/win32/text.h"

namespace gtk_host {

namespace {

// The texts of a filter list: description, pattern, description, pattern, ...
std::vector<std::wstring> filter_texts(LPCWSTR filter) {
    std::vector<std::wstring> texts;
    for (LPCWSTR p = filter; p != nullptr && *p != L'\0'; p += std::wcslen(p) + 1) texts.emplace_back(p);
    return texts;
}

GtkFileFilter* make_filter(const std::wstring& description, const std::wstring& patterns) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, win32::to_utf8(description).c_str());
    std::size_t start = 0;
    while (start <= patterns.size()) {
        std::size_t end = patterns.find(L';', start);
        if (end == std::wstring::npos) end = patterns.size();
        std::string pattern = win32::to_utf8(patterns.substr(start, end - start));
        // The filters' patterns match without regard to case ("*.MP3" is an MP3 file).
        std::string folded;
        for (char c : pattern) {
            if (g_ascii_isalpha(c)) {
                folded += '[';
                folded += g_ascii_tolower(c);
                folded += g_ascii_toupper(c);
                folded += ']';
            } else if (c != ' ') {
                folded += c;
            }
        }
        if (!folded.empty()) gtk_file_filter_add_pattern(f, folded.c_str());
        start = end + 1;
    }
    return f;
}

struct ButtonSet {
    const char* label;
    int id;
};

// The buttons of a message box kind, left to right, with the answers they give.
std::vector<ButtonSet> buttons_of(UINT type) {
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL: return {{"_Cancel", IDCANCEL}, {"_OK", IDOK}};
        case MB_ABORTRETRYIGNORE: return {{"_Abort", IDABORT}, {"_Retry", IDRETRY}, {"_Ignore", IDIGNORE}};
        case MB_YESNOCANCEL: return {{"_Cancel", IDCANCEL}, {"_No", IDNO}, {"_Yes", IDYES}};
        case MB_YESNO: return {{"_No", IDNO}, {"_Yes", IDYES}};
        case MB_RETRYCANCEL: return {{"_Cancel", IDCANCEL}, {"_Retry", IDRETRY}};
        default: return {{"_OK", IDOK}};
    }
}

GtkMessageType message_type(UINT type) {
    switch (type & MB_ICONMASK) {
        case MB_ICONERROR: return GTK_MESSAGE_ERROR;
        case MB_ICONQUESTION: return GTK_MESSAGE_QUESTION;
        case MB_ICONWARNING: return GTK_MESSAGE_WARNING;
        case MB_ICONINFORMATION: return GTK_MESSAGE_INFO;
        default: return GTK_MESSAGE_OTHER;
    }
}

// Without a window manager nothing keeps a window on the screen, and GTK sizes its file chooser
// by its font (1096 x 822 on a 1280 x 800 screen, its buttons out of sight): a chooser that is
// being made is held to the work area of its owner's monitor, which GTK then keeps to when it sizes
// and centres it. Under a window manager that does the same, this changes nothing.
gboolean fit_chooser_to_screen(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
    GObject* made = G_OBJECT(g_value_get_object(&params[0]));
    if (!GTK_IS_FILE_CHOOSER_DIALOG(made)) return TRUE;
    GtkWindow* chooser = GTK_WINDOW(made);
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(chooser));
    GtkWindow* owner = gtk_window_get_transient_for(chooser);
    GdkWindow* owner_window = owner != nullptr ? gtk_widget_get_window(GTK_WIDGET(owner)) : nullptr;
    GdkMonitor* monitor = owner_window != nullptr ? gdk_display_get_monitor_at_window(display, owner_window)
                                                  : gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return TRUE;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    GdkGeometry limits{};
    limits.max_width = area.width;
    limits.max_height = area.height;
    gtk_window_set_geometry_hints(chooser, nullptr, &limits, GDK_HINT_MAX_SIZE);
    return TRUE;
}

// Holds every file chooser made while it lives to the screen.
class ChoosersFitTheScreen {
public:
    ChoosersFitTheScreen()
        : signal_(g_signal_lookup("realize", GTK_TYPE_WIDGET)),
          hook_(g_signal_add_emission_hook(signal_, 0, &fit_chooser_to_screen, nullptr, nullptr)) {}
    ~ChoosersFitTheScreen() { g_signal_remove_emission_hook(signal_, hook_); }
    ChoosersFitTheScreen(const ChoosersFitTheScreen&) = delete;
    ChoosersFitTheScreen& operator=(const ChoosersFitTheScreen&) = delete;

private:
    guint signal_;
    gulong hook_;
};

}  // namespace

GtkWindow* GtkDialogs::parent_of(HWND owner) const {
    auto host = host_.lock();
    if (!host) return nullptr;
    if (GtkWindow* w = host->gtk_window(owner)) return w;
    // A child window's dialog belongs to its top-level window.
    return owner ? host->gtk_window(GetAncestor(owner, GA_ROOT)) : nullptr;
}

int GtkDialogs::message_box(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) {
    GtkWidget* dialog = gtk_message_dialog_new(parent_of(owner), GTK_DIALOG_MODAL, message_type(type),
                                               GTK_BUTTONS_NONE, "%s", win32::to_utf8(text).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), win32::to_utf8(caption).c_str());
    const std::vector<ButtonSet> buttons = buttons_of(type);
    for (const ButtonSet& b : buttons) gtk_dialog_add_button(GTK_DIALOG(dialog), b.label, b.id);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), buttons.back().id);
    int response = GTK_RESPONSE_NONE;
    {
        // A quit request closes the box as the window manager's close does.
        win32::ForeignLoop loop([dialog] { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT); });
        response = gtk_dialog_run(GTK_DIALOG(dialog));
    }
    gtk_widget_destroy(dialog);
    if (response > 0) return response;
    // Closed by the window manager or Escape: Cancel where there is one, else the only button.
    for (const ButtonSet& b : buttons)
        if (b.id == IDCANCEL) return IDCANCEL;
    return buttons.size() == 1 ? buttons.front().id : IDCANCEL;
}

std::optional<win32::FileChoice> GtkDialogs::choose_file(bool save, const OPENFILENAMEW& ofn) {
    const bool must_exist = !save && (ofn.Flags & OFN_FILEMUSTEXIST) != 0;
    const char* accept = save ? "_Save" : "_Open";
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        ofn.lpstrTitle != nullptr ? win32::to_utf8(ofn.lpstrTitle).c_str() : (save ? "Save As" : "Open"),
        parent_of(ofn.hwndOwner),
        must_exist ? GTK_FILE_CHOOSER_ACTION_OPEN : GTK_FILE_CHOOSER_ACTION_SAVE, accept, "_Cancel");
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_do_overwrite_confirmation(fc, save && (ofn.Flags & OFN_OVERWRITEPROMPT) != 0);

    std::vector<GtkFileFilter*> filters;
    const std::vector<std::wstring> texts = filter_texts(ofn.lpstrFilter);
    for (std::size_t i = 0; i + 1 < texts.size(); i += 2) {
        GtkFileFilter* f = make_filter(texts[i], texts[i + 1]);
        gtk_file_chooser_add_filter(fc, f);  // the chooser holds the filter from here
        filters.push_back(f);
    }
    if (!filters.empty()) {
        const std::size_t chosen = ofn.nFilterIndex >= 1 && ofn.nFilterIndex <= filters.size() ? ofn.nFilterIndex - 1 : 0;
        gtk_file_chooser_set_filter(fc, filters[chosen]);
    }
    if (ofn.lpstrInitialDir != nullptr && *ofn.lpstrInitialDir != L'\0') {
        gtk_file_chooser_set_current_folder(fc, win32::to_utf8(ofn.lpstrInitialDir).c_str());
    }
    if (ofn.lpstrFile != nullptr && *ofn.lpstrFile != L'\0') {
        std::wstring name = ofn.lpstrFile;
        if (name.find(L'/') != std::wstring::npos) {
            gtk_file_chooser_set_filename(fc, win32::to_utf8(name).c_str());
        } else if (!must_exist) {
            gtk_file_chooser_set_current_name(fc, win32::to_utf8(name).c_str());
        }
    }

    std::optional<win32::FileChoice> choice;
    ChoosersFitTheScreen fitting;
    int response = GTK_RESPONSE_NONE;
    {
        // A quit request takes the chooser down unanswered: no file is chosen.
        win32::ForeignLoop loop([chooser] { gtk_native_dialog_hide(GTK_NATIVE_DIALOG(chooser)); });
        response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
    }
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* path = gtk_file_chooser_get_filename(fc)) {
            DWORD index = ofn.nFilterIndex;
            GtkFileFilter* in_use = gtk_file_chooser_get_filter(fc);
            for (std::size_t i = 0; i < filters.size(); ++i)
                if (filters[i] == in_use) index = static_cast<DWORD>(i + 1);
            choice = win32::FileChoice{win32::from_utf8(path), index};
            g_free(path);
        }
    }
    g_object_unref(chooser);
    return choice;
}

}  // namespace gtk_host
