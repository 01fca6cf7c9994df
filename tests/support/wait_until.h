// A deadlock guard for tests that wait on other threads: polls a condition until it holds or the
// guard runs out, so that a hang fails the test instead of the suite.
//
// Header only: include it from the test programs that need it.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testing_support {

// Answers whether the condition held before the guard ran out.
inline bool wait_until(const std::function<bool()>& condition, std::chrono::steady_clock::duration guard,
                       std::chrono::steady_clock::duration poll = std::chrono::microseconds(200)) {
    auto until = std::chrono::steady_clock::now() + guard;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}

}  // namespace testing_support
