// The program's windows worked through the window system's input, as a user works them: every
// option of every drop-down of the settings dialog chosen with the mouse and one with the keys and
// found in the settings after OK; Tab, Enter and Escape in the settings dialog and the message box
// (the overwrite question answered No with Escape); the options menu closed by a press on the
// waveform and by Escape.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/settings_manager.h"
#include "common/logging.h"
#include "platform/win32/dialogs.h"
#include "tests/support/message_pump.h"
#include "tests/support/page_fixture.h"
#include "tests/support/shell_fixtures.h"
#include "tests/ui/main_window_fixture.h"
#include "tests/ui/settings_user.h"
#include "ui/app_view.h"
#include "ui/message_box.h"
#include "ui/setting_box.h"

using testing_support::PageWindow;
using testing_support::pump_messages;

namespace {

// What a user does in the modal dialog that runs next, step by step from inside its loop: a step
// runs once the input that the step before it posted has been taken (a timer ticks only when the
// queue has nothing else) and runs again until it answers true. A dialog that the steps leave
// open, or that a step keeps waiting on, is closed after a few seconds and noted, so that a test
// fails instead of waiting for ever.
class DialogScript {
public:
    using Step = std::function<bool(HWND view)>;
    bool left_open = false;

    explicit DialogScript(std::vector<Step> steps) : steps_(std::move(steps)) {
        helper_ = testing_support::helper_window<&DialogScript::procedure>(L"DorvexDialogScript", this);
        SetTimer(helper_, tick, 10, nullptr);
    }
    ~DialogScript() { DestroyWindow(helper_); }
    DialogScript(const DialogScript&) = delete;
    DialogScript& operator=(const DialogScript&) = delete;

    bool finished() const { return next_ == steps_.size(); }

private:
    static constexpr UINT_PTR tick = 1;
    static constexpr int patience = 500;  // ticks

    static LRESULT procedure(HWND h, UINT m, WPARAM w, LPARAM l) {
        auto* self = reinterpret_cast<DialogScript*>(GetWindowLongPtrW(h, GWLP_USERDATA));
        if (self != nullptr && m == WM_TIMER && w == tick) self->step();
        return DefWindowProcW(h, m, w, l);
    }

    void step() {
        HWND dialog = GetActiveWindow();
        if (dynamic_cast<CDialog*>(CWnd::FromHandle(dialog)) == nullptr) {
            if (++waited_ > patience) KillTimer(helper_, tick);
            return;
        }
        if (++ticks_ > patience) {
            left_open = true;
            SendMessageW(dialog, WM_CLOSE, 0, 0);
            return;
        }
        if (next_ < steps_.size() && steps_[next_](GetWindow(dialog, GW_CHILD))) ++next_;
    }

