// What the sink has played of a playback stream's run, from one snapshot of the sound server's
// timing of the stream. Plain arithmetic on the snapshot's figures (in the stream's own frames),
// so that every case can be checked without a server.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

namespace bass {

struct StreamTiming {
    std::int64_t taken = 0;          // frames the sink has taken from the stream (its read index)
    std::int64_t mixed_ahead = 0;    // frames' worth the sink had mixed but not yet played
    bool playing = true;             // the stream still had samples for the sink (not dry)
    // Once dry: the silence the sink has mixed for the stream since it ran dry, in frames. Unknown
    // while the stream has taken nothing since it was started (the server does not count it then).
    std::optional<std::int64_t> silence;
    std::int64_t since = 0;          // frames' worth of time since the snapshot, while the sink plays
    // Frames' worth of time since the run started on the server, when known: nothing can have been
    // heard of it that took longer to play.
    std::optional<std::int64_t> elapsed;
};

// Frames of the run that have been heard, at most `written` (what the stream was given).
//
// The sink's mixed-ahead time ends with the stream's samples and, once the stream ran dry, the
// silence mixed after them; what lies before the sink's play point is heard. The silence counts
// in full, however long it is: a sink that mixes seconds ahead mixes more silence after a short
// run's end than the run holds, and more again at each later mix while that end plays.
inline std::int64_t frames_played(const StreamTiming& t, std::int64_t written) {
    std::int64_t frames = t.taken - t.mixed_ahead + t.since;
    // Silence beyond what is mixed ahead was played after the end: the end has been heard either
    // way, and the bound keeps a count of many hours from overflowing.
    if (!t.playing && t.silence) frames += std::clamp<std::int64_t>(*t.silence, 0, t.mixed_ahead);
    // A stream that has run dry takes nothing more until the server has seen more of it.
    std::int64_t ceiling = t.playing ? written : std::min(t.taken, written);
    // A sink that mixes seconds ahead may count the silence it mixed after a short run's end all at
    // once, before it has played it: what has been heard is never more than the time the run has
    // been playing.
    if (t.elapsed) ceiling = std::min(ceiling, *t.elapsed);
    return std::clamp<std::int64_t>(frames, 0, std::max<std::int64_t>(ceiling, 0));
}

}  // namespace bass
