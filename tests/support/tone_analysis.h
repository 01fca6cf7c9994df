// What a recording of tones holds, read the way the tests and benchmarks read it: its samples
// (converted by the sox command), a tone's level over a stretch, the onsets of a tone's bursts and
// where a steady tone stops. The recordings are 32000 Hz stereo; the first channel is read.
//
// Header only: include it from the test programs and benchmarks that need it.
#pragma once

#include <sox.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/raw_samples.h"
#include "tests/support/shell.h"

namespace testing_support {

// The samples of a recording as 32-bit integers (sox converts), interleaved.
inline std::vector<sox_sample_t> file_samples(const std::string& path) {
    const std::string raw = path + ".s32";
    if (shell("sox '" + path + "' -t s32 '" + raw + "'") != 0) return {};
    std::vector<sox_sample_t> samples = read_raw(raw);
    std::remove(raw.c_str());
    return samples;
}

// Amplitude (full scale 1.0) of a tone in the first channel of 32000 Hz stereo samples, over
// `frames` frames from `first` (Goertzel).
inline double tone_amplitude(const std::vector<sox_sample_t>& stereo, double hz, std::size_t first,
                             std::size_t frames) {
    const double w = 2 * M_PI * hz / 32000.0, coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::size_t i = first; i < first + frames && 2 * i < stereo.size(); ++i) {
        double s0 = stereo[2 * i] / 2147483648.0 + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return frames ? 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(frames) : 0.0;
}

// The windows of 5 ms in which the tones are looked for.
inline constexpr std::size_t tone_window = 160;

// Onsets (seconds into the recording) of the bursts of one tone in the first channel of
// 32000 Hz stereo samples.
inline std::vector<double> onsets(const std::vector<sox_sample_t>& stereo, double hz) {
    std::vector<double> found;
    bool inside = false;
    for (std::size_t start = 0; start + tone_window <= stereo.size() / 2; start += tone_window) {
        double amplitude = tone_amplitude(stereo, hz, start, tone_window);
        if (!inside && amplitude > 0.3) found.push_back(start / 32000.0);
        inside = amplitude > 0.1;
    }
    return found;
}

// Whether a steady tone plays in each 5 ms window of the first channel of 32000 Hz stereo samples:
// above a quarter of its median level over the recording (a stream that processing makes quieter
// over time still counts).
inline std::vector<bool> tone_windows(const std::vector<sox_sample_t>& stereo, double hz) {
    std::vector<double> levels;
    for (std::size_t start = 0; start + tone_window <= stereo.size() / 2; start += tone_window)
        levels.push_back(tone_amplitude(stereo, hz, start, tone_window));
    std::vector<bool> playing(levels.size(), false);
    if (levels.empty()) return playing;
    std::vector<double> sorted = levels;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double threshold = sorted[sorted.size() / 2] / 4;
    for (std::size_t i = 0; i < levels.size(); ++i) playing[i] = threshold > 0 && levels[i] > threshold;
    return playing;
}

// Where a steady tone stops (seconds into the recording): the end of the last window in which it
// plays; 0 when it is nowhere.
inline double tone_end(const std::vector<sox_sample_t>& stereo, double hz) {
    const std::vector<bool> playing = tone_windows(stereo, hz);
    for (std::size_t i = playing.size(); i-- > 0;)
        if (playing[i]) return static_cast<double>((i + 1) * tone_window) / 32000.0;
    return 0;
}

// How much of a tone with short gaps follows its last gap (seconds from where it resumed after
// that gap to where it stops); -1 when it has no gap.
inline double tone_after_last_gap(const std::vector<sox_sample_t>& stereo, double hz) {
    const std::vector<bool> playing = tone_windows(stereo, hz);
    std::size_t end = playing.size();
    while (end > 0 && !playing[end - 1]) --end;
    std::size_t resumed = end;
    while (resumed > 0 && playing[resumed - 1]) --resumed;
    if (resumed == 0) return -1;
    return static_cast<double>((end - resumed) * tone_window) / 32000.0;
}

}  // namespace testing_support