    std::vector<Step> steps_;
    std::size_t next_ = 0;
    int ticks_ = 0;
    int waited_ = 0;
    HWND helper_;
};

HELEMENT select_first(HWND view, const char* selector) { return PageWindow::first_in(view, selector); }
HELEMENT by_id(HWND view, const std::string& id) { return select_first(view, ("#" + id).c_str()); }

POINT screen_point(HWND view, HELEMENT he) {
    RECT r = PageWindow::location(he, VIEW_RELATIVE | BORDER_BOX);
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(view, &p);
    return p;
}

void post_click(POINT screen) {
    win32::post_mouse_input(WM_MOUSEMOVE, screen);
    win32::post_mouse_input(WM_LBUTTONDOWN, screen, MK_LBUTTON);
    win32::post_mouse_input(WM_LBUTTONUP, screen);
}
void post_click(HWND view, HELEMENT he) { post_click(screen_point(view, he)); }
void post_wheel(POINT screen, int notches) {
    win32::post_mouse_input(WM_MOUSEWHEEL, screen, static_cast<WPARAM>(static_cast<WORD>(notches * WHEEL_DELTA)) << 16);
}
void post_key(UINT key) {
    win32::post_key_input(WM_KEYDOWN, key);
    win32::post_key_input(WM_KEYUP, key);
}

HELEMENT nth_child(HELEMENT he, std::size_t index) {
    HELEMENT child = nullptr;
    HTMLayoutGetNthChild(he, static_cast<UINT>(index), &child);
    return child;
}

std::string focus_id(HWND view) { return PageWindow::id_of(select_first(view, ":focus")); }

// The steps of a script.
DialogScript::Step click(const std::string& id) {
    return [id](HWND view) {
        post_click(view, by_id(view, id));
        return true;
    };
}
DialogScript::Step key(UINT k) {
    return [k](HWND) {
        post_key(k);
        return true;
    };
}
DialogScript::Step check(std::function<void(HWND)> what) {
    return [what](HWND view) {
        what(view);
        return true;
    };
}

// A drop-down of the settings page and the setting it stands for.
struct Setting {
    const char* id;
    UINT tab;  // 1 WAV, 2 MP3, 3 OGG
    bool vbr;  // the MP3 quality row shows in VBR mode
    std::vector<int> values;
    unsigned int main_settings::*member;
};

const std::vector<Setting>& settings_lists() {
    static const std::vector<Setting> all = {
        {"wav_frq", 1, false, {8000, 11025, 22050, 44100, 48000}, &main_settings::wav_frq},
        {"wav_chn", 1, false, {1, 2}, &main_settings::wav_chn},
        {"mp3_frq", 2, false, {8000, 11025, 22050, 32000, 44100, 48000}, &main_settings::mp3_frq},
        {"mp3_chn", 2, false, {1, 2}, &main_settings::mp3_chn},
        {"mp3_normal_bitrate", 2, false,
         {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}, &main_settings::mp3_bitrate},
        {"mp3_vbr_quality", 2, true, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, &main_settings::mp3_vbrquality},
        {"ogg_frq", 3, false, {8000, 11025, 22050, 32000, 44100, 48000}, &main_settings::ogg_frq},
        {"ogg_chn", 3, false, {1, 2}, &main_settings::ogg_chn},
        {"ogg_select", 3, false, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, &main_settings::ogg_quality},
    };
    return all;
}

// The steps that bring a drop-down's tab (and MP3 mode) forward.
std::vector<DialogScript::Step> show_list(const Setting& s) {
    std::vector<DialogScript::Step> steps;
    steps.push_back([tab = s.tab](HWND view) {
        post_click(view, nth_child(nth_child(by_id(view, "menu-list"), 0), tab - 1));
        return true;
    });
    if (s.tab == 2) steps.push_back(click(s.vbr ? "mode1" : "mode0"));
    return steps;
}

// The index of the first option of an open list that shows, or -1.
int first_shown(HELEMENT select) {
    UINT count = 0;
    HTMLayoutGetChildrenCount(select, &count);
    for (UINT i = 0; i < count; ++i) {
        if (PageWindow::visible(nth_child(select, i))) return static_cast<int>(i);
    }
    return -1;
}

class WindowInput : public ::testing::Test {
protected:
    WindowInput() {
        win32::set_dialog_service(dialogs);
        init_logging((tmp.path / "log.txt").wstring());
    }
    ~WindowInput() override {
        disable_logging();
        win32::set_dialog_service(nullptr);
        win32::reset_thread_messages();
    }

    INT_PTR run_settings(DialogScript& script) {
        INT_PTR answer = testing_support::SettingsUser::run(settings);
        EXPECT_TRUE(script.finished());
        EXPECT_FALSE(script.left_open);
        return answer;
    }

