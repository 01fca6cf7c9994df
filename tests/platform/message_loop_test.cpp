#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "platform/win32/clock.h"
#include "platform/win32/message.h"
#include "platform/win32/sync.h"
#include "platform/win32/window.h"
#include "tests/support/message_pump.h"
#include "tests/support/test_window.h"

using namespace std::chrono_literals;
using testing_support::pump_messages;
using testing_support::run_loop_for;
using testing_support::Windows;

namespace {

constexpr UINT kFirst = WM_USER + 1;
constexpr UINT kSecond = WM_USER + 2;
constexpr UINT kThird = WM_USER + 3;

// The timer procedures of these tests record (time in ms, timer id) here.
std::vector<std::pair<long long, UINT_PTR>> ticks;
void record_tick(HWND, UINT, UINT_PTR id, DWORD) { ticks.emplace_back(sysclock::now() / 10'000, id); }

std::vector<UINT_PTR> tick_ids() {
    std::vector<UINT_PTR> r;
    for (auto& t : ticks) r.push_back(t.second);
    return r;
}

struct LoopTest : ::testing::Test {
    std::unique_ptr<sysclock::ManualClock> clock = sysclock::ManualClock::install();
    Windows windows;
    LoopTest() { ticks.clear(); }
};

}  // namespace

TEST_F(LoopTest, SentMessagesRunAtOncePostedOnesInOrderWhenTheLoopTakesThem) {
    HWND w = windows.create(0, RECT{0, 0, 100, 100});
    windows.log.clear();
    PostMessageW(w, kFirst, 1, 0);
    PostMessageW(w, kSecond, 2, 0);
    EXPECT_EQ(SendMessageW(w, kThird, 3, 0), 0);
    ASSERT_EQ(windows.log.only({kFirst, kSecond, kThird}).size(), 1u);  // only the sent one so far
    EXPECT_EQ(pump_messages(), 2);
    auto order = windows.log.only({kFirst, kSecond, kThird});
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0].second, kThird);
    EXPECT_EQ(order[1].second, kFirst);
    EXPECT_EQ(order[2].second, kSecond);
}

TEST_F(LoopTest, WmQuitComesAfterThePostedMessagesAndEndsTheLoopWithItsCode) {
    HWND w = windows.create(0, RECT{0, 0, 10, 10});
    windows.log.clear();
    PostMessageW(w, kFirst, 0, 0);
    PostQuitMessage(7);
    PostMessageW(w, kSecond, 0, 0);  // posted after the quit, still delivered before it
    MSG m;
    int dispatched = 0;
    BOOL r;
    while ((r = GetMessageW(&m, nullptr, 0, 0)) > 0) {
        DispatchMessageW(&m);
        ++dispatched;
    }
    EXPECT_EQ(r, 0);
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 7u);
    EXPECT_EQ(dispatched, 2);
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));  // the quit was taken once
}

