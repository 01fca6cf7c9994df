// recorder_bench [SECONDS]: CPU cost of a live recording against the same work done offline.
//
// Live: a record job ("record -r 32000 -c 2 out.wav") on the simulated default devices (speech on
// a 48 kHz stereo microphone, a tone on 48 kHz stereo speakers) for SECONDS (default 60) of
// virtual time under the manual clock, paced so that no ring ever backs up. CPU time is read per
// thread and summed per group: capture (the two capture threads, which also synthesise the
// simulated signals), resampler (the two resampler workers: rate conversion and voice
// processing), job (the record job's thread: the mix and the WAV writing).
// Floor: the same signals synthesised and converted to 32-bit integers (capture), pushed through
// two resamplers fed as fast as they take it (resampler), mixed and written as WAV with libsox (job).
// Prints CPU milliseconds per second of recording per group and in total, the ratio live/floor
// (goal: at most 1.5) and the peak resident memory.
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/measure.h"
#include "capture/resampler.h"
#include "capture/win7_recorder.h"
#include "common/conversions.h"
#include "engine/live_source.h"
#include "engine/task_manager.h"
#include "platform/coreaudio/sim.h"
#include "platform/coreaudio/sim_signal.h"
#include "platform/win32/clock.h"
#include "tests/support/wait_until.h"

namespace sim = coreaudio::sim;

namespace {

// Nanoseconds on the CPU per thread group, from /proc/self/task/*/schedstat and comm.
std::map<std::string, double> cpu_by_group() {
    std::map<std::string, double> groups;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm"), stat(entry.path() / "schedstat");
        std::string name;
        double ns = 0;
        std::getline(comm, name);
        stat >> ns;
        std::string group = "other";
        if (name.rfind("capture-", 0) == 0) group = "capture";
        if (name == "resampler") group = "resampler";
        if (name == "record-job") group = "job";
        groups[group] += ns;
    }
    return groups;
}

double thread_cpu_ns() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

double process_cpu_ns() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

long peak_rss_kb() { return testing_support::status_kib(getpid(), "VmHWM"); }

void name_this_thread(const char* name) { prctl(PR_SET_NAME, name, 0, 0, 0); }

// The record job's live source, made through the engine's hook; its threads are named so that
// their CPU time can be told apart: the resampler workers inherit the name that the job thread
// has while the recorder is built.
LiveSourceMaker real_maker;
std::atomic<Win7Recorder*> live_recorder{nullptr};
std::shared_ptr<BaseSource> named_maker(const TaskParameters& params) {
    name_this_thread("resampler");
    auto source = real_maker(params);
    name_this_thread("record-job");
    live_recorder = dynamic_cast<Win7Recorder*>(source.get());
    return source;
}

bool wait_until(const std::function<bool()>& condition) {
    return testing_support::wait_until(condition, std::chrono::seconds(30));
}

struct Figures {
    double capture = 0, resampler = 0, job = 0, other = 0;
    double total() const { return capture + resampler + job; }
};

Figures live_run(double seconds, const std::string& out, long* peak_kb) {
    auto clock = sysclock::ManualClock::install();
    auto world = sim::World::install();
    sim::apply_scenario(*world, sim::default_scenario);
    TaskManager& engine = TaskManager::instance();
    real_maker = registered_live_source();
    register_live_source(named_maker);
    auto before = cpu_by_group();
    if (engine.execute(to_wide("record -r 32000 -c 2 " + out)) != 0) {
        std::fprintf(stderr, "the record command was refused\n");
        std::exit(1);
    }
    if (!wait_until([] {
            Win7Recorder* r = live_recorder;
            return r && !r->speaker_capture()->stopped() && !r->microphone_capture()->stopped();
        }) ||
        !clock->await_waiters(2)) {
        std::fprintf(stderr, "the recording did not start: %s\n", to_ansi(engine.status_text()).c_str());
        std::exit(1);
    }
    Win7Recorder* rec = live_recorder;
    Resampler& spk = rec->speaker_capture()->resampler();
    Resampler& mic = rec->microphone_capture()->resampler();
    const int steps = static_cast<int>(seconds * 10);
    for (int step = 0; step < steps; ++step) {
        clock->advance(std::chrono::milliseconds(100));
        clock->settle();
        const std::uint32_t chunk = 4 * static_cast<std::uint32_t>(sox_get_globals()->bufsiz);
        if (!wait_until([&] {
                return spk.input_ring().fill_bytes() <= chunk && mic.input_ring().fill_bytes() <= chunk &&
                       spk.output_ring().fill_bytes() <= chunk;
            })) {
            std::fprintf(stderr, "the processing fell behind at %.1f s\n", step / 10.0);
            break;
        }
    }
    auto after = cpu_by_group();
    *peak_kb = peak_rss_kb();
    engine.execute(L"reset");
    register_live_source(real_maker);
    live_recorder = nullptr;
    double recorded = engine.task_session ? engine.task_session->progress() : 0.0;
    std::printf("live: %.1f s recorded of %.1f s, status \"%s\"\n", recorded, seconds,
                to_ansi(engine.status_text()).c_str());
    world.reset();
    clock.reset();
    Figures f;
    f.capture = (after["capture"] - before["capture"]) / 1e6;
    f.resampler = (after["resampler"] - before["resampler"]) / 1e6;
    f.job = (after["job"] - before["job"]) / 1e6;
    f.other = (after["other"] - before["other"]) / 1e6;
    return f;
}

