// Sources of the tests' own making: one whose reads the test lets through one by one, and that
// can block in read the way a live source does.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "engine/base_source.h"
#include "job_fixtures.h"

namespace job_fixtures {

class GatedSource : public BaseSource {
public:
    explicit GatedSource(unsigned rate = 8000, unsigned channels = 1, std::size_t block = 800)
        : block_(block) {
        std::memset(&signal_, 0, sizeof signal_);
        std::memset(&encoding_, 0, sizeof encoding_);
        std::memset(&oob_, 0, sizeof oob_);
        signal_.rate = rate;
        signal_.channels = channels;
        signal_.precision = 16;
        encoding_.encoding = SOX_ENCODING_SIGN2;
        encoding_.bits_per_sample = 16;
    }

    // Lets n more reads through.
    void allow(int n) {
        std::lock_guard<std::mutex> lock(mutex_);
        allowed_ += n;
        cv_.notify_all();
    }
    // Makes every later read answer 0: the end of the input.
    void finish() {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        cv_.notify_all();
    }
    // Waits until the job has asked for its n-th read (counting from 1), which means that the
    // blocks before it have gone through the chain.
    bool wait_reads_entered(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, guard_time, [&] { return entered_ >= n; });
    }
    int reads_entered() {
        std::lock_guard<std::mutex> lock(mutex_);
        return entered_;
    }

    bool start() override { return start_result; }
    std::size_t read(sox_sample_t* buffer, std::size_t count) override {
        // Only the job's thread reads: the count cannot move under it.
        if (on_read) on_read(reads_entered() + 1);
        std::unique_lock<std::mutex> lock(mutex_);
        ++entered_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return allowed_ > 0 || finished_ || interrupted_; });
        if (interrupted_ || (finished_ && allowed_ == 0)) return 0;
        --allowed_;
        std::size_t n = std::min(count, block_);
        n -= n % signal_.channels;
        for (std::size_t i = 0; i < n; ++i) buffer[i] = static_cast<sox_sample_t>(++next_value_) << 16;
        return n;
    }
    void stop() override { stopped = true; }
    bool seek(std::uint64_t samples) override {
        sought_to = static_cast<long long>(samples);
        if (!seekable) return false;
        next_value_ = static_cast<int>(samples);
        return true;
    }
    bool seek_time(double seconds) override { return seek(static_cast<std::uint64_t>(seconds * signal_.rate * signal_.channels)); }
    void set_channels(unsigned) override {}
    double volume() override { return HUGE_VAL; }
    sox_encodinginfo_t* encoding() override { return &encoding_; }
    sox_signalinfo_t* signal() override { return &signal_; }
    sox_oob_t* oob() override { return &oob_; }
    std::uint64_t length() override { return 0; }
    double duration() override { return 0; }
    bool levels(double* high, double* low) override {
        *high = 0.5;
        *low = -0.25;
        return true;
    }
    double position() override { return 0; }
    bool is_eof() override { return finished_; }
    void set_volume(int, double) override {}
    void interrupt() override {
        std::lock_guard<std::mutex> lock(mutex_);
        interrupted_ = true;
        cv_.notify_all();
    }
    std::wstring failure() override { return std::wstring(); }
    bool frame_now(std::uint64_t* frame) override {
        const long long now = live_frame;
        if (now < 0) return false;
        *frame = static_cast<std::uint64_t>(now);
        return true;
    }

    bool start_result = true;
    // 0 or more: a live source, whose devices are capturing that frame now.
    std::atomic<long long> live_frame{-1};
    // Called on the job's thread as each read begins, with its number (counting from 1).
    std::function<void(int)> on_read;
    bool seekable = false;
    std::atomic<long long> sought_to{-1};
    std::atomic<bool> stopped{false};

private:
    std::size_t block_;
    sox_signalinfo_t signal_;
    sox_encodinginfo_t encoding_;
    sox_oob_t oob_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int allowed_ = 0;
    int entered_ = 0;
    bool finished_ = false;
    bool interrupted_ = false;
    int next_value_ = 0;
};

}  // namespace job_fixtures
