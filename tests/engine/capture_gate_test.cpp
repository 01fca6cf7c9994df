#include "engine/capture_gate.h"

#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <vector>

namespace {

// One step of a case: a request, or the next block of frames reaching the gate.
struct Step {
    enum class Kind { pause, resume, block } kind;
    std::optional<std::uint64_t> frame;  // the request's frame; the block's length
};
Step pause_at(std::optional<std::uint64_t> frame) { return {Step::Kind::pause, frame}; }
Step resume_at(std::optional<std::uint64_t> frame) { return {Step::Kind::resume, frame}; }
Step block(std::uint64_t frames) { return {Step::Kind::block, frames}; }

// The frames kept, by their number in the source (stereo samples carry their frame's number).
std::vector<int> run(const std::vector<Step>& steps) {
    CaptureGate gate;
    std::vector<int> kept;
    int next = 0;
    for (const Step& step : steps) {
        if (step.kind == Step::Kind::pause) {
            gate.request(true, step.frame);
        } else if (step.kind == Step::Kind::resume) {
            gate.request(false, step.frame);
        } else {
            const auto frames = static_cast<std::size_t>(*step.frame);
            std::vector<sox_sample_t> samples(2 * frames);
            for (std::size_t f = 0; f < frames; ++f) samples[2 * f] = samples[2 * f + 1] = next + static_cast<int>(f);
            next += static_cast<int>(frames);
            const std::size_t n = gate.keep(samples.data(), frames, 2);
            for (std::size_t f = 0; f < n; ++f) {
                EXPECT_EQ(samples[2 * f], samples[2 * f + 1]) << "the channels of a frame stay together";
                kept.push_back(samples[2 * f]);
            }
        }
    }
    return kept;
}

std::vector<int> frames(int from, int to) {
    std::vector<int> v(static_cast<std::size_t>(to - from));
    std::iota(v.begin(), v.end(), from);
    return v;
}

std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(CaptureGate, KeepsWhatWasCapturedOutsideThePauses) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<int> kept;
    } cases[] = {
        {"no request", {block(4), block(4)}, frames(0, 8)},
        {"paused ahead of the frames that have arrived", {block(4), pause_at(6), block(4), block(4)}, frames(0, 6)},
        {"paused and resumed ahead", {block(4), pause_at(6), resume_at(10), block(4), block(4)},
         frames(0, 6) + frames(10, 12)},
        {"paused and resumed within one block", {pause_at(1), resume_at(3), block(5)}, frames(0, 1) + frames(3, 5)},
        {"paused at the very start", {pause_at(std::nullopt), block(4), resume_at(6), block(4)}, frames(6, 8)},
        {"resumed without a pause", {block(2), resume_at(1), block(2)}, frames(0, 4)},
        {"paused twice in a row: the first holds", {pause_at(2), pause_at(3), resume_at(5), block(6)},
         frames(0, 2) + frames(5, 6)},
        {"paused twice", {pause_at(1), resume_at(2), pause_at(4), resume_at(6), block(8)},
         frames(0, 1) + frames(2, 4) + frames(6, 8)},
        // Frames that have passed cannot be taken back: the pause acts from the next one.
        {"paused at a frame that has passed", {block(4), pause_at(2), block(2), resume_at(7), block(2)},
         frames(0, 4) + frames(7, 8)},
        {"paused without a frame", {block(3), pause_at(std::nullopt), block(2), resume_at(std::nullopt), block(2)},
         frames(0, 3) + frames(5, 7)},
        // A resume that lands before its pause (the devices' positions read a little apart).
        {"resumed before the frame of its pause", {pause_at(5), resume_at(4), block(8)}, frames(0, 8)},
        {"paused and resumed at one frame", {pause_at(3), resume_at(3), block(6)}, frames(0, 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.steps), c.kept);
    }
}
