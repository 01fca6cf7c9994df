// The program's message box, run modally and answered by a scripted user: its content, its
// buttons and their results, the close box, the link to the log, and the system's box when the
// page is missing.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/logging.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/dwm.h"
#include "platform/win32/launcher.h"
#include "platform/win32/text.h"
#include "tests/support/fake_path.h"
#include "tests/support/page_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/shell_fixtures.h"
#include "tests/support/temp_dir.h"
#include "ui/app_view.h"
#include "ui/message_box.h"

using testing_support::MessageBoxUser;
using testing_support::ProgramResources;
using testing_support::TempDir;
using Answer = testing_support::MessageBoxUser::Answer;

namespace {

// Each test gets its own temporary folder, with the program's log written to log.txt in it, and a
// scripted user that answers the boxes in the order its answers were queued with will(); the
// thread's messages are reset after every test.
struct MessageBox : ::testing::Test {
    TempDir tmp{"dorvex-message-box"};
    // The path is widened one char at a time in the constructor, so it is taken as single-byte
    // characters.
    std::string log = tmp / "log.txt";
    MessageBoxUser user;
    MessageBox() { init_logging(std::wstring(log.begin(), log.end())); }
    ~MessageBox() override { win32::reset_thread_messages(); }
};

// Runs the box modally, as DoMessageBox does.
int run(const std::wstring& text, UINT type) {
    // No owner is given, so the box centres itself in the work area, as the first test checks;
    // DoModal returns the id of the button that ended it.
    CMessageBoxFrame box(text, type, nullptr);
    return static_cast<int>(box.DoModal());
}

}  // namespace

// Traced through the cases: the text is escaped for HTML, each run of line breaks becomes one <br
// />, breaks at the start or end give none, and the result is UTF-8 after a fixed prefix;
// "one\n\ntwo\n" gives the prefix, then "one<br />two".
TEST(MessageBoxContent, EscapedLinesJoinedByBreaksInRealUtf8) {
    // Every result starts with these bytes, even for an empty message or one made only of breaks.
    const std::string sig = "\xEF\xBB\xBF";
    struct Case {
        std::wstring message;
        std::string html;
    };
    const Case cases[] = {
        {L"Ready", sig + "Ready"},
        {L"one\n\ntwo\n", sig + "one<br />two"},  // breaks in a row give one, a trailing one none
        {L"\n\nlead", sig + "lead"},
        {L"a\nb\nc", sig + "a<br />b<br />c"},
        {L"", sig},
        {L"\n\n", sig},
        {L"Can not open \"<b>a&b.wav</b>\".", sig + "Can not open &quot;&lt;b&gt;a&amp;b.wav&lt;/b&gt;&quot;."},
        {L"\u65E0\u6CD5\u6253\u5F00 \u00E9", sig + "\xE6\x97\xA0\xE6\xB3\x95\xE6\x89\x93\xE5\xBC\x80 \xC3\xA9"},
        {L"\U0001F3B5 song.mp3", sig + "\xF0\x9F\x8E\xB5 song.mp3"},  // above U+FFFF: four bytes, one character
        {L"a" + std::wstring(1, static_cast<wchar_t>(0xD800)) + L"b", sig + "a?b"},  // a lone surrogate has no form: marked
    };
    // The message is streamed as UTF-8 so that a failing case names itself.
    for (const Case& c : cases) EXPECT_EQ(message_box_html(c.message), c.html) << win32::to_utf8(c.message);
}

TEST_F(MessageBox, ANoticeHasOneButtonCloseThatAnswersOk) {
    ProgramResources resources;
    // A screenshot in the build folder, for people to look at.
    user.on_box = [](HWND box) {
        cairo_surface_t* shot = testing_support::paint_view(GetWindow(box, GW_CHILD));
        EXPECT_EQ(cairo_surface_write_to_png(shot, DORVEX_BINARY_DIR "/ui-message-box.png"), CAIRO_STATUS_SUCCESS);
        cairo_surface_destroy(shot);
    };
    user.will(Answer::ok);
    // The double break in the middle is read back as one line break and the trailing one as none,
    // as the expected text shows.
    EXPECT_EQ(run(L"Can not open \"a<b>.wav\".\n\nThe file is \u65E0 \U0001F3B5.\n", MB_OK | MB_ICONEXCLAMATION), IDOK);
    ASSERT_EQ(user.seen.size(), 1u);
    const auto& s = user.seen[0];
    EXPECT_TRUE(s.ended_by_answer);
    EXPECT_EQ(s.title, "Karvelin Dorvex");
    EXPECT_EQ(s.text, "Can not open \"a<b>.wav\".\nThe file is \xE6\x97\xA0 \xF0\x9F\x8E\xB5.");
    EXPECT_EQ(s.ok_label, "Close");
    EXPECT_FALSE(s.cancel_shown);
    EXPECT_EQ(s.window.right - s.window.left, 450);
    EXPECT_EQ(s.window.bottom - s.window.top, 230);
    // Centred in the work area, there being no owner.
    EXPECT_EQ(s.window.left, (1920 - 450) / 2);
    EXPECT_EQ(s.window.top, (1040 - 230) / 2);
}