    testing_support::TempDir tmp{"dorvex-window-input"};
    testing_support::ProgramResources resources;
    std::shared_ptr<win32::ScriptedDialogs> dialogs = std::make_shared<win32::ScriptedDialogs>();
    main_settings settings;
};

// One option of one settings list per test: each option is a dialog of its own, and the sanitizer
// build takes minutes for all the options of a long list in one test.
struct ListOption {
    std::size_t list;
    std::size_t option;
};

std::vector<ListOption> every_list_option() {
    std::vector<ListOption> all;
    for (std::size_t l = 0; l < settings_lists().size(); ++l) {
        for (std::size_t o = 0; o < settings_lists()[l].values.size(); ++o) all.push_back({l, o});
    }
    return all;
}

void PrintTo(const ListOption& o, std::ostream* out) {
    *out << settings_lists()[o.list].id << " option " << o.option;
}

class EveryOption : public WindowInput, public ::testing::WithParamInterface<ListOption> {};

// One settings list per test.
class EveryList : public WindowInput, public ::testing::WithParamInterface<std::size_t> {};

std::string list_name(const ::testing::TestParamInfo<std::size_t>& info) { return settings_lists()[info.param].id; }

}  // namespace

// Each option of a list: the list opened by a click, scrolled by the wheel over it until the
// option shows, the option clicked, then OK; the setting holds the option's value.
TEST_P(EveryOption, IsChosenWithTheMouseAndStoredByOk) {
    const Setting& s = settings_lists()[GetParam().list];
    const std::size_t i = GetParam().option;
    // The setting starts at another option, so that the stored value shows the choice.
    settings.*s.member = static_cast<unsigned>(s.values[(i + 1) % s.values.size()]);
    std::vector<DialogScript::Step> steps = show_list(s);
    steps.push_back(click(s.id));
    steps.push_back([&s, i](HWND view) {
        HELEMENT select = by_id(view, s.id);
        EXPECT_TRUE(PageWindow::states(select) & STATE_OWNS_POPUP) << "open";
        HELEMENT wanted = nth_child(select, i);
        if (PageWindow::visible(wanted)) {
            post_click(view, wanted);
            return true;
        }
        const int first = first_shown(select);
        if (first < 0) return false;
        post_wheel(screen_point(view, nth_child(select, static_cast<std::size_t>(first))),
                   static_cast<int>(i) < first ? 1 : -1);
        return false;
    });
    steps.push_back(click("ok-button"));
    DialogScript script(std::move(steps));
    EXPECT_EQ(run_settings(script), IDOK);
    EXPECT_EQ(settings.*s.member, static_cast<unsigned>(s.values[i]));
    if (s.tab == 2) {
        EXPECT_EQ(settings.mp3_vbr, s.vbr ? 1u : 0u);
    }
    EXPECT_TRUE(dialogs->boxes.empty()) << "nothing went wrong";
}

INSTANTIATE_TEST_SUITE_P(SettingsLists, EveryOption, ::testing::ValuesIn(every_list_option()),
                         [](const ::testing::TestParamInfo<ListOption>& info) {
                             return std::string(settings_lists()[info.param.list].id) + "_" +
                                    std::to_string(info.param.option);
                         });

// Each list with the keys: F4 opens it, the arrows go to the option farthest from the chosen
// one, Enter chooses it, and Enter again (the list closed) is the dialog's OK.
TEST_P(EveryList, HasAnOptionChosenWithTheArrowKeys) {
    const Setting& s = settings_lists()[GetParam()];
    const int now = static_cast<int>(std::find(s.values.begin(), s.values.end(), static_cast<int>(settings.*s.member)) -
                                     s.values.begin());
    ASSERT_LT(now, static_cast<int>(s.values.size())) << "the setting is one of the options";
    const int target = now < static_cast<int>(s.values.size()) / 2 ? static_cast<int>(s.values.size()) - 1 : 0;
    std::vector<DialogScript::Step> steps = show_list(s);
    steps.push_back([&s](HWND view) {
        // The focus to the drop-down, its list left closed.
        HTMLayoutSetElementState(by_id(view, s.id), STATE_FOCUS, 0, TRUE);
        return true;
    });
    steps.push_back(key(VK_F4));
    for (int n = 0; n < std::abs(target - now); ++n) steps.push_back(key(target > now ? VK_DOWN : VK_UP));
    steps.push_back(check([&s, target](HWND view) {
        HELEMENT marked = nth_child(by_id(view, s.id), static_cast<std::size_t>(target));
        EXPECT_TRUE(PageWindow::states(marked) & STATE_CURRENT) << "marked";
        EXPECT_TRUE(PageWindow::visible(marked)) << "and scrolled into the list";
    }));
    steps.push_back(key(VK_RETURN));
    steps.push_back(check([&s, target](HWND view) {
        EXPECT_FALSE(PageWindow::states(by_id(view, s.id)) & STATE_OWNS_POPUP);
        EXPECT_EQ(PageWindow::int_value(by_id(view, s.id)), s.values[static_cast<std::size_t>(target)]);
    }));
    steps.push_back(key(VK_RETURN));
    DialogScript script(std::move(steps));
    EXPECT_EQ(run_settings(script), IDOK);
    EXPECT_EQ(settings.*s.member, static_cast<unsigned>(s.values[static_cast<std::size_t>(target)]));
}

