// Shell commands for tests: the output of one, what the sox and FFmpeg commands read from a file
// (its length as each reader is told it and the audio it holds to its end), and the level of a
// recorded file in a frequency band as the sox command measures it.
//
// Header only: include it from the test programs (and benchmarks) that need it.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace testing_support {

// Runs a shell command quietly (stderr dropped); answers what std::system answers.
inline int shell(const std::string& command) { return std::system(("( " + command + " ) 2>/dev/null").c_str()); }

// Runs a shell command (stderr folded into the result); status gets its exit code, -1 when it
// did not exit on its own.
inline std::string shell_output(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = ::popen(("( " + command + " ) 2>&1").c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    int s = ::pclose(p);
    if (status) *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return out;
}

// The path in single quotes, for a command line.
inline std::string quoted(const std::string& path) { return "'" + path + "'"; }

// One value of ffprobe for the file's first audio stream ("stream=codec_name"), or for the
// container ("format=duration"); empty when it gives none. What ffprobe complains of is dropped.
inline std::string ffprobe(const std::string& path, const std::string& entry) {
    std::string out = shell_output("ffprobe -v error -select_streams a:0 -show_entries " + entry +
                                   " -of default=noprint_wrappers=1:nokey=1 " + quoted(path) + " 2>/dev/null");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// The duration that the file's header gives FFmpeg's readers (ffprobe); 0 when it gives none, or
// when ffprobe complains of the file (its complaint comes first).
inline double declared_seconds(const std::string& path) {
    return std::atof(shell_output("ffprobe -v error -show_entries format=duration -of csv=p=0 " + quoted(path)).c_str());
}

// The audio the file holds, decoded to its end (as 8 kHz mono): by ffmpeg, or by the sox command
// (which keeps an MP3's encoder delay, as the frame count of its header does).
inline double decoded_seconds(const std::string& path, bool by_sox = false) {
    const std::string decoder = by_sox ? "sox " + quoted(path) + " -t s16 -c 1 -r 8000 -"
                                       : "ffmpeg -v error -i " + quoted(path) + " -f s16le -ac 1 -ar 8000 -";
    return std::atof(shell_output(decoder + " | wc -c").c_str()) / 2 / 8000;
}

// The length that the sox command reads from the file's header (soxi -D); -1 when it cannot read
// the file.
inline double file_seconds(const std::string& path) {
    std::string out = shell_output("soxi -D " + quoted(path));
    if (out.empty() || !(std::isdigit(static_cast<unsigned char>(out[0])))) return -1.0;
    return std::atof(out.c_str());
}

// RMS level of the file's first channel in a band around `hz`, measured by the sox command from
// `from` seconds on (sinc band-pass, then stat); -1 when sox does not say.
inline double band_rms(const std::string& path, double hz, double from, double width = 100.0) {
    char command[1024];
    std::snprintf(command, sizeof command, "sox '%s' -n trim %.3f remix 1 sinc %.0f-%.0f stat", path.c_str(), from,
                  hz - width, hz + width);
    std::string out = shell_output(command);
    auto at = out.find("RMS     amplitude:");
    if (at == std::string::npos) return -1.0;
    return std::atof(out.c_str() + at + std::strlen("RMS     amplitude:"));
}

// A recording of a microphone tone and a speaker tone holds both: each band clearly above a
// control band around 1800 Hz, where neither plays.
inline void expect_both_tones(const std::string& path, double microphone_hz, double speaker_hz, double from) {
    double control = band_rms(path, 1800, from);
    double microphone = band_rms(path, microphone_hz, from);
    double speaker = band_rms(path, speaker_hz, from);
    EXPECT_GE(control, 0.0);
    EXPECT_GT(microphone, 0.01);
    EXPECT_GT(speaker, 0.01);
    EXPECT_GT(microphone, 10 * control);
    EXPECT_GT(speaker, 10 * control);
}

}  // namespace testing_support