TEST_F(MessageBox, AQuestionHasOkAndCancelAndTheCloseBoxCancels) {
    ProgramResources resources;
    struct Case {
        Answer answer;
        int result;
    };
    // OK gives IDOK, while Cancel, the page's close box and a close from the window manager all
    // give IDCANCEL; seen gathers one entry per run, hence four.
    for (const Case& c : {Case{Answer::ok, IDOK}, Case{Answer::cancel, IDCANCEL}, Case{Answer::close_box, IDCANCEL},
                          Case{Answer::window_manager_close, IDCANCEL}}) {
        user.will(c.answer);
        EXPECT_EQ(run(L"Are you sure you want to overwrite '/tmp/a.wav'?", MB_OKCANCEL | MB_ICONEXCLAMATION), c.result);
    }
    ASSERT_EQ(user.seen.size(), 4u);
    for (const auto& s : user.seen) {
        EXPECT_TRUE(s.ended_by_answer);
        EXPECT_TRUE(s.cancel_shown);
        EXPECT_EQ(s.ok_label, "OK");
    }
    // A close box ends a notice as it ends a question.
    for (Answer closing : {Answer::close_box, Answer::window_manager_close}) {
        user.will(closing);
        // On an MB_OK notice the close box still answers IDCANCEL, not the IDOK of its only
        // button.
        EXPECT_EQ(run(L"Ready", MB_OK), IDCANCEL);
    }
}

TEST_F(MessageBox, ItsCaptionBandShowsTheTitleAndMovesTheBox) {
    ProgramResources resources;
    user.on_box = [](HWND box) { testing_support::expect_caption_band(box); };
    user.will(Answer::ok);
    EXPECT_EQ(run(L"Ready", MB_OK), IDOK);
    EXPECT_EQ(user.seen.size(), 1u);
}

TEST_F(MessageBox, TheLinkOpensTheLogWithItsPathAsOneArgument) {
    ProgramResources resources;
    // The space in "data home" stays inside the one path argument handed to xdg-open.
    testing_support::FakePath path;  // without gio: xdg-open opens it
    ScopedEnv data_home("XDG_DATA_HOME", tmp / "data home");
    auto launcher = std::make_shared<win32::RecordingLauncher>();
    win32::set_launcher(launcher);
    user.will(Answer::log_link_then_ok);
    EXPECT_EQ(run(L"Something went wrong!", MB_OK), IDOK);
    // The launcher is unset before the assertions, so one that fails and returns early still
    // leaves no launcher behind.
    win32::set_launcher(nullptr);
    ASSERT_EQ(launcher->launched.size(), 1u);
    EXPECT_EQ(launcher->launched[0], (std::vector<std::string>{"xdg-open", tmp / "data home/Dorvex/log.txt"}));
}

TEST_F(MessageBox, WithCompositionTheFrameReachesIntoThePage) {
    ProgramResources resources;
    win32::set_desktop_composition(true);
    std::optional<MARGINS> margins;
    // OnInitDialog is replaced so that the margins are read while the dialog is being set up,
    // before the user's answer ends it.
    struct Probe : CMessageBoxFrame {
        using CMessageBoxFrame::CMessageBoxFrame;
        std::optional<MARGINS>* margins;
        BOOL OnInitDialog() override {
            *margins = win32::frame_extension(m_hWnd);
            return TRUE;
        }
    } box(L"Ready", MB_OK, nullptr);
    // This must be set before DoModal, which is what calls OnInitDialog.
    box.margins = &margins;
    user.will(Answer::ok);
    EXPECT_EQ(box.DoModal(), IDOK);
    win32::set_desktop_composition(false);
    ASSERT_TRUE(margins);
    EXPECT_EQ(margins->cxLeftWidth, 4);
    EXPECT_EQ(margins->cxRightWidth, 4);
    EXPECT_EQ(margins->cyTopHeight, 4);
    // 4 on three sides and 40 at the bottom, where the buttons are.
    EXPECT_EQ(margins->cyBottomHeight, 40);
}