TEST_F(LoopTest, PostingToAWindowThatIsGoneFailsAndItsQueuedMessagesAreDropped) {
    HWND w = windows.create(0, RECT{0, 0, 10, 10});
    PostMessageW(w, kFirst, 0, 0);
    DestroyWindow(w);
    EXPECT_FALSE(PostMessageW(w, kFirst, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(pump_messages(), 0);
}

TEST_F(LoopTest, PeekWithAFilterTakesOnlyTheMessagesAsked) {
    HWND a = windows.create(0, RECT{0, 0, 10, 10});
    HWND b = windows.create(0, RECT{0, 0, 10, 10});
    PostMessageW(a, kFirst, 0, 0);
    PostMessageW(b, kSecond, 0, 0);
    PostMessageW(a, kThird, 0, 0);
    MSG m;
    ASSERT_TRUE(PeekMessageW(&m, b, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, kSecond);
    ASSERT_TRUE(PeekMessageW(&m, nullptr, kThird, kThird, PM_NOREMOVE));
    EXPECT_EQ(m.message, kThird);
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, kFirst);
    EXPECT_FALSE(PeekMessageW(&m, b, 0, 0, PM_REMOVE));
}

// ---- Thread-less timers ----

struct TimerCase {
    const char* name;
    UINT period_ms;
    int run_ms;           // clock time run in 1 ms steps, pumping after each
    int busy_ms;          // before that run, clock time during which nothing is dispatched
    std::vector<long long> expected_ms;  // when the ticks ran
};

class TimerPeriods : public LoopTest, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(TimerPeriods, TicksAtItsPeriodAndOnceAfterABusyStretch) {
    const auto& c = GetParam();
    ASSERT_NE(SetTimer(nullptr, 0, c.period_ms, record_tick), 0u);
    if (c.busy_ms) {
        clock->advance(std::chrono::milliseconds(c.busy_ms));
        EXPECT_TRUE(ticks.empty());
    }
    run_loop_for(*clock, std::chrono::milliseconds(c.run_ms));
    std::vector<long long> at;
    for (auto& t : ticks) at.push_back(t.first);
    EXPECT_EQ(at, c.expected_ms);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimerPeriods,
    ::testing::Values(TimerCase{"period", 250, 1000, 0, {250, 500, 750, 1000}},
                      // Ten periods ran out while the thread was busy: one tick, and the next
                      // period starts from that tick.
                      TimerCase{"coalesced", 25, 60, 250, {250, 275, 300}},
                      TimerCase{"busy_shorter_than_period", 100, 150, 40, {100}},
                      TimerCase{"below_minimum_runs_at_10ms", 1, 35, 0, {10, 20, 30}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoopTest, ATickWaitsForThePostedMessages) {
    HWND w = windows.create(0, RECT{0, 0, 10, 10});
    windows.log.clear();
    SetTimer(w, 5, 10, nullptr);
    clock->advance(20ms);
    PostMessageW(w, kFirst, 0, 0);
    PostMessageW(w, kSecond, 0, 0);
    pump_messages();
    auto order = windows.log.only({kFirst, kSecond, WM_TIMER});
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0].second, kFirst);
    EXPECT_EQ(order[1].second, kSecond);
    EXPECT_EQ(order[2].second, WM_TIMER);
    EXPECT_EQ(windows.log.wparams(WM_TIMER), std::vector<WPARAM>{5});
}

namespace {
UINT_PTR victim = 0;
void killer(HWND, UINT, UINT_PTR id, DWORD) {
    ticks.emplace_back(sysclock::now() / 10'000, id);
    KillTimer(nullptr, victim);
}
}  // namespace

TEST_F(LoopTest, ATimerKilledInsideAnotherHandlerNeverFiresAgainEvenWhenItWasDue) {
    UINT_PTR first = SetTimer(nullptr, 0, 100, killer);
    victim = SetTimer(nullptr, 0, 100, record_tick);  // due at the same time as the first
    ASSERT_NE(first, victim);
    run_loop_for(*clock, 500ms);
    EXPECT_EQ(tick_ids(), (std::vector<UINT_PTR>{first, first, first, first, first}));
}

TEST_F(LoopTest, ATickTakenBeforeItsTimerWasKilledIsNotDispatched) {
    UINT_PTR id = SetTimer(nullptr, 0, 50, record_tick);
    clock->advance(50ms);
    MSG m;
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    ASSERT_EQ(m.message, WM_TIMER);
    KillTimer(nullptr, id);
    DispatchMessageW(&m);
    EXPECT_TRUE(ticks.empty());
}

TEST_F(LoopTest, KillingAStoppedOrUnknownTimerFails) {
    UINT_PTR id = SetTimer(nullptr, 0, 50, record_tick);
    EXPECT_TRUE(KillTimer(nullptr, id));
    EXPECT_FALSE(KillTimer(nullptr, id));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(KillTimer(nullptr, 12345));
    run_loop_for(*clock, 200ms);
    EXPECT_TRUE(ticks.empty());
}

TEST_F(LoopTest, SettingAThreadTimerAgainKeepsItsIdAndRestartsItsPeriod) {
    UINT_PTR id = SetTimer(nullptr, 0, 100, record_tick);
    run_loop_for(*clock, 60ms);
    EXPECT_EQ(SetTimer(nullptr, id, 100, record_tick), id);  // replaced, not doubled
    run_loop_for(*clock, 100ms);
    ASSERT_EQ(ticks.size(), 1u);
    EXPECT_EQ(ticks[0].first, 160);
    // An id that no timer has gets a new one.
    UINT_PTR other = SetTimer(nullptr, id + 1000, 100, record_tick);
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, id);
}

TEST_F(LoopTest, TenMinutesOfTheControllersFourTimersRunExactly) {
    std::map<UINT_PTR, int> counts;
    const std::pair<UINT, int> timers[] = {{250, 0}, {500, 0}, {200, 0}, {25, 0}};
    std::map<UINT_PTR, UINT> period_of;
    for (auto [period, unused] : timers) period_of[SetTimer(nullptr, 0, period, record_tick)] = period;
    run_loop_for(*clock, sysclock::to_ticks(10min), 5 * 10'000);
    for (auto& t : ticks) ++counts[t.second];
    for (auto& [id, period] : period_of) EXPECT_EQ(counts[id], 600'000 / static_cast<int>(period)) << period;
}

// ---- A loop that blocks ----

namespace {
struct LoopThread {
    std::atomic<HWND> window{nullptr};
    std::atomic<int> sleeps_done{0};
    std::atomic<int> messages{0};
    std::atomic<int> timer_ticks{0};
    HANDLE thread = nullptr;
};

LoopThread* current_loop = nullptr;

LRESULT loop_window_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == kFirst) {
        Sleep(500);  // the thread dispatches nothing meanwhile
        ++current_loop->sleeps_done;
        return 0;
    }
    if (m == kSecond) {
        ++current_loop->messages;
        return 0;
    }
    if (m == kThird) return static_cast<LRESULT>(w * 2);
    if (m == WM_TIMER) {
        ++current_loop->timer_ticks;
        return 0;
    }
    return DefWindowProcW(h, m, w, l);
}

DWORD run_loop(LPVOID) {
    static const bool registered = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = loop_window_proc;
        wc.lpszClassName = L"DorvexLoopThreadWindow";
        return RegisterClassW(&wc) != 0;
    }();
    (void)registered;
    HWND w = CreateWindowExW(0, L"DorvexLoopThreadWindow", L"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    SetTimer(w, 1, 250, nullptr);
    current_loop->window = w;
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    DestroyWindow(w);
    return static_cast<DWORD>(m.wParam);
}
}  // namespace

TEST(BlockingLoop, SleepDispatchesNothingTimersFollowTheClockAndQuitEndsTheThread) {
    auto clock = sysclock::ManualClock::install();
    LoopThread loop;
    current_loop = &loop;
    loop.thread = CreateThread(nullptr, 0, run_loop, nullptr, 0, nullptr);
    ASSERT_TRUE(clock->settle());
    ASSERT_NE(loop.window.load(), nullptr);
    HWND w = loop.window;

    ASSERT_TRUE(clock->run_for(1s));
    EXPECT_EQ(loop.timer_ticks, 4);

    PostMessageW(w, kFirst, 0, 0);   // sleeps 500 ms
    PostMessageW(w, kSecond, 0, 0);
    ASSERT_TRUE(clock->settle());
    EXPECT_EQ(loop.sleeps_done, 0);
    EXPECT_EQ(loop.messages, 0);  // waits behind the sleep
    clock->advance(499ms);
    ASSERT_TRUE(clock->settle());
    EXPECT_EQ(loop.messages, 0);
    clock->advance(1ms);
    ASSERT_TRUE(clock->settle());
    EXPECT_EQ(loop.sleeps_done, 1);
    EXPECT_EQ(loop.messages, 1);
    // The timer's periods that ran out during the sleep gave one tick.
    EXPECT_EQ(loop.timer_ticks, 5);

    // A message sent from another thread waits for the loop's thread and answers its result.
    static std::atomic<LRESULT> answer{0};
    HANDLE sender = CreateThread(
        nullptr, 0, [](LPVOID window) -> DWORD {
            answer = SendMessageW(static_cast<HWND>(window), kThird, 21, 0);
            return 0;
        },
        w, 0, nullptr);
    ASSERT_TRUE(clock->settle());
    EXPECT_EQ(WaitForSingleObject(sender, 0), WAIT_OBJECT_0);
    EXPECT_EQ(answer.load(), 42);
    CloseHandle(sender);

    const DWORD thread_id = GetWindowThreadProcessId(w, nullptr);
    PostMessageW(w, WM_CLOSE, 0, 0);
    ASSERT_TRUE(clock->settle());
    EXPECT_FALSE(IsWindow(w));  // the default handling of WM_CLOSE destroyed it
    EXPECT_EQ(WaitForSingleObject(loop.thread, 0), WAIT_TIMEOUT);
    PostThreadMessageW(thread_id, WM_QUIT, 3, 0);
    ASSERT_TRUE(clock->settle());
    ASSERT_EQ(WaitForSingleObject(loop.thread, 0), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(loop.thread, &code);
    EXPECT_EQ(code, 3u);
    CloseHandle(loop.thread);
}
