// Helpers for the tests of the application shell: the program's resources with pages of a test's
// own added, the log read back, and a user who answers the program's message boxes from inside
// their modal loops and notes what each one showed.
//
// Header only: include it from the test programs that need it.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/htmlayout/htmlayout.h"
#include "platform/mfc/afxwin.h"
#include "platform/win32/resource.h"
#include "platform/win32/text.h"
#include "tests/support/files.h"
#include "tests/support/page_fixture.h"
#include "ui/message_box.h"

namespace testing_support {

// The address Help opens from the running test program: the support page beside it, as a file
// address (the build folder's path needs no percent-encoding).
inline std::string support_page_beside_this_program() {
    return "file://" + std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/dorvex-support.html";
}

// The program's resources, and pages (name, bytes) of the test's own over them, as the
// executable's while it lives.
class ProgramResources {
public:
    explicit ProgramResources(std::vector<std::pair<std::wstring, std::string>> pages = {},
                              std::vector<std::wstring> left_out = {})
        : pages_(std::move(pages)) {
        const win32::ResourceTable& program = dorvex_embedded_resources();
        for (std::size_t i = 0; i < program.resource_count; ++i) {
            const auto& r = program.resources[i];
            bool out = false;
            for (const auto& name : left_out) out = out || (!IS_INTRESOURCE(r.name) && name == r.name);
            if (!out) entries_.push_back(r);
        }
        for (const auto& [name, bytes] : pages_)
            entries_.push_back({name.c_str(), RT_HTML, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
        table_ = {entries_.data(), entries_.size(), program.strings, program.string_count};
        win32::set_executable_resources(table_);
    }
    ~ProgramResources() { win32::set_executable_resources(dorvex_embedded_resources()); }
    ProgramResources(const ProgramResources&) = delete;
    ProgramResources& operator=(const ProgramResources&) = delete;

private:
    std::vector<std::pair<std::wstring, std::string>> pages_;
    std::vector<win32::EmbeddedResource> entries_;
    win32::ResourceTable table_{};
};

// The log's messages, without their time stamps ("12/12 12:39:31.239  ").
inline std::vector<std::string> log_messages(const std::string& path) {
    std::vector<std::string> messages;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) messages.push_back(line.size() >= 20 ? line.substr(20) : line);
    return messages;
}

// A hidden window of its own class (registered on first use) whose procedure finds `self` in the
// window's user data; the test users take their posted steps through it.
template <WNDPROC procedure>
HWND helper_window(LPCWSTR class_name, void* self) {
    [[maybe_unused]] static const ATOM registered = [class_name] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = procedure;
        wc.lpszClassName = class_name;
        return RegisterClassW(&wc);
    }();
    HWND helper = CreateWindowExW(0, class_name, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    SetWindowLongPtrW(helper, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    return helper;
}

// Answers the program's message boxes as a user would: each answer is posted ahead and taken by
// the modal loop of the box that runs next, which notes what the box shows and clicks through the
// window system's input (taken after any quit request, as a user's click is). A box that is still
// open five seconds later is closed and noted, so that a test fails instead of waiting for ever.
class MessageBoxUser {
public:
    // close_box: the page's close box, clicked; window_manager_close: the close command that the
    // desktop sends (the system's close box, a task list's close).
    enum class Answer { ok, cancel, close_box, window_manager_close, log_link_then_ok };
    struct Seen {
        std::string title;
        std::string text;     // the message as the page shows it, lines joined by "\n"
        std::string ok_label;
        bool cancel_shown = false;
        RECT window{};
        bool ended_by_answer = true;
    };
    std::vector<Seen> seen;
    int unanswered = 0;  // answers that found no box
    // Called with each box before it is answered.
    std::function<void(HWND box)> on_box;

    MessageBoxUser() {
        helper_ = helper_window<&MessageBoxUser::procedure>(L"DorvexMessageBoxUser", this);
    }
    ~MessageBoxUser() { DestroyWindow(helper_); }
    MessageBoxUser(const MessageBoxUser&) = delete;
    MessageBoxUser& operator=(const MessageBoxUser&) = delete;

    void will(Answer answer) {
        answers_.push_back(answer);
        PostMessageW(helper_, answer_message, 0, 0);
    }

    static std::string text_of(HELEMENT he) {
        std::string out;
        HTMLayoutGetElementInnerTextCB(he, [](LPCSTR s, UINT n, LPVOID p) { static_cast<std::string*>(p)->assign(s, n); },
                                       &out);
        return out;
    }

    // The first element of the view's page that the selector matches.
    static HELEMENT select(HWND view, const char* selector) { return PageWindow::first_in(view, selector); }

    // The main button pressed and released over the middle of the element, as input.
    static void click(HWND view, HELEMENT he) {
        RECT r{};
        HTMLayoutGetElementLocation(he, &r, VIEW_RELATIVE | BORDER_BOX);
        POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ClientToScreen(view, &at);
        win32::post_mouse_input(WM_MOUSEMOVE, at);
        win32::post_mouse_input(WM_LBUTTONDOWN, at, MK_LBUTTON);
        win32::post_mouse_input(WM_LBUTTONUP, at);
    }

private:
    static constexpr UINT answer_message = WM_USER + 300;
    static constexpr UINT_PTR guard_timer = 1;

    static LRESULT procedure(HWND h, UINT m, WPARAM w, LPARAM l) {
        auto* self = reinterpret_cast<MessageBoxUser*>(GetWindowLongPtrW(h, GWLP_USERDATA));
        if (self != nullptr && m == answer_message) self->answer();
        if (self != nullptr && m == WM_TIMER && w == guard_timer) self->guard();
        return DefWindowProcW(h, m, w, l);
    }

    void answer() {
        Answer answer = answers_.front();
        answers_.pop_front();
        HWND box = GetActiveWindow();
        if (dynamic_cast<CMessageBoxFrame*>(CWnd::FromHandle(box)) == nullptr) {
            ++unanswered;
            return;
        }
        HWND view = GetWindow(box, GW_CHILD);
        Seen s;
        wchar_t title[128] = {};
        GetWindowTextW(box, title, 128);
        s.title = win32::to_utf8(title);
        GetWindowRect(box, &s.window);
        s.text = text_of(select(view, "#msg"));
        s.ok_label = text_of(select(view, "#ok-button"));
        BOOL shown = FALSE;
        HTMLayoutIsElementVisible(select(view, "#cancel-button"), &shown);
        s.cancel_shown = shown != FALSE;
        seen.push_back(s);
        if (on_box) on_box(box);
        switch (answer) {
        case Answer::ok: click(view, select(view, "#ok-button")); break;
        case Answer::cancel: click(view, select(view, "#cancel-button")); break;
        case Answer::close_box: click(view, select(view, "#close_box")); break;
        case Answer::window_manager_close: PostMessageW(box, WM_SYSCOMMAND, SC_CLOSE, 0); break;
        case Answer::log_link_then_ok:
            click(view, select(view, "a[href=logfile]"));
            click(view, select(view, "#ok-button"));
            break;
        }
        open_box_ = box;
        SetTimer(helper_, guard_timer, 5000, nullptr);
    }

    void guard() {
        KillTimer(helper_, guard_timer);
        if (!IsWindow(open_box_)) return;
        seen.back().ended_by_answer = false;
        SendMessageW(open_box_, WM_CLOSE, 0, 0);
    }

    HWND helper_;
    HWND open_box_ = nullptr;
    std::deque<Answer> answers_;
};

// A dialog's caption band as a user meets it: the title of the window shown in the band, the band
// answered by the dialog's frame as its caption (which moves it), the close box and the page below
// the band by the page's view.
inline void expect_caption_band(HWND dialog) {
    HWND view = GetWindow(dialog, GW_CHILD);
    wchar_t title[128] = {};
    GetWindowTextW(dialog, title, 128);
    EXPECT_EQ(MessageBoxUser::text_of(MessageBoxUser::select(view, "#caption_title")), win32::to_utf8(title));
    auto box = [&](const char* selector) {
        RECT r{};
        HTMLayoutGetElementLocation(MessageBoxUser::select(view, selector), &r, VIEW_RELATIVE | BORDER_BOX);
        return r;
    };
    const RECT band = box("#caption");
    const RECT close = box("#close_box");
    const RECT name = box("#caption_title");
    struct Row {
        const char* where;
        POINT at;  // the view's client coordinates
        HWND window;
        LRESULT hit;
    };
    const Row table[] = {
        {"the band's left end", POINT{band.left + 1, band.top + 1}, dialog, HTCAPTION},
        {"the title", POINT{(name.left + name.right) / 2, (name.top + name.bottom) / 2}, dialog, HTCAPTION},
        {"the band's last row", POINT{band.left + 100, band.bottom - 1}, dialog, HTCAPTION},
        {"the close box", POINT{(close.left + close.right) / 2, (close.top + close.bottom) / 2}, view, HTCLIENT},
        {"the page under the band", POINT{band.left + 100, band.bottom}, view, HTCLIENT},
    };
    EXPECT_GT(band.bottom - band.top, 0);
    for (const Row& r : table) {
        POINT screen = r.at;
        ClientToScreen(view, &screen);
        EXPECT_EQ(WindowFromPoint(screen), r.window) << r.where;
        EXPECT_EQ(SendMessageW(r.window, WM_NCHITTEST, 0, POINTTOLPARAM(screen)), r.hit) << r.where;
    }
}

}  // namespace testing_support