INSTANTIATE_TEST_SUITE_P(SettingsLists, EveryList, ::testing::Range<std::size_t>(0, settings_lists().size()), list_name);

TEST_F(WindowInput, TabGoesRoundTheSettingsPageWithAFocusMark) {
    std::vector<std::string> order;
    std::vector<DialogScript::Step> steps;
    for (int i = 0; i < 6; ++i) {
        steps.push_back(key(VK_TAB));
        steps.push_back(check([&](HWND view) { order.push_back(focus_id(view)); }));
    }
    steps.push_back(check([&](HWND view) {
        // The dotted mark around the focused button, two pixels out of its box.
        HELEMENT focused = select_first(view, ":focus");
        const RECT r = PageWindow::location(focused, VIEW_RELATIVE | BORDER_BOX);
        cairo_surface_t* shot = testing_support::paint_view(view);
        int ink = 0;
        for (LONG x = r.left - 2; x < r.right + 2; ++x) {
            const unsigned char* px = cairo_image_surface_get_data(shot) + (r.top - 2) * cairo_image_surface_get_stride(shot) + x * 4;
            ink += ((px[2] << 16) | (px[1] << 8) | px[0]) == 0x2c3e4f ? 1 : 0;
        }
        EXPECT_GE(ink, (r.right - r.left) / 3) << PageWindow::id_of(focused);
        cairo_surface_write_to_png(shot, DORVEX_BINARY_DIR "/ui-settings-focus-mark.png");
        cairo_surface_destroy(shot);
    }));
    steps.push_back(key(VK_ESCAPE));
    DialogScript script(std::move(steps));
    EXPECT_EQ(run_settings(script), IDCANCEL);
    // From OK, where the dialog puts the focus: Cancel, past the disabled Apply round to the close
    // box of the caption band, the list of formats, the WAV tab's two drop-downs, and round again.
    EXPECT_EQ(order, (std::vector<std::string>{"cancel-button", "close_box", "menu-list", "wav_frq", "wav_chn",
                                               "ok-button"}));
}

