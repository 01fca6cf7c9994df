#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/coreaudio/mmdevice.h"
#include "platform/win32/clock.h"
#include "platform/win32/com.h"
#include "platform/win32/sync.h"

using namespace std::chrono_literals;

namespace {

struct Handles {
    std::vector<HANDLE> h;
    ~Handles() {
        for (HANDLE x : h) CloseHandle(x);
    }
    HANDLE add(HANDLE x) {
        h.push_back(x);
        return x;
    }
};

}  // namespace

TEST(WaitForMultipleObjects, AnyOfAnswersLowestSignalledIndexAndConsumesOnlyThatAutoResetEvent) {
    Handles hs;
    HANDLE a = hs.add(CreateEventW(nullptr, FALSE, FALSE, nullptr));  // auto-reset
    HANDLE b = hs.add(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    HANDLE m = hs.add(CreateEventW(nullptr, TRUE, FALSE, nullptr));   // manual-reset
    HANDLE list[] = {a, b, m};

    EXPECT_EQ(WaitForMultipleObjects(3, list, FALSE, 0), WAIT_TIMEOUT);
    SetEvent(b);
    SetEvent(a);
    EXPECT_EQ(WaitForMultipleObjects(3, list, FALSE, 0), WAIT_OBJECT_0 + 0);  // a first, consumed
    EXPECT_EQ(WaitForMultipleObjects(3, list, FALSE, 0), WAIT_OBJECT_0 + 1);  // then b, consumed
    EXPECT_EQ(WaitForMultipleObjects(3, list, FALSE, 0), WAIT_TIMEOUT);

    SetEvent(m);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForMultipleObjects(3, list, FALSE, 0), WAIT_OBJECT_0 + 2);
    SetEvent(a);
    EXPECT_EQ(WaitForMultipleObjects(3, list, FALSE, 0), WAIT_OBJECT_0 + 0);  // lower index wins over m
    ResetEvent(m);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
}

