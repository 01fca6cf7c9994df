// The system's dialogs on GTK: message boxes with their buttons and answers, the file dialog with
// its filters, initial folder, chosen filter and overwrite confirmation, the layer's loop going on
// while they run, and what happens without a display.
#include "tests/gtk/gtk_fixture.h"

#include <filesystem>
#include <fstream>

#include "platform/htmlayout/dom.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_window.h"

namespace gtk_tests {
namespace {

using testing_support::Windows;

// The visible top-level GTK window that `is` accepts, or null.
GtkWidget* find_dialog(gboolean (*is)(GtkWidget*), GtkWidget* besides = nullptr) {
    GList* all = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* l = all; l != nullptr; l = l->next) {
        auto* w = static_cast<GtkWidget*>(l->data);
        if (w != besides && is(w) && gtk_widget_get_visible(w)) found = w;
    }
    g_list_free(all);
    return found;
}

gboolean is_message_dialog(GtkWidget* w) { return GTK_IS_MESSAGE_DIALOG(w); }
// A file chooser that has loaded its folder: before that it does not take a name.
gboolean is_file_chooser(GtkWidget* w) {
    if (!GTK_IS_FILE_CHOOSER_DIALOG(w)) return FALSE;
    gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(w));
    g_free(folder);
    return folder != nullptr;
}

// Calls `answer` from inside the dialog's own loop once `ready` finds what it waits for; the
// answer ends the wait by answering true.
struct Answerer {
    std::function<bool()> answer;
    static gboolean tick(gpointer self) {
        return static_cast<Answerer*>(self)->answer() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
    }
    explicit Answerer(std::function<bool()> a) : answer(std::move(a)) { id_ = g_timeout_add(10, &Answerer::tick, this); }
    ~Answerer() {
        if (GSource* s = g_main_context_find_source_by_id(nullptr, id_)) g_source_destroy(s);
    }

private:
    guint id_;
};

// The labels of the dialog's buttons, left to right.
std::vector<std::string> button_labels(GtkWidget* dialog) {
    std::vector<std::string> labels;
    GtkWidget* any = nullptr;
    for (int id = IDOK; id <= IDNO && any == nullptr; ++id) any = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), id);
    if (any == nullptr) return labels;
    GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_widget_get_parent(any)));
    for (GList* l = children; l != nullptr; l = l->next)
        if (GTK_IS_BUTTON(l->data)) labels.emplace_back(gtk_button_get_label(GTK_BUTTON(l->data)));
    g_list_free(children);
    return labels;
}

class DialogsTest : public GtkTest {
protected:
    void SetUp() override {
        GtkTest::SetUp();
        owner_ = windows_.create(WS_POPUP | WS_VISIBLE, RECT{100, 100, 500, 400});
        ASSERT_TRUE(run_until([&] { return host().frames_drawn(owner_) > 0; }));
    }
    Windows windows_;
    HWND owner_ = nullptr;
};

TEST_F(DialogsTest, MessageBoxesShowTheirTextButtonsAndAnswer) {
    const struct {
        UINT type;
        std::vector<std::string> buttons;
        int response;  // what the user does: a button's answer, or closing the dialog
        int answer;
    } cases[] = {
        {MB_OK | MB_ICONEXCLAMATION, {"_OK"}, IDOK, IDOK},
        {MB_OK, {"_OK"}, GTK_RESPONSE_DELETE_EVENT, IDOK},
        {MB_OKCANCEL | MB_ICONEXCLAMATION, {"_Cancel", "_OK"}, IDOK, IDOK},
        {MB_OKCANCEL, {"_Cancel", "_OK"}, GTK_RESPONSE_DELETE_EVENT, IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION, {"_No", "_Yes"}, IDNO, IDNO},
        {MB_YESNOCANCEL, {"_Cancel", "_No", "_Yes"}, IDYES, IDYES},
        {MB_RETRYCANCEL, {"_Cancel", "_Retry"}, IDRETRY, IDRETRY},
    };
    for (const auto& c : cases) {
        std::vector<std::string> seen_buttons;
        std::string seen_text, seen_title;
        bool over_owner = false;
        Answerer answerer([&] {
            GtkWidget* d = find_dialog(is_message_dialog);
            if (d == nullptr) return false;
            seen_buttons = button_labels(d);
            gchar* text = nullptr;
            g_object_get(d, "text", &text, nullptr);
            seen_text = text ? text : "";
            g_free(text);
            seen_title = gtk_window_get_title(GTK_WINDOW(d));
            over_owner = gtk_window_get_transient_for(GTK_WINDOW(d)) == host().gtk_window(owner_) &&
                         gtk_window_get_modal(GTK_WINDOW(d));
            gtk_dialog_response(GTK_DIALOG(d), c.response);
            return true;
        });
        EXPECT_EQ(MessageBoxW(owner_, L"Can not open \"a.wav\".", L"Karvelin Dorvex", c.type), c.answer);
        EXPECT_EQ(seen_buttons, c.buttons);
        EXPECT_EQ(seen_text, "Can not open \"a.wav\".");
        EXPECT_EQ(seen_title, "Karvelin Dorvex");
        EXPECT_TRUE(over_owner);
    }
}

