// What the PulseAudio output reports as heard, from snapshots of the server's timing of a stream
// as the server gives them (figures in frames of a 44.1 kHz stream on a sink that mixes 2 s ahead,
// taken from the server's replies while a tone played).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "platform/bass/stream_timing.h"

namespace {

using bass::StreamTiming;

constexpr std::int64_t second = 44100;

struct Case {
    const char* moment;
    StreamTiming timing;
    std::int64_t written;
    std::int64_t heard;
};

// taken, mixed_ahead, playing, silence, since, elapsed
const Case cases[] = {
    // A 2 s run that the sink took at once on its first mix: 10 ms of it played since.
    {"a run just started", {2 * second, 2 * second - 441, true, std::nullopt, 441, std::nullopt}, 2 * second, 882},
    // The same run dry at once (all of it mixed), its silence counted from the end of its samples.
    {"a run mixed whole, half played", {2 * second, second, false, 8, 100, std::nullopt}, 2 * second, second + 108},
    // The sink has mixed its next 2 s after the run's end: more silence than the run holds.
    {"a run's end just played, the sink's next mix made",
     {2 * second, 2 * second - 400, false, 2 * second + 8, 420, std::nullopt}, 2 * second, 2 * second},
    // A run of 0.3 s on a sink that mixes 2 s at a time: 1.7 s of silence after it at once.
    {"a short run, 10 ms played", {13230, 2 * second - 441, false, 2 * second - 13230, 0, std::nullopt}, 13230, 441},
    {"a short run, played out", {13230, 2 * second - 13230, false, 2 * second - 13230, 30, std::nullopt}, 13230, 13230},
    // The stream ran dry in the middle (a stalled machine): its silence is not a part of the run.
    {"a run dry in the middle", {second, second / 2, false, second / 4, 0, std::nullopt}, 5 * second, second * 3 / 4},
    {"a run dry in the middle, its samples played out", {second, second / 4, false, second, 200, std::nullopt}, 5 * second,
     second},
    // Started from what the sink kept for it, the stream had no samples yet: no count of silence.
    {"silence not counted", {13230, 20000, false, std::nullopt, 0, std::nullopt}, 13230, 0},
    // Time goes on after a snapshot of a playing stream, up to what the run was given.
    {"a playing run past its snapshot", {second, 100, true, std::nullopt, 500, std::nullopt}, 5 * second, second + 400},
    {"a playing run at its end", {5 * second, 0, true, std::nullopt, 1000, std::nullopt}, 5 * second, 5 * second},
    // A 3 s run whose sink mixed 2 s ahead and counted that silence at once, 1.5 s after the start:
    // half of it has been heard, not all of it.
    {"a short run's silence counted ahead of its playing",
     {3 * second, 2 * second, false, 2 * second, 0, 3 * second / 2}, 3 * second, 3 * second / 2},
    // Hours of silence after the end: the end has been heard.
    {"a long-ended run",
     {second, 2 * second, false, std::numeric_limits<std::int64_t>::max() / 2, 0, std::nullopt}, second, second},
};

TEST(StreamTiming, HeardIsWhatTheSinkPlayedOfTheRun) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.moment);
        EXPECT_EQ(bass::frames_played(c.timing, c.written), c.heard);
    }
}

}  // namespace