TEST(WaitForMultipleObjects, AllOfWaitsForEveryObjectAndConsumesTheAutoResetOnes) {
    Handles hs;
    HANDLE a = hs.add(CreateEventW(nullptr, FALSE, TRUE, nullptr));
    HANDLE m = hs.add(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE list[] = {a, m};
    EXPECT_EQ(WaitForMultipleObjects(2, list, TRUE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);  // a was not consumed by the failed all-of
    SetEvent(a);
    SetEvent(m);
    EXPECT_EQ(WaitForMultipleObjects(2, list, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
}

TEST(WaitForMultipleObjects, BadArgumentsFailWithTheSystemErrorCode) {
    Handles hs;
    HANDLE a = hs.add(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    HANDLE bogus = reinterpret_cast<HANDLE>(0x7777);
    HANDLE list[] = {a, bogus};
    EXPECT_EQ(WaitForMultipleObjects(2, list, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    HANDLE twice[] = {a, a};
    EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WaitForMultipleObjects(0, list, FALSE, 0), WAIT_FAILED);
    EXPECT_FALSE(SetEvent(bogus));
    EXPECT_FALSE(CloseHandle(bogus));
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, L"named"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(WaitForMultipleObjects, AnotherThreadsSetEventWakesABlockedWait) {
    Handles hs;
    HANDLE stop = hs.add(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    HANDLE go = hs.add(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    std::thread t([&] {
        std::this_thread::sleep_for(20ms);
        SetEvent(go);
    });
    HANDLE list[] = {stop, go};
    // Deadlock guard: a lost wake-up would end in a time-out after 10 s instead of a hang.
    EXPECT_EQ(WaitForMultipleObjects(2, list, FALSE, 10'000), WAIT_OBJECT_0 + 1);
    t.join();
}

namespace {
DWORD thread_body(LPVOID p) {
    auto* release = static_cast<HANDLE*>(p);
    WaitForSingleObject(*release, INFINITE);
    return 42;
}
}  // namespace

TEST(CreateThread, HandleIsSignalledWhenTheThreadReturnsWithItsExitCode) {
    Handles hs;
    HANDLE release = hs.add(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    DWORD id = 0;
    HANDLE t = hs.add(CreateThread(nullptr, 0, thread_body, &release, 0, &id));
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
    SetEvent(release);
    ASSERT_EQ(WaitForSingleObject(t, 10'000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);  // stays signalled
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(CreateThread(nullptr, 0, thread_body, nullptr, CREATE_SUSPENDED, nullptr), nullptr);
}

TEST(ManualClock, TimeOutsPassOnlyWhenTheClockIsMoved) {
    auto clock = sysclock::ManualClock::install();
    Handles hs;
    HANDLE never = hs.add(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    std::atomic<DWORD> result{0xDEAD};
    std::thread t([&] { result = WaitForSingleObject(never, 500); });
    ASSERT_TRUE(clock->await_waiters(1));
    std::this_thread::sleep_for(50ms);  // real time passes; the manual clock does not
    EXPECT_EQ(result.load(), 0xDEADu);
    clock->advance(499ms);
    EXPECT_TRUE(clock->settle());
    EXPECT_EQ(result.load(), 0xDEADu);
    clock->advance(1ms);
    EXPECT_TRUE(clock->settle());
    t.join();
    EXPECT_EQ(result.load(), WAIT_TIMEOUT);
}

namespace {
struct Poller {
    HANDLE stop;
    std::atomic<int> wakes{0};
    std::vector<sysclock::ticks> seen;
};
DWORD poll_body(LPVOID p) {
    auto* poller = static_cast<Poller*>(p);
    while (WaitForSingleObject(poller->stop, 50) == WAIT_TIMEOUT) {
        poller->seen.push_back(sysclock::now());
        ++poller->wakes;
    }
    return 0;
}
}  // namespace

TEST(ManualClock, RunForSettlesEveryStepSoAPollingThreadSeesEveryTimeOut) {
    auto clock = sysclock::ManualClock::install();
    Handles hs;
    Poller poller;
    poller.stop = hs.add(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    HANDLE t = hs.add(CreateThread(nullptr, 0, poll_body, &poller, 0, nullptr));
    ASSERT_TRUE(clock->await_waiters(1));
    // 150 virtual seconds: one wake per 50 ms, each at an exact multiple of 50 ms.
    EXPECT_TRUE(clock->run_for(150s));
    EXPECT_EQ(poller.wakes.load(), 3000);
    for (std::size_t i = 0; i < poller.seen.size(); ++i)
        ASSERT_EQ(poller.seen[i], static_cast<sysclock::ticks>(i + 1) * 500'000) << i;
    SetEvent(poller.stop);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
}

TEST(ManualClock, SleepFtimeAndPerformanceCounterFollowIt) {
    auto clock = sysclock::ManualClock::install(1'700'000'000);
    __timeb64 tb{};
    _ftime64(&tb);
    EXPECT_EQ(tb.time, 1'700'000'000);
    EXPECT_EQ(tb.millitm, 0);
    std::atomic<bool> slept{false};
    std::thread t([&] {
        Sleep(1500);
        slept = true;
    });
    ASSERT_TRUE(clock->await_waiters(1));
    clock->advance(1499ms);
    EXPECT_TRUE(clock->settle());
    EXPECT_FALSE(slept.load());
    clock->advance(1ms);
    EXPECT_TRUE(clock->settle());
    t.join();
    EXPECT_TRUE(slept.load());
    _ftime64(&tb);
    EXPECT_EQ(tb.time, 1'700'000'001);
    EXPECT_EQ(tb.millitm, 500);
    LARGE_INTEGER c{}, f{};
    QueryPerformanceCounter(&c);
    QueryPerformanceFrequency(&f);
    EXPECT_EQ(c.QuadPart, 15'000'000);
    EXPECT_EQ(f.QuadPart, 10'000'000);
    EXPECT_EQ(GetTickCount64(), 1500u);
}

TEST(ManualClock, RealClockComesBackWhenItIsDestroyed) {
    {
        auto clock = sysclock::ManualClock::install();
        EXPECT_TRUE(sysclock::manual_installed());
        EXPECT_THROW(sysclock::ManualClock::install(), std::logic_error);
    }
    EXPECT_FALSE(sysclock::manual_installed());
    auto a = sysclock::now();
    Sleep(20);
    EXPECT_GE(sysclock::now() - a, 200'000);
}

TEST(CoCreateInstance, RefusesAThreadWithoutCom) {
    IMMDeviceEnumerator* e = reinterpret_cast<IMMDeviceEnumerator*>(0x1);
    ASSERT_EQ(CoApartmentDepth(), 0);
    EXPECT_EQ(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                               reinterpret_cast<void**>(&e)),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(e, nullptr);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    const CLSID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(CoCreateInstance(other, nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&e)),
              REGDB_E_CLASSNOTREG);
    CoUninitialize();
}

TEST(Interlocked, CountsFromManyThreadsAnswerTheNewValue) {
    LONG count = 0;
    EXPECT_EQ(InterlockedIncrement(&count), 1);
    EXPECT_EQ(InterlockedDecrement(&count), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) InterlockedIncrement(&count);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(count, 40000);
}