// The device samples of `seconds` of a signal, as the capture hands them on (32-bit integers).
std::vector<sox_sample_t> device_samples(const sim::Signal& signal, double seconds) {
    const unsigned rate = 48000, channels = 2;
    auto generator = sim::detail::make_generator(signal, rate);
    const std::uint64_t frames = static_cast<std::uint64_t>(seconds * rate);
    std::vector<sox_sample_t> out(frames * channels);
    std::vector<float> block(480 * channels);
    for (std::uint64_t f = 0; f < frames; f += 480) {
        auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(480, frames - f));
        generator->render(f, n, channels, block.data());
        for (std::size_t i = 0; i < std::size_t(n) * channels; ++i)
            out[f * channels + i] = static_cast<sox_sample_t>(
                std::lround(std::max(-1.0, std::min(1.0, static_cast<double>(block[i]))) * 2147483647.0));
    }
    return out;
}

// Pushes the samples through a resampler as fast as it takes them; returns what came out.
std::vector<sox_sample_t> resample(const std::vector<sox_sample_t>& in, bool noise, double* worker_ms) {
    Resampler r;
    name_this_thread("resampler");
    r.start(2, 2, noise, 48000.0, 32000.0);
    name_this_thread("recorder_bench");
    auto before = cpu_by_group()["resampler"];
    std::vector<sox_sample_t> out;
    const std::size_t expected = in.size() * 2 / 3;
    std::thread reader([&] {
        std::vector<sox_sample_t> block(640);
        while (out.size() + block.size() < expected - 8192 && r.read_output(block.data(), block.size()) == block.size())
            out.insert(out.end(), block.begin(), block.end());
    });
    for (std::size_t i = 0; i < in.size(); i += 960) {
        // Keep the ring below its ceiling: the live capture never lets it back up either.
        while (r.input_ring().fill_bytes() > 0x100000) std::this_thread::sleep_for(std::chrono::microseconds(200));
        r.write_input(in.data() + i, std::min<std::size_t>(960, in.size() - i));
    }
    reader.join();
    *worker_ms = (cpu_by_group()["resampler"] - before) / 1e6;
    r.reset();
    return out;
}

Figures floor_run(double seconds, const std::string& out) {
    Figures f;
    double t0 = thread_cpu_ns();
    auto mic_in = device_samples(sim::Signal::speech(), seconds);
    auto spk_in = device_samples(sim::Signal::sine(440, 0.3), seconds);
    f.capture = (thread_cpu_ns() - t0) / 1e6;
    double mic_ms = 0, spk_ms = 0;
    auto mic = resample(mic_in, true, &mic_ms);
    auto spk = resample(spk_in, false, &spk_ms);
    f.resampler = mic_ms + spk_ms;
    t0 = thread_cpu_ns();
    sox_signalinfo_t signal{32000.0, 2, 32, 0, nullptr};
    sox_encodinginfo_t encoding;
    sox_init_encodinginfo(&encoding);
    encoding.encoding = SOX_ENCODING_SIGN2;
    encoding.bits_per_sample = 32;
    sox_format_t* file = sox_open_write(out.c_str(), &signal, &encoding, "wav", nullptr, nullptr);
    std::vector<sox_sample_t> block(3072);
    const std::size_t n = std::min(mic.size(), spk.size());
    for (std::size_t i = 0; i < n; i += block.size()) {
        std::size_t m = std::min(block.size(), n - i);
        for (std::size_t k = 0; k < m; ++k) block[k] = mix_sample(spk[i + k], mic[i + k]);
        sox_write(file, block.data(), m);
    }
    sox_close(file);
    f.job = (thread_cpu_ns() - t0) / 1e6;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    name_this_thread("recorder_bench");
    std::string folder = (std::filesystem::temp_directory_path() / ("dorvex-recorder-bench-" + std::to_string(getpid())))
                             .string();
    std::filesystem::create_directories(folder);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    TaskManager::instance();
    register_live_recorder();

    long live_peak_kb = 0;
    double p0 = process_cpu_ns();
    Figures live = live_run(seconds, folder + "/live.wav", &live_peak_kb);
    double live_process_ms = (process_cpu_ns() - p0) / 1e6;
    p0 = process_cpu_ns();
    Figures floor = floor_run(seconds, folder + "/floor.wav");
    double floor_process_ms = (process_cpu_ns() - p0) / 1e6;
    long peak_kb = peak_rss_kb();

    auto row = [&](const char* name, double l, double f) {
        std::printf("%-10s %10.2f %10.2f %8.2f\n", name, l / seconds, f / seconds, f > 0 ? l / f : 0.0);
    };
    std::printf("CPU ms per second of recording (%.0f s, 32000 Hz stereo WAV)\n", seconds);
    std::printf("%-10s %10s %10s %8s\n", "group", "live", "floor", "ratio");
    row("capture", live.capture, floor.capture);
    row("resampler", live.resampler, floor.resampler);
    row("job", live.job, floor.job);
    row("total", live.total(), floor.total());
    std::printf("other threads of the live run (manual clock, simulated devices): %.2f ms/s\n", live.other / seconds);
    std::printf("whole process: live %.2f ms/s, floor %.2f ms/s\n", live_process_ms / seconds,
                floor_process_ms / seconds);
    std::printf("peak resident memory: %ld KiB after the live run, %ld KiB at the end (the floor keeps "
                "whole signals in memory)\n",
                live_peak_kb, peak_kb);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    CoUninitialize();
    return 0;
}