TEST_F(MessageBox, TheApplicationsBoxesAreTheProgramsOwnAndTheSystemsWithoutThePage) {
    auto dialogs = std::make_shared<win32::ScriptedDialogs>();
    win32::set_dialog_service(dialogs);
    CAppViewApp app;
    {
        ProgramResources resources;
        user.will(Answer::ok);
        // With the page present, AfxMessageBox shows the program's own box: the user sees it, and
        // the dialog service gets nothing.
        EXPECT_EQ(AfxMessageBox(L"Ready"), IDOK);
        EXPECT_EQ(user.seen.size(), 1u);
        EXPECT_TRUE(dialogs->boxes.empty());
    }
    {
        // Built without the "messagebox" page, so each call falls back to the dialog service.
        ProgramResources without_page({}, {L"messagebox"});
        // The system's box takes its answers from box_answers, so each one is queued before its
        // call.
        dialogs->box_answers.push_back(IDOK);
        EXPECT_EQ(AfxMessageBox(129), IDOK);
        ASSERT_EQ(dialogs->boxes.size(), 1u);
        // A numeric argument is loaded as a string resource; the caption is the program's title.
        EXPECT_EQ(dialogs->boxes[0].text, L"Something went wrong!");
        EXPECT_EQ(dialogs->boxes[0].caption, L"Karvelin Dorvex");
        EXPECT_EQ(dialogs->boxes[0].type, MB_OK | MB_ICONEXCLAMATION);
        dialogs->box_answers.push_back(IDCANCEL);
        EXPECT_EQ(AfxMessageBox(L"Sure?", MB_OKCANCEL), IDCANCEL);
        EXPECT_EQ(dialogs->boxes[1].type, MB_OKCANCEL | MB_ICONEXCLAMATION);
        dialogs->box_answers.push_back(IDYES);
        EXPECT_EQ(AfxMessageBox(L"Yes?", MB_YESNO), IDYES);
        // An icon is added to the type: the exclamation for MB_OK and MB_OKCANCEL, the question
        // mark for MB_YESNO.
        EXPECT_EQ(dialogs->boxes[2].type, MB_YESNO | MB_ICONQUESTION);
    }
    win32::set_dialog_service(nullptr);
    EXPECT_EQ(user.seen.size(), 1u) << "no page, no box of the program's";
    auto lines = testing_support::log_messages(log);
    // Three lines, one for each call made while the page was withheld; the call that found the
    // page wrote none.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "CMessageBoxView::OnCreate->LoadHtmlResource(L\"messagebox\")"), 3);
}

// A quit request (a stop signal) while the box waits answers it as its close box does; the
// system's box does not stand in for it, and the quit stays for the loop around.
TEST_F(MessageBox, AQuitRequestCancelsTheBoxWithoutTheSystemsBoxInItsPlace) {
    auto dialogs = std::make_shared<win32::ScriptedDialogs>();
    win32::set_dialog_service(dialogs);
    CAppViewApp app;
    ProgramResources resources;
    // Asked before the user's click comes, which the quit then overtakes.
    user.on_box = [](HWND) { PostQuitMessage(0); };
    user.will(Answer::ok);
    EXPECT_EQ(AfxMessageBox(L"Are you sure you want to overwrite '/tmp/a.wav'?", MB_OKCANCEL), IDCANCEL);
    win32::set_dialog_service(nullptr);
    EXPECT_EQ(user.seen.size(), 1u);
    EXPECT_TRUE(dialogs->boxes.empty());
    MSG m{};
    // GetMessageW returns FALSE only when it takes WM_QUIT, so this shows the quit was still
    // queued after the box ended.
    EXPECT_EQ(GetMessageW(&m, nullptr, WM_QUIT, WM_QUIT), FALSE);
}

// While the box is up, the main window is its parent and is disabled, and its m_dwPromptContext
// holds 0x30000 plus the string id; afterwards the context is back to 0 and the window is enabled
// again.
TEST_F(MessageBox, TheBoxIsTheMainWindowsWithItsHelpContextMeanwhile) {
    ProgramResources resources;
    CAppViewApp app;
    CFrameWnd* frame = new CFrameWnd;
    ASSERT_TRUE(frame->LoadFrame(128, WS_OVERLAPPEDWINDOW));
    frame->SetWindowPos(nullptr, 100, 100, 800, 600, SWP_NOZORDER);
    frame->ShowWindow(SW_SHOW);
    app.m_pMainWnd = frame;
    DWORD context_meanwhile = 0;
    bool owner_enabled_meanwhile = true;
    user.on_box = [&](HWND box) {
        context_meanwhile = frame->m_dwPromptContext;
        owner_enabled_meanwhile = IsWindowEnabled(*frame) != FALSE;
        EXPECT_EQ(GetParent(box), frame->m_hWnd);
    };
    user.will(Answer::ok);
    EXPECT_EQ(AfxMessageBox(129), IDOK);
    EXPECT_EQ(context_meanwhile, 0x30000u + 129);
    EXPECT_FALSE(owner_enabled_meanwhile);
    EXPECT_EQ(frame->m_dwPromptContext, 0u) << "restored";
    EXPECT_TRUE(IsWindowEnabled(*frame));
    ASSERT_EQ(user.seen.size(), 1u);
    // Centred over the 800 by 600 owner at (100, 100): 100 + (800 - 450) / 2 = 275 across, and 100
    // + (600 - 230) / 2 = 285 down.
    EXPECT_EQ(user.seen[0].window.left, 100 + (800 - 450) / 2) << "centred over its owner";
    EXPECT_EQ(user.seen[0].window.top, 100 + (600 - 230) / 2);
    app.m_pMainWnd = nullptr;
    frame->DestroyWindow();
}