TEST_F(WindowInput, EnterIsTheSettingsDialogsOkAndEscapeItsCloseBox) {
    struct Case {
        const char* name;
        std::vector<UINT> keys;  // after Down on the WAV rate
        INT_PTR answer;
        unsigned stored_rate;
    } cases[] = {
        {"Enter stores and ends", {VK_RETURN}, IDOK, 44100},
        {"Escape ends with nothing stored", {VK_ESCAPE}, IDCANCEL, 22050},
        {"Escape closes an open list first", {VK_F4, VK_ESCAPE, VK_ESCAPE}, IDCANCEL, 22050},
        {"Enter in an open list chooses; then OK", {VK_F4, VK_DOWN, VK_RETURN, VK_RETURN}, IDOK, 48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.wav_frq = 22050;
        std::vector<DialogScript::Step> steps;
        steps.push_back([](HWND view) {
            HTMLayoutSetElementState(by_id(view, "wav_frq"), STATE_FOCUS, 0, TRUE);
            return true;
        });
        steps.push_back(key(VK_DOWN));
        for (UINT k : c.keys) {
            steps.push_back(key(k));
            if (k == VK_F4) {
                steps.push_back(check([](HWND view) {
                    EXPECT_TRUE(PageWindow::states(by_id(view, "wav_frq")) & STATE_OWNS_POPUP);
                }));
            }
        }
        DialogScript script(std::move(steps));
        EXPECT_EQ(run_settings(script), c.answer);
        EXPECT_EQ(settings.wav_frq, c.stored_rate);
    }
}

TEST_F(WindowInput, EnterAndEscapeAnswerTheMessageBox) {
    struct Case {
        const char* name;
        UINT type;
        std::vector<UINT> keys;
        int answer;
    } cases[] = {
        {"the overwrite question, Enter", MB_OKCANCEL | MB_ICONEXCLAMATION, {VK_RETURN}, IDOK},
        {"the overwrite question, Escape: No", MB_OKCANCEL | MB_ICONEXCLAMATION, {VK_ESCAPE}, IDCANCEL},
        {"Tab to Cancel, Enter", MB_OKCANCEL, {VK_TAB, VK_RETURN}, IDCANCEL},
        {"Tab to Cancel, Space", MB_OKCANCEL, {VK_TAB, VK_SPACE}, IDCANCEL},
        {"a notice, Enter", MB_OK, {VK_RETURN}, IDOK},
        {"a notice, Escape as its close box", MB_OK, {VK_ESCAPE}, IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DialogScript::Step> steps;
        for (UINT k : c.keys) steps.push_back(key(k));
        DialogScript script(std::move(steps));
        CMessageBoxFrame box(L"Are you sure you want to overwrite '/tmp/a.wav'?", c.type, nullptr);
        EXPECT_EQ(box.DoModal(), c.answer);
        EXPECT_TRUE(script.finished());
        EXPECT_FALSE(script.left_open);
    }
}

namespace {

class MainWindowInput : public testing_support::MainWindow {
protected:
    void SetUp() override { ASSERT_TRUE(open_window()); }
    bool menu_open() const { return (PageWindow::states(element("options_menu")) & STATE_POPUP) != 0; }
    void open_menu() {
        post_click(screen_point(view_window(), element("help-button")));
        pump_messages();
        ASSERT_TRUE(menu_open());
    }
};

}  // namespace

TEST_F(MainWindowInput, TheOptionsMenuClosesOnAPressOnTheWaveformAndOnEscape) {
    HWND waveform = frame->view().waveform().m_hWnd;
    RECT strip{};
    GetWindowRect(waveform, &strip);
    const POINT on_waveform{(strip.left + strip.right) / 2, (strip.top + strip.bottom) / 2};
    ASSERT_EQ(WindowFromPoint(on_waveform), waveform);
    open_menu();
    post_click(on_waveform);
    pump_messages();
    EXPECT_FALSE(menu_open()) << "a press on the waveform";
    open_menu();
    post_key(VK_ESCAPE);
    pump_messages();
    EXPECT_FALSE(menu_open()) << "Escape";
    EXPECT_TRUE(core->calls.empty());
    EXPECT_TRUE(commands.empty());
}

// The controller's overwrite question through the program's own message box: Escape is No.
TEST_F(MainWindowInput, TheOverwriteQuestionIsAnsweredNoWithEscape) {
    CAppViewApp app;
    app.m_pMainWnd = frame;
    DialogScript escape({key(VK_ESCAPE)});
    EXPECT_FALSE(core->tell_user(L"Are you sure you want to overwrite '/tmp/take.wav'?", true));
    EXPECT_TRUE(escape.finished());
    DialogScript enter({key(VK_RETURN)});
    EXPECT_TRUE(core->tell_user(L"Are you sure you want to overwrite '/tmp/take.wav'?", true));
    EXPECT_TRUE(dialogs->boxes.empty()) << "the program's box, not the system's";
    app.m_pMainWnd = nullptr;
}
