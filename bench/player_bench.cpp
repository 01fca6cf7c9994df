// CPU per second of playing a 5-minute MP3 through the player into PulseAudio, against
// `ffmpeg -threads 1 -i x.mp3 -f pulse` playing the same file for as long, in the same run, on a
// private PulseAudio daemon; then the decoding alone (the player's library on its null output
// under a manual clock, which takes the whole file at once) against `ffmpeg -threads 1 -f null`.
// The goal for both ratios: at most 1.2. FFmpeg's start-up (its CPU for a run of almost no
// audio) is taken off its figures, as the player's start-up lies outside the measured stretch.
//
// usage: player_bench [SECONDS of playing, default 20] [ROUNDS, default 3]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/player_bass.h"
#include "bench/measure.h"
#include "platform/bass/bass_loader.h"
#include "platform/win32/clock.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/temp_dir.h"

using testing_support::child_cpu;
using testing_support::median;
using testing_support::process_cpu;

namespace {

}  // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    unsetenv("DORVEX_BASS_OUTPUT");
    testing_support::TempDir dir("dorvex-player-bench");
    std::string mp3 = dir / "x.mp3";
    std::printf("making a 5-minute MP3...\n");
    if (std::system(("sox -R -n -r 44100 -c 2 " + mp3 + " synth 300 sine 200-2000 sine 330 vol 0.7").c_str()) != 0)
        return 1;
    testing_support::PulseDaemon daemon;
    std::string failure = daemon.start();
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 1;
    }

    std::string ffmpeg = "ffmpeg -v error -nostdin -threads 1 -i " + mp3;
    std::vector<double> ours, theirs, ours_decode, theirs_decode;
    player_bass player;
    for (int r = 0; r < rounds; ++r) {
        player.open(std::wstring(mp3.begin(), mp3.end()));
        double before = process_cpu();
        player.play();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        ours.push_back((process_cpu() - before) / seconds);
        player.stop();

        double start_up = child_cpu(ffmpeg + " -t 0.05 -f pulse default");
        double full = child_cpu(ffmpeg + " -t " + std::to_string(seconds) + " -f pulse default");
        theirs.push_back((full - start_up) / seconds);
    }

    // Decoding alone: the library on its null output takes the whole file as the clock jumps.
    bass_functions bass;
    if (!load_bass_functions(playback_library_path(), bass)) return 1;
    player.reset();
    bass.BASS_Free();
    auto clock = sysclock::ManualClock::install();
    bass.DORVEX_BASS_SetClock(&sysclock::now);
    bass.BASS_Init(0, 48000, 0, nullptr, nullptr);
    for (int r = 0; r < rounds; ++r) {
        double before = process_cpu();
        HSTREAM h = bass.BASS_StreamCreateFile(FALSE, mp3.c_str(), 0, 0, BASS_SAMPLE_FLOAT);
        bass.BASS_ChannelPlay(h, FALSE);
        clock->advance(std::chrono::seconds(301));
        if (bass.BASS_ChannelIsActive(h) != BASS_ACTIVE_STOPPED) std::fprintf(stderr, "did not reach the end\n");
        bass.BASS_StreamFree(h);
        ours_decode.push_back(process_cpu() - before);
        double start_up = child_cpu(ffmpeg + " -t 0.05 -f null -");
        theirs_decode.push_back(child_cpu(ffmpeg + " -f null -") - start_up);
    }

    double o = median(ours), t = median(theirs), od = median(ours_decode), td = median(theirs_decode);
    std::printf("%-34s %12s %12s %8s\n", "", "player", "ffmpeg", "ratio");
    std::printf("%-34s %10.2f ms %10.2f ms %8.2f\n", "CPU per second of playing", o * 1000, t * 1000, o / t);
    std::printf("%-34s %11.3f s %11.3f s %8.2f\n", "CPU to decode the 5 minutes", od, td, od / td);
    std::printf("(medians of %d rounds; %d s of playing each; goal: ratios at most 1.2)\n", rounds, seconds);
    return 0;
}