TEST_F(DialogsTest, TheWindowsLoopGoesOnWhileADialogRuns) {
    int ticks = 0;
    windows_.handler = [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_TIMER) ++ticks;
        return std::nullopt;
    };
    SetTimer(owner_, 7, 20, nullptr);
    PostMessageW(owner_, WM_USER + 5, 0, 0);
    Answerer answerer([&] {
        GtkWidget* d = find_dialog(is_message_dialog);
        if (d == nullptr || ticks < 3) return false;
        gtk_dialog_response(GTK_DIALOG(d), IDOK);
        return true;
    });
    EXPECT_EQ(MessageBoxW(owner_, L"Wait", L"Karvelin Dorvex", MB_OK), IDOK);
    EXPECT_GE(ticks, 3);
    EXPECT_EQ(windows_.log.only({WM_USER + 5}).size(), 1u);
    KillTimer(owner_, 7);
}

// The file dialog as the program's choose_file asks for it.
class FileDialogTest : public DialogsTest {
protected:
    static constexpr wchar_t filter_[] = L"MP3 Files\0*.mp3\0OGG Files\0*.ogg\0WAV Files\0*.wav\0";

    OPENFILENAMEW ofn(DWORD flags, DWORD index) {
        OPENFILENAMEW o{};
        o.lStructSize = sizeof o;
        o.hwndOwner = owner_;
        o.lpstrFilter = filter_;
        o.nFilterIndex = index;
        buffer_.assign(262, L'\0');
        o.lpstrFile = buffer_.data();
        o.nMaxFile = 262;
        folder_w_ = win32::from_utf8(dir_.path.string());
        o.lpstrInitialDir = folder_w_.c_str();
        o.Flags = flags;
        return o;
    }

    std::string folder() const { return dir_.path.string(); }

    testing_support::TempDir dir_{"dorvex-dialogs"};
    std::wstring buffer_;
    std::wstring folder_w_;
};

// Answers the file chooser as a user does: `look` sees it once, `fill` types and picks, and its
// button is pressed, again while it is still busy loading, until it closes. A question that GTK
// asks over it meanwhile gets `question_response`.
std::function<bool()> answer_chooser(std::function<void(GtkFileChooser*)> look, std::function<void(GtkFileChooser*)> fill,
                                     int response, int question_response = 0, bool* questioned = nullptr) {
    auto seen = std::make_shared<bool>(false);
    auto ticks = std::make_shared<int>(0);
    return [=] {
        if (GtkWidget* question = find_dialog(is_message_dialog)) {
            if (questioned) *questioned = true;
            gtk_dialog_response(GTK_DIALOG(question), question_response);
            return false;
        }
        GtkWidget* d = find_dialog(is_file_chooser);
        if (d == nullptr) return *seen;
        GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
        if (!*seen) {
            *seen = true;
            look(fc);
        }
        if ((*ticks)++ % 20 == 0) {
            fill(fc);
            gtk_dialog_response(GTK_DIALOG(d), response);
        }
        return false;
    };
}

TEST_F(FileDialogTest, TheChooserStartsInTheFolderWithTheFilterAndAnswersThePathAndTheFilterInUse) {
    std::string start_folder, start_filter, filters;
    GtkFileChooserAction action{};
    bool confirms = true;
    Answerer answerer(answer_chooser(
        [&](GtkFileChooser* fc) {
            gchar* f = gtk_file_chooser_get_current_folder(fc);
            start_folder = f ? f : "";
            g_free(f);
            start_filter = gtk_file_filter_get_name(gtk_file_chooser_get_filter(fc));
            GSList* list = gtk_file_chooser_list_filters(fc);
            for (GSList* l = list; l != nullptr; l = l->next)
                filters += std::string(gtk_file_filter_get_name(GTK_FILE_FILTER(l->data))) + ";";
            g_slist_free(list);
            action = gtk_file_chooser_get_action(fc);
            confirms = gtk_file_chooser_get_do_overwrite_confirmation(fc);
        },
        [](GtkFileChooser* fc) {
            // The user types a name that does not exist yet and picks OGG.
            gtk_file_chooser_set_current_name(fc, "take");
            GSList* list = gtk_file_chooser_list_filters(fc);
            gtk_file_chooser_set_filter(fc, GTK_FILE_FILTER(g_slist_nth_data(list, 1)));
            g_slist_free(list);
        },
        GTK_RESPONSE_ACCEPT));
    OPENFILENAMEW o = ofn(OFN_HIDEREADONLY, 3);
    ASSERT_TRUE(GetOpenFileNameW(&o));
    EXPECT_EQ(start_folder, folder());
    EXPECT_EQ(start_filter, "WAV Files");
    EXPECT_EQ(filters, "MP3 Files;OGG Files;WAV Files;");
    // No must-exist check: a new name is taken, and the program asks about overwriting itself.
    EXPECT_EQ(action, GTK_FILE_CHOOSER_ACTION_SAVE);
    EXPECT_FALSE(confirms);
    EXPECT_EQ(std::wstring(o.lpstrFile), win32::from_utf8(folder() + "/take"));
    EXPECT_EQ(o.nFilterIndex, 2u);
    EXPECT_EQ(o.nFileExtension, 0);
}

