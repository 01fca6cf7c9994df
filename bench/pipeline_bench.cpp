// CPU time per second of audio of one capture stream through the whole resampler chain
// (48 kHz stereo in, 32 kHz stereo out, microphone configuration), against the floor measured in
// the same run: the sox command's rate step plus a bare loop of the same webrtc processing over
// the same audio. Goal: at most 1.2 times the floor.
//
// The chain runs twice: back to back, which compares like with like (the floor's loops never
// wait), and paced like a live device, where the worker sleeps between batches and wakes with
// cold caches. Only the chain's own threads are counted: the worker, the reader and the
// writer's write_input calls.
//
//   build/bench/pipeline_bench [seconds of audio, 20 by default]
#include <sox.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/measure.h"
#include "capture/resampler.h"
#include "capture/rtc_processor.h"
#include "engine/task_manager.h"
#include "tests/support/microphone_processing.h"
#include "tests/support/raw_samples.h"

namespace {

using testing_support::child_cpu;
using testing_support::read_raw;

double cpu_seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct ChainCost {
    double chain;    // CPU seconds of the worker, the reader and the writer's write_input calls
    double process;  // CPU seconds of the whole process meanwhile, the stand-in device's own work included
    double seconds;  // seconds of audio read out
};

// The whole chain as a live stream drives it: the capture thread wakes every 50 ms and writes
// the 10 ms packets that have arrived (here ten times faster than real time), and the recorder
// reads on another thread.
ChainCost run_chain(const std::vector<sox_sample_t>& input, bool bypass, bool paced) {
    Resampler resampler;
    // The factory runs on the worker: it tells the worker's CPU clock.
    std::atomic<clockid_t> worker_clock{};
    Resampler::ProcessorFactory real = Resampler::default_processor_factory();
    resampler.set_processor_factory([&](int rate, int channels, bool noise) -> std::shared_ptr<rtc_processor> {
        clockid_t clock{};
        pthread_getcpuclockid(pthread_self(), &clock);
        pthread_setname_np(pthread_self(), bypass ? "bypassed_chain" : "chain_worker");
        worker_clock = clock;
        return bypass ? nullptr : real(rate, channels, noise);
    });
    resampler.start(2, 2, true, 48000, 32000);
    // All but the last half second, which stays inside the chain.
    const std::size_t wanted = (input.size() / 3 * 2) - 32000;
    const auto poll_interval = std::chrono::microseconds(5000);
    const std::size_t packet = 960, packets_per_poll = 5;
    double begin = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    double reader_cpu = 0, writer_cpu = 0;
    std::thread reader([&] {
        std::vector<sox_sample_t> block(640 * 5);  // 50 ms of output per read
        for (std::size_t done = 0; done < wanted; done += block.size()) {
            if (resampler.read_output(block.data(), block.size()) == 0) break;
        }
        reader_cpu = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    });
    auto next = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < input.size();) {
        double write_begin = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
        for (std::size_t p = 0; p < packets_per_poll && at < input.size(); ++p, at += packet) {
            resampler.write_input(input.data() + at, std::min(packet, input.size() - at));
        }
        writer_cpu += cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - write_begin;
        if (paced) {
            next += poll_interval;
            std::this_thread::sleep_until(next);
        } else {
            // Keeps the worker busy without a growing backlog, and without a spinning thread
            // beside it that would slow it down.
            while (resampler.input_ring().fill_bytes() > 0x10000) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
    }
    reader.join();
    double worker_cpu = cpu_seconds(worker_clock);  // the worker still waits for input
    double process = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - begin;
    if (resampler.input_ring().dropped_deliveries() != 0) std::fprintf(stderr, "warning: input dropped\n");
    resampler.reset();
    return {worker_cpu + reader_cpu + writer_cpu, process, double(wanted) / 64000.0};
}

// The same webrtc processing as the microphone's processor, in a bare loop over 32 kHz stereo.
double bare_webrtc(const std::vector<sox_sample_t>& audio) {
    std::unique_ptr<webrtc::AudioProcessing> apm =
        testing_support::microphone_processing(webrtc::AudioProcessing::kStereo);
    auto frame = std::make_unique<webrtc::AudioFrame>();
    frame->samples_per_channel_ = 320;
    frame->sample_rate_hz_ = 32000;
    frame->num_channels_ = 2;
    int level = 127;
    long voiced = 0;
    double begin = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    for (std::size_t at = 0; at + 640 <= audio.size(); at += 640) {
        for (std::size_t i = 0; i < 640; ++i) frame->data_[i] = static_cast<std::int16_t>(audio[at + i] >> 16);
        apm->gain_control()->set_stream_analog_level(level);
        apm->ProcessStream(frame.get());
        level = apm->gain_control()->stream_analog_level();
        voiced += apm->voice_detection()->stream_has_voice();
    }
    double spent = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - begin;
    if (voiced < 0) std::puts("");  // keeps the loop's results alive
    return spent;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    TaskManager engine{JobFactory{}};
    sox_get_globals()->bufsiz = 3072;  // the engine's commands use this size

    char pattern[] = "/tmp/pipeline_bench_XXXXXX";
    std::string dir = mkdtemp(pattern);
    const std::string in_raw = dir + "/in.raw", rate_raw = dir + "/rate.raw", tiny_raw = dir + "/tiny.raw";
    // A voice-like tone with pitch movement over pink noise, so that the gate stays open part of the time.
    child_cpu("sox -R -n -b 32 -r 48000 -c 2 -t s32 " + in_raw + " synth " + std::to_string(seconds) +
              " sine 120-180 pinknoise tremolo 4 80 vol 0.4 2>/dev/null");
    child_cpu("sox -R -n -b 32 -r 48000 -c 2 -t s32 " + tiny_raw + " synth 0.01 sine 440");
    std::vector<sox_sample_t> input = read_raw(in_raw);

    const std::string rate_command =
        "sox -t s32 -r 48000 -c 2 " + in_raw + " -t s32 " + rate_raw + " rate -vI 32000 2>/dev/null";
    const std::string startup_command =
        "sox -t s32 -r 48000 -c 2 " + tiny_raw + " -t s32 " + dir + "/tiny_out.raw rate -vI 32000";

    // Best of several rounds: the machine is shared, and only interference makes a round slower.
    const int rounds = 5;
    struct Best {
        double chain = 1e9, bypassed = 1e9, process = 1e9;
    } back_to_back, paced;
    double best_sox = 1e9, best_startup = 1e9, best_webrtc = 1e9, audio_seconds = 0;
    for (int round = 0; round < rounds; ++round) {
        for (bool pacing : {false, true}) {
            Best& best = pacing ? paced : back_to_back;
            ChainCost full = run_chain(input, false, pacing);
            audio_seconds = full.seconds;
            best.chain = std::min(best.chain, full.chain / full.seconds);
            best.process = std::min(best.process, full.process / full.seconds);
            ChainCost bypassed = run_chain(input, true, pacing);
            best.bypassed = std::min(best.bypassed, bypassed.chain / bypassed.seconds);
        }
        best_sox = std::min(best_sox, child_cpu(rate_command) / seconds);
        best_startup = std::min(best_startup, child_cpu(startup_command));
        best_webrtc = std::min(best_webrtc, bare_webrtc(read_raw(rate_raw)) / seconds);
    }
    // The sox command's fixed start-up (plugin loading) is not part of the rate step.
    double sox_step = std::max(0.0, best_sox - best_startup / seconds);
    double floor = sox_step + best_webrtc;
    std::printf("audio: %d s of 48 kHz stereo in, %.1f s of 32 kHz stereo read out; best of %d rounds\n", seconds,
                audio_seconds, rounds);
    std::printf("floor: %.2f ms CPU per second of audio = sox rate -vI 32000 %.2f (command %.2f, start-up %.1f ms "
                "taken off) + bare webrtc loop %.2f\n",
                floor * 1e3, sox_step * 1e3, best_sox * 1e3, best_startup * 1e3, best_webrtc * 1e3);
    for (bool pacing : {false, true}) {
        const Best& best = pacing ? paced : back_to_back;
        std::printf("%s\n", pacing ? "chain paced like a live device (50 ms batches of 10 ms packets, 10x real time):"
                                   : "chain back to back (the worker never waits for input):");
        std::printf("  %.2f ms/s, ratio to the floor %.3f (goal <= 1.2)\n", best.chain * 1e3, best.chain / floor);
        std::printf("  with the processor bypassed %.2f ms/s; whole process meanwhile %.2f ms/s\n", best.bypassed * 1e3,
                    best.process * 1e3);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