TEST_F(FileDialogTest, ASaveDialogConfirmsOverwritingWhenAsked) {
    std::ofstream(folder() + "/old.wav") << "RIFF";
    bool asked = false;
    bool confirms = false;
    Answerer answerer(answer_chooser([&](GtkFileChooser* fc) { confirms = gtk_file_chooser_get_do_overwrite_confirmation(fc); },
                                     [](GtkFileChooser* fc) { gtk_file_chooser_set_current_name(fc, "old.wav"); },
                                     GTK_RESPONSE_ACCEPT, GTK_RESPONSE_ACCEPT, &asked));
    OPENFILENAMEW o = ofn(OFN_OVERWRITEPROMPT, 1);
    ASSERT_TRUE(GetSaveFileNameW(&o));
    EXPECT_TRUE(confirms);
    // GTK asked whether to replace the file, and the user replaced it.
    EXPECT_TRUE(asked);
    EXPECT_EQ(std::wstring(o.lpstrFile), win32::from_utf8(folder() + "/old.wav"));
    EXPECT_EQ(o.nFileExtension, 4 + folder().size() + 1);
}

TEST_F(FileDialogTest, AnOpenDialogForExistingFilesIsGtksOpenChooserAndCancelAnswersNothing) {
    GtkFileChooserAction action{};
    Answerer answerer(answer_chooser([&](GtkFileChooser* fc) { action = gtk_file_chooser_get_action(fc); },
                                     [](GtkFileChooser*) {}, GTK_RESPONSE_CANCEL));
    OPENFILENAMEW o = ofn(OFN_FILEMUSTEXIST, 1);
    EXPECT_FALSE(GetOpenFileNameW(&o));
    EXPECT_EQ(action, GTK_FILE_CHOOSER_ACTION_OPEN);
    EXPECT_EQ(std::wstring(o.lpstrFile), L"");
}

TEST_F(FileDialogTest, TheChooserIsWhollyOnTheScreenWithoutAWindowManager) {
    // The owner in the middle of the 1280 x 800 screen, and in its bottom right corner.
    for (const RECT& owner : {RECT{400, 250, 880, 550}, RECT{900, 600, 1280, 800}}) {
        SetWindowPos(owner_, nullptr, owner.left, owner.top, owner.right - owner.left, owner.bottom - owner.top,
                     SWP_NOZORDER);
        XRectangle seen{};
        int sightings = 0;
        Answerer answerer([&] {
            GtkWidget* d = find_dialog(is_file_chooser);
            XRectangle now{};
            if (d == nullptr || x().find_window("Open", &now) == 0) return false;
            // Once GTK has settled on its place and size.
            sightings = now.x == seen.x && now.y == seen.y && now.width == seen.width && now.height == seen.height
                            ? sightings + 1
                            : 0;
            seen = now;
            if (sightings < 10) return false;
            x().screenshot(seen.x, seen.y, seen.width, seen.height, DORVEX_BINARY_DIR "/gtk-file-dialog.png");
            gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
            return true;
        });
        OPENFILENAMEW o = ofn(OFN_HIDEREADONLY, 3);
        EXPECT_FALSE(GetOpenFileNameW(&o));
        EXPECT_GT(seen.width, 200);
        EXPECT_GE(seen.x, 0);
        EXPECT_GE(seen.y, 0);
        EXPECT_LE(seen.x + seen.width, 1280) << seen.width;
        EXPECT_LE(seen.y + seen.height, 800) << seen.height;
    }
}

// Opens the display without one and ends with 3 when that fails, printing the reason in brackets.
void open_without_display() {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    int argc = 1;
    static char name[] = "dorvex";
    static char* args[] = {name, nullptr};
    char** argv = args;
    std::string why;
    const bool opened = gtk_host::open_display(argc, argv, why);
    std::fprintf(stderr, "[%s]\n", why.c_str());
    std::exit(opened ? 0 : 3);
}

TEST(NoDisplayTest, OpeningTheDisplaySaysWhyInOneLineAndFailsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(open_without_display(), ::testing::ExitedWithCode(3),
                "^\\[no display: DISPLAY is not set[^\n]*\\]\n$");
}

}  // namespace
}  // namespace gtk_tests
