// effect_sweep: every effect the engine can reach, and the file options, over extreme argument
// values, each case an edit job of the engine ("edit IN [options] OUT effect args", through the
// command parser) in a child process of its own, several at a time, each with a time limit.
// Meant for the sanitizer build (build-asan/bench/effect_sweep), where a memory fault shows as a
// report rather than as luck.
//
// Each case ends as one of:
//   ok       the job said "success" and its output reads back as plausible audio
//   refused  the command was refused before any job ran (the message says why)
//   failed   the job ran and ended with a status other than "success"
//   garbage  "success", but the output is full-scale DC or cannot be read back
//   big      the job's files passed 64 MiB (the arguments asked for a very long output), and
//            "reset" ended the job
//   exit     exit() was called inside the job (libsox does so when out of memory)
//   oom      the process passed the memory cap, or the sanitizer refused an allocation
//   hang     still running at the time limit ("reset" was sent; the message says whether it ended
//            the job), or "reset" did not end a job whose files passed 64 MiB
//   abort    SIGABRT: a failed assertion or an uncaught exception
//   crash    another fatal signal or a sanitizer report
// The last five (and garbage) are faults; the exit status is 1 when any case shows one.
//
// usage: effect_sweep [--quick] [--jobs N] [--limit SECONDS] [--effects a,b,...] [--faults-only]
//   --quick        a few values and positions only (a few minutes instead of about twenty)
//   --jobs N       children at a time (default: DORVEX_JOBS, else 4)
//   --limit S      seconds before a case counts as hanging (default 10)
//   --effects      only these effects (and no file-option cases)
//   --faults-only  print only the rows whose outcome is a fault
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sox.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/measure.h"
#include "capture/win7_recorder.h"
#include "common/conversions.h"
#include "common/kv_error.h"
#include "common/logging.h"
#include "engine/effect_lookup.h"
#include "engine/task_manager.h"
#include "platform/win32/command_line.h"

#ifdef __SANITIZE_ADDRESS__
// A refused allocation comes back as null, as it would from an exhausted heap, so that libsox's
// own out-of-memory path runs; no leak check in children that end with _exit. The environment's
// ASAN_OPTIONS still override these.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=1536";
}
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A job whose folder grows past the cap gets "reset"; past the backstop the kernel ends it.
constexpr std::uintmax_t output_cap_bytes = 64u << 20;
constexpr rlim_t file_size_backstop = 256u << 20;
constexpr long memory_cap_kib = 2L << 20;
constexpr double reset_grace_seconds = 3.0;
constexpr double kill_grace_seconds = 5.0;

enum class Outcome { ok, refused, failed, garbage, big, exit, oom, hang, abort, crash };

const char* outcome_name(Outcome o) {
    switch (o) {
        case Outcome::ok: return "ok";
        case Outcome::refused: return "refused";
        case Outcome::failed: return "failed";
        case Outcome::garbage: return "garbage";
        case Outcome::big: return "big";
        case Outcome::exit: return "exit";
        case Outcome::oom: return "oom";
        case Outcome::hang: return "hang";
        case Outcome::abort: return "abort";
        case Outcome::crash: return "crash";
    }
    return "?";
}

bool is_fault(Outcome o) { return o == Outcome::garbage || o >= Outcome::exit; }

// One edit command: "edit [input options] IN [output options] OUT.ext [effect args...]".
struct Case {
    std::string what;  // the effect's name, or the option and where it stands
    std::vector<std::string> input_options;
    std::vector<std::string> output_options;
    std::string output_type = "wav";
    std::string effect;
    std::vector<std::string> args;
};

struct Result {
    Outcome outcome = Outcome::crash;
    std::string message;
    double seconds = 0;
};

// ---------------------------------------------------------------------------------------------
// The cases

// Numbers at and past the edges of what a double and an int hold, signed zero, the non-finite
// ones, and texts that are not numbers at all.
const std::vector<std::string> extreme_values = {"0",    "-0",    "-1",         "1e-300", "-1e-300", "1e-9",
                                                 "1e9",  "-1e9",  "2147483648", "1e308",  "-1e308",  "nan",
                                                 "inf",  "-inf",  "",           "x"};
const std::vector<std::string> quick_values = {"0", "-0", "1e308", "nan", "inf", ""};
// More for the file options: tiny and huge rates, with and without the "k" suffix.
const std::vector<std::string> option_extras = {"0.001", "1e7", "infk", "1e308k", "1k"};

// A valid use of each effect whose arguments have a structure of their own (lists, suffixes,
// options with values): every number in it is replaced in turn by each extreme value, so that the
// value reaches the effect with everything around it valid. A case runs in a folder of its own
// beside the noise profile ("../noise.prof") that the sweep makes first.
struct Template {
    const char* effect;
    std::vector<std::string> args;
};
const std::vector<Template> templates = {
    {"allpass", {"1000", "0.7q"}},
    {"band", {"-n", "1000", "200h"}},
    {"bandpass", {"-c", "1000", "200h"}},
    {"bandreject", {"1000", "200h"}},
    {"bass", {"6", "300", "0.5s"}},
    {"bend", {"-f", "25", "-o", "16", "0.05,100,0.1"}},
    {"biquad", {"0.5", "0.1", "0.1", "1", "0.1", "0.1"}},
    {"chorus", {"0.7", "0.9", "55", "0.4", "0.25", "2", "-t"}},
    {"compand", {"0.3,1", "6:-70,-60,-20", "-5", "-90", "0.2"}},
    {"contrast", {"75"}},
    {"crop", {"0.01", "-0.01"}},
    {"dcshift", {"0.1", "0.05"}},
    {"delay", {"0.01", "0.02"}},
    {"dither", {"-s", "-p", "16"}},
    {"downsample", {"2"}},
    {"echo", {"0.8", "0.9", "100", "0.3", "200", "0.25"}},
    {"echos", {"0.8", "0.7", "100", "0.25", "200", "0.3"}},
    {"equalizer", {"1000", "1q", "3"}},
    {"fade", {"q", "0.1", "0.2", "0.05"}},
    {"fir", {"0.5", "0.25", "0.25"}},
    {"flanger", {"0", "2", "0", "71", "0.5", "sine", "25", "lin"}},
    {"gain", {"-b", "-l", "6"}},
    {"highpass", {"-2", "100", "0.7q"}},
    {"hilbert", {"-n", "65"}},
    {"loudness", {"-10", "65"}},
    {"lowpass", {"-2", "3000", "0.7q"}},
    {"mcompand", {"0.005,0.1 -47,-40,-34,-34,-17,-33", "100", "0.003,0.05 -47,-40,-34,-34,-17,-33"}},
    {"noisered", {"../noise.prof", "0.3"}},
    {"norm", {"-3"}},
    {"overdrive", {"20", "20"}},
    {"pad", {"0.1@0.05", "0.1"}},
    {"phaser", {"0.8", "0.74", "3", "0.4", "0.5", "-t"}},
    {"pitch", {"100", "82", "14", "12"}},
    {"rate", {"-v", "-b", "95", "-p", "50", "22050"}},
    {"remix", {"1,2", "2v0.5"}},
    {"repeat", {"2"}},
    {"reverb", {"-w", "50", "50", "100", "50", "0", "0"}},
    {"silence", {"1", "0.1", "1%", "-1", "0.5", "1%"}},
    {"sinc", {"-a", "120", "-t", "50", "300-3k"}},
    {"speed", {"1.5"}},
    {"spectrogram", {"-x", "100", "-y", "64", "-z", "80", "-o", "spectrogram.png"}},
    {"splice", {"-h", "0.1,0.005,0.005"}},
    {"stat", {"-s", "1.5", "-rms", "-freq"}},
    {"stats", {"-w", "0.05", "-b", "16"}},
    {"stretch", {"1.2", "20", "lin", "0.4", "0.4"}},
    {"synth", {"0.2", "sine", "440", "square", "300-3000"}},
    {"tempo", {"-m", "1.2", "82", "14", "12"}},
    {"treble", {"6", "3000", "0.5s"}},
    {"tremolo", {"5", "40"}},
    {"trim", {"0.01", "0.1"}},
    {"upsample", {"2"}},
    {"vad", {"-t", "7", "-T", "0.25", "-s", "1", "-g", "0.25", "-p", "0.1"}},
    {"vol", {"0.5", "amplitude", "0.05"}},
};

// Where the numbers in a word are: a run of digits and points with an exponent, with a leading
// minus only at the word's start or after a list separator (in "300-3k" the dash is a range).
std::vector<std::pair<std::size_t, std::size_t>> number_fields(const std::string& word) {
    std::vector<std::pair<std::size_t, std::size_t>> fields;
    auto digit = [&](std::size_t i) {
        return i < word.size() && (std::isdigit(static_cast<unsigned char>(word[i])) || word[i] == '.');
    };
    for (std::size_t i = 0; i < word.size();) {
        bool sign = word[i] == '-' && (i == 0 || std::strchr(",:@ ", word[i - 1])) && digit(i + 1);
        if (!sign && !(digit(i) && std::isdigit(static_cast<unsigned char>(word[i + (word[i] == '.')])))) {
            ++i;
            continue;
        }
        std::size_t begin = i;
        i += sign;
        while (digit(i)) ++i;
        if (i < word.size() && word[i] == 'e') {
            std::size_t j = i + 1 + (i + 1 < word.size() && (word[i + 1] == '-' || word[i + 1] == '+'));
            if (j < word.size() && std::isdigit(static_cast<unsigned char>(word[j]))) {
                i = j;
                while (i < word.size() && std::isdigit(static_cast<unsigned char>(word[i]))) ++i;
            }
        }
        fields.emplace_back(begin, i - begin);
    }
    return fields;
}

struct SweepShape {
    std::vector<std::string> values;
    int positions;                     // the extreme value goes at 0 .. positions-1
    std::vector<std::string> fillers;  // what stands before it
    bool many_arguments;
    std::vector<std::string> template_values;
};

void add_effect_cases(std::vector<Case>& cases, const std::string& effect, const SweepShape& shape) {
    auto add = [&](std::vector<std::string> args) {
        Case c;
        c.what = effect;
        c.effect = effect;
        c.args = std::move(args);
        cases.push_back(std::move(c));
    };
    add({});
    for (const std::string& v : shape.values) {
        add({v});
        for (int position = 1; position < shape.positions; ++position)
            for (const std::string& filler : shape.fillers) {
                std::vector<std::string> args(static_cast<std::size_t>(position), filler);
                args.push_back(v);
                add(args);
            }
        // The value everywhere.
        add(std::vector<std::string>(static_cast<std::size_t>(shape.positions), v));
    }
    if (shape.many_arguments) {
        add(std::vector<std::string>(251, "1"));
        add(std::vector<std::string>(300, "0.5"));
    }
}

void add_template_cases(std::vector<Case>& cases, const Template& t, const std::vector<std::string>& values) {
    const std::vector<std::string>& args = t.args;
    auto add = [&](std::vector<std::string> a) {
        Case c;
        c.what = t.effect;
        c.effect = t.effect;
        c.args = std::move(a);
        cases.push_back(std::move(c));
    };
    add(args);  // the template itself, which should pass
    for (std::size_t w = 0; w < args.size(); ++w)
        for (const auto& [at, length] : number_fields(args[w]))
            for (const std::string& v : values) {
                std::vector<std::string> changed = args;
                changed[w].replace(at, length, v);
                add(changed);
            }
}

void add_option_cases(std::vector<Case>& cases, const std::vector<std::string>& values, bool quick) {
    std::vector<std::string> all = values;
    if (!quick) all.insert(all.end(), option_extras.begin(), option_extras.end());
    auto add = [&](const std::string& what, std::vector<std::string> in, std::vector<std::string> out,
                   const std::string& type) {
        Case c;
        c.what = what;
        c.input_options = std::move(in);
        c.output_options = std::move(out);
        c.output_type = type;
        cases.push_back(std::move(c));
    };
    const std::vector<std::string> input_options = quick ? std::vector<std::string>{"-v", "-r"}
                                                         : std::vector<std::string>{"-v", "-r", "-c", "-b"};
    const std::vector<std::string> output_options = quick ? std::vector<std::string>{"-r"}
                                                          : std::vector<std::string>{"-r", "-c", "-b", "-C"};
    const std::vector<std::string> types = quick ? std::vector<std::string>{"wav"}
                                                 : std::vector<std::string>{"wav", "mp3", "ogg", "m4a"};
    for (const std::string& v : all) {
        for (const std::string& o : input_options) add(o + " (input)", {o, v}, {}, "wav");
        for (const std::string& type : types)
            for (const std::string& o : output_options) add(o + " (output ." + type + ")", {}, {o, v}, type);
        if (!quick) {
            add("-V", {"-V" + v}, {}, "wav");
            add("--buffer", {"--buffer", v}, {}, "wav");
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Words and texts

std::string command_text(const Case& c, const std::string& input, const std::string& output) {
    std::vector<std::string> words = {"edit"};
    words.insert(words.end(), c.input_options.begin(), c.input_options.end());
    words.push_back(input);
    words.insert(words.end(), c.output_options.begin(), c.output_options.end());
    words.push_back(output);
    if (!c.effect.empty()) words.push_back(c.effect);
    words.insert(words.end(), c.args.begin(), c.args.end());
    return join_winmain(words);
}

std::string shown_word(const std::string& w) { return w.empty() ? "''" : w; }

// The arguments as the table shows them: a long run of one word is counted, not repeated.
std::string shown_arguments(const Case& c) {
    std::vector<std::string> words = c.input_options;
    if (!c.output_options.empty()) words = c.output_options;
    words.insert(words.end(), c.args.begin(), c.args.end());
    auto same = [&](const std::string& w) { return w == words[0]; };
    if (words.size() > 8 && std::all_of(words.begin(), words.end(), same))
        return shown_word(words[0]) + " x" + std::to_string(words.size());
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : " ") + shown_word(w);
    return text;
}

std::string one_line(std::string text, std::size_t limit = 160) {
    for (char& ch : text)
        if (ch == '\n' || ch == '\r' || ch == '\t') ch = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (text.size() > limit) text = text.substr(0, limit - 3) + "...";
    return text;
}

// ---------------------------------------------------------------------------------------------
// The child: one edit job through the engine object, reported line by line on a pipe.

int report_fd = -1;

void report(const std::string& key, const std::string& text = "") {
    std::string line = key + "\t" + one_line(text, 400) + "\n";
    ssize_t ignored = write(report_fd, line.data(), line.size());
    (void)ignored;
}

// Registered after the engine object exists, so it runs before that object's destructor: an
// exit() from anywhere in the job is seen even when what follows aborts.
void exit_marker() { report("exit", to_ansi(get_status_text())); }

// What the output holds, or an empty text when it is plausible audio.
std::string output_fault(const std::string& path, std::string* summary) {
    sox_format_t* file = sox_open_read(path.c_str(), nullptr, nullptr, nullptr);
    if (file == nullptr) return "success, but the output cannot be read back";
    std::vector<sox_sample_t> buffer(8192);
    // Samples near each rail: a NaN that became a sample lands on one and stays there (dither
    // may move it by a step or two).
    const double full = SOX_SAMPLE_MAX;
    std::uint64_t count = 0, near_low = 0, near_high = 0;
    double peak = 0;
    while (std::size_t n = sox_read(file, buffer.data(), buffer.size())) {
        for (std::size_t i = 0; i < n; ++i) {
            double s = buffer[i] / full;
            peak = std::max(peak, std::fabs(s));
            near_low += s <= -0.98;
            near_high += s >= 0.98;
        }
        count += n;
    }
    const double rate = file->signal.rate;
    const unsigned channels = file->signal.channels ? file->signal.channels : 1;
    sox_close(file);
    char text[160];
    std::snprintf(text, sizeof text, "%.3f s at %.0f Hz, peak %.1f dBFS", rate > 0 ? count / channels / rate : 0.0,
                  rate, peak > 0 ? 20 * std::log10(peak) : -999.0);
    *summary = text;
    bool dc_low = count && near_low * 10 >= count * 9;
    bool dc_high = count && near_high * 10 >= count * 9;
    if (dc_low || dc_high) return std::string("success, but the output is full-scale DC (") + text + ")";
    return "";
}

std::uintmax_t folder_bytes(const std::string& dir) {
    std::uintmax_t total = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        // A file that the job removes meanwhile has no size (the call answers -1).
        std::uintmax_t size = entry.is_regular_file(ec) ? entry.file_size(ec) : 0;
        if (!ec) total += size;
    }
    return total;
}

[[noreturn]] void run_case(const Case& c, const std::string& dir, const std::string& input, double limit) {
    if (chdir(dir.c_str()) != 0) _exit(120);
    // Effects that write files (noiseprof, spectrogram) and the job's temporary file stay here.
    setenv("TMPDIR", dir.c_str(), 1);
    // Effects that read their data from standard input (fir, firfit) find it empty.
    int nothing = ::open("/dev/null", O_RDONLY);
    if (nothing >= 0) {
        dup2(nothing, 0);
        close(nothing);
    }
    int log = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (log >= 0) {
        dup2(log, 1);
        dup2(log, 2);
        close(log);
    }
    rlimit fsize{file_size_backstop, file_size_backstop};
    setrlimit(RLIMIT_FSIZE, &fsize);
    disable_logging();
    // Set up as dorvex-engine sets itself up, so that every command reaches what it would there.
    register_live_recorder();

    TaskManager& engine = TaskManager::instance();
    std::atexit(exit_marker);
    // The engine ends the process itself when libsox exits inside the job: its report says so.
    set_exit_report([](const std::wstring& status) { report("exit", to_ansi(status)); });
    const std::string output = dir + "/out." + c.output_type;
    const std::string command = command_text(c, input, output);
    int answer = 0;
    try {
        answer = engine.execute(to_wide(command));
    } catch (const kv_error& e) {
        report("refused", to_ansi(e.message()));
        _exit(0);
    }
    if (answer != 0) {
        report("refused", answer == 1 ? "a job is running" : "no command matched");
        _exit(0);
    }
    auto started = Clock::now();
    auto waited = [&] { return std::chrono::duration<double>(Clock::now() - started).count(); };
    auto seconds = [](double s) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", s);
        return std::string(text);
    };
    std::string stuck;
    while (engine.job_state != JobState::idle) {
        if (waited() >= limit) {
            stuck = "still running after " + seconds(limit) + " s";
            break;
        }
        if (folder_bytes(dir) > output_cap_bytes) {
            stuck = "the output passed 64 MiB in " + seconds(waited()) + " s";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!stuck.empty()) {
        report("stuck", stuck);
        double sent = waited();
        engine.execute(L"reset");
        while (engine.job_state != JobState::idle) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        report("reset", seconds(waited() - sent));
    }
    std::string status = to_ansi(engine.status_text());
    if (status != "success") {
        report("failed", status.empty() ? "(no status text)" : status);
        _exit(0);
    }
    std::string summary;
    std::string fault = output_fault(output, &summary);
    if (!fault.empty()) report("garbage", fault);
    else report("ok", "success (" + summary + ")");
    _exit(0);
}

// ---------------------------------------------------------------------------------------------
// The parent: children in parallel, each watched for its time and memory.

struct Running {
    std::size_t index;
    pid_t pid;
    int fd;
    std::string dir;
    Clock::time_point start;
    std::string reported;
    bool killed_for_time = false;
    bool killed_for_memory = false;
};

void drain(Running& r) {
    char buf[4096];
    for (;;) {
        ssize_t n = read(r.fd, buf, sizeof buf);
        if (n <= 0) break;
        r.reported.append(buf, static_cast<std::size_t>(n));
    }
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The first line holding `needle`, or empty.
std::string line_with(const std::string& text, const std::string& needle) {
    std::size_t at = text.find(needle);
    if (at == std::string::npos) return "";
    std::size_t begin = text.rfind('\n', at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    std::size_t end = text.find('\n', at);
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

std::string last_line(const std::string& text) {
    std::istringstream in(text);
    std::string last;
    for (std::string line; std::getline(in, line);)
        if (!one_line(line).empty()) last = line;
    return last;
}

// A sanitizer report in one line: its kind, where it happened (the first frames past the
// sanitizer's own) and the first frame with a source line, which is ours or a header's.
std::string sanitizer_summary(const std::string& err) {
    std::string summary = line_with(err, "SUMMARY: AddressSanitizer: ");
    if (summary.empty()) {
        std::string ub = line_with(err, "runtime error:");
        return ub.empty() ? one_line(line_with(err, "SUMMARY: UndefinedBehaviorSanitizer")) : one_line(ub);
    }
    std::istringstream words(summary.substr(summary.find("Sanitizer: ") + 11));
    std::string kind;
    words >> kind;
    std::istringstream in(err.substr(err.find("ERROR: AddressSanitizer")));
    std::vector<std::string> places;
    std::string source;
    for (std::string line; std::getline(in, line);) {
        std::size_t hash = line.find('#');
        if (hash == std::string::npos) {
            if (!places.empty()) break;  // the first stack has ended
            continue;
        }
        if (line.find("libsanitizer") != std::string::npos || line.find("__interceptor_") != std::string::npos)
            continue;
        std::size_t in_at = line.find(" in ");
        std::size_t open = line.find(" (");
        std::string place;
        if (in_at != std::string::npos) {
            // "in FUNCTION(ARGS) FILE:LINE" or "in FUNCTION (MODULE+OFFSET)"
            std::string rest = line.substr(in_at + 4);
            std::size_t module = rest.find(" (/");
            std::string location;
            if (module != std::string::npos) {
                rest.erase(module);
            } else if (std::size_t blank = rest.rfind(' '); blank != std::string::npos &&
                                                             rest.find(':', blank) != std::string::npos) {
                location = rest.substr(blank + 1);
                location = location.substr(location.rfind('/') + 1);
                rest.erase(blank);
            }
            place = rest.substr(0, rest.find('('));
            if (source.empty() && location.find(".cpp:") != std::string::npos) source = place + " " + location;
        } else if (open != std::string::npos) {
            place = line.substr(open + 2);
            place = place.substr(place.rfind('/') + 1);
            place.pop_back();
        }
        if (places.size() < 3 && !place.empty()) places.push_back(place);
    }
    std::string text = kind;
    for (std::size_t i = 0; i < places.size(); ++i) text += (i ? " < " : " in ") + places[i];
    if (!source.empty()) text += "; from " + source;
    return one_line(text, 240);
}

std::map<std::string, std::string> parse_report(const std::string& reported) {
    std::map<std::string, std::string> keys;
    std::istringstream in(reported);
    for (std::string line; std::getline(in, line);) {
        std::size_t tab = line.find('\t');
        keys[line.substr(0, tab)] = tab == std::string::npos ? "" : line.substr(tab + 1);
    }
    return keys;
}

Result classify(const Running& r, int wait_status, double limit) {
    auto keys = parse_report(r.reported);
    const std::string err = file_text(r.dir + "/stderr.txt");
    const std::string sanitizer = sanitizer_summary(err);

    // A job still running at the limit, or writing without end, was sent "reset".
    const bool stuck = keys.count("stuck") > 0;
    const bool too_long = stuck && keys["stuck"].rfind("the output", 0) == 0;
    std::string before = stuck ? keys["stuck"] + "; " : "";
    if (stuck && keys.count("reset")) before += "\"reset\" ended it in " + keys["reset"] + " s; ";

    for (const char* done : {"ok", "refused", "failed", "garbage"}) {
        if (!keys.count(done)) continue;
        if (stuck) return {too_long ? Outcome::big : Outcome::hang, before + "then: " + keys[done]};
        Outcome o = std::string(done) == "ok"        ? Outcome::ok
                    : std::string(done) == "refused" ? Outcome::refused
                    : std::string(done) == "failed"  ? Outcome::failed
                                                     : Outcome::garbage;
        return {o, keys[done]};
    }
    if (r.killed_for_memory) return {Outcome::oom, before + "resident memory passed 2 GiB"};
    if (r.killed_for_time || (WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGXFSZ)) {
        if (!stuck) return {Outcome::hang, "no answer after " + std::to_string(int(limit + kill_grace_seconds)) + " s"};
        return {Outcome::hang, before + "\"reset\" did not end it"};
    }
    if (keys.count("exit")) {
        std::string after = WIFSIGNALED(wait_status) ? std::string(", then ") + strsignal(WTERMSIG(wait_status)) : "";
        if (err.find("terminate called") != std::string::npos) after += " (" + line_with(err, "terminate called") + ")";
        const std::string& status = keys["exit"];
        return {Outcome::exit,
                before + "exit() during the job" + after + (status.empty() ? "" : "; status: " + status)};
    }
    if (!sanitizer.empty()) {
        for (const char* kind : {"out-of-memory", "allocation-size-too-big", "rss-limit-exceeded", "calloc-overflow"})
            if (sanitizer.find(kind) != std::string::npos) return {Outcome::oom, sanitizer};
        return {Outcome::crash, before + sanitizer};
    }
    if (WIFSIGNALED(wait_status)) {
        int sig = WTERMSIG(wait_status);
        if (sig == SIGABRT) {
            std::string why = line_with(err, "Assertion");
            if (why.empty()) why = line_with(err, "terminate called");
            if (why.empty()) why = last_line(err);
            return {Outcome::abort, before + (why.empty() ? "SIGABRT" : why)};
        }
        return {Outcome::crash, before + "signal " + std::to_string(sig) + " (" + strsignal(sig) + ")"};
    }
    std::string why = last_line(err);
    return {Outcome::crash, before + "ended with code " + std::to_string(WEXITSTATUS(wait_status)) + " and no result" +
                                (why.empty() ? "" : ": " + why)};
}

// 0.3 s of a 440 Hz tone at half scale, 44.1 kHz stereo 16-bit.
bool write_input(const std::string& path) {
    const std::uint32_t rate = 44100, frames = rate * 3 / 10;
    const std::uint16_t channels = 2, bits = 16, align = channels * bits / 8;
    std::vector<std::int16_t> samples(std::size_t(frames) * channels);
    for (std::uint32_t f = 0; f < frames; ++f)
        samples[2 * f] = samples[2 * f + 1] = static_cast<std::int16_t>(16384 * std::sin(2 * M_PI * 440 * f / rate));
    const std::uint32_t data = static_cast<std::uint32_t>(samples.size() * 2);
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + data);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(channels);
    u32(rate);
    u32(rate * align);
    u16(align);
    u16(bits);
    out.write("data", 4);
    u32(data);
    out.write(reinterpret_cast<const char*>(samples.data()), data);
    return static_cast<bool>(out);
}

// A noise profile of the input, made by the engine's own noiseprof in a child, for noisered.
bool make_noise_profile(const std::string& work, const std::string& input, const std::string& profile) {
    Case c;
    c.effect = "noiseprof";
    c.args = {profile};
    std::string dir = work + "/profile";
    fs::create_directory(dir);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) run_case(c, dir, input, 10);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return fs::exists(profile) && fs::file_size(profile) > 0;
}

void usage() {
    std::fprintf(stderr,
                 "usage: effect_sweep [--quick] [--jobs N] [--limit SECONDS] [--effects a,b,...] [--faults-only]\n");
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false, faults_only = false;
    int jobs = 4;
    if (const char* j = std::getenv("DORVEX_JOBS"); j && std::atoi(j) > 0) jobs = std::atoi(j);
    double limit = 10;
    std::vector<std::string> only;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        if (a == "--quick") quick = true;
        else if (a == "--faults-only") faults_only = true;
        else if (a == "--jobs" && has_value) jobs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--limit" && has_value) limit = std::max(1.0, std::atof(argv[++i]));
        else if (a == "--effects" && has_value) {
            std::stringstream list(argv[++i]);
            for (std::string name; std::getline(list, name, ',');) only.push_back(name);
        } else {
            usage();
            return 2;
        }
    }

    SweepShape shape = quick ? SweepShape{quick_values, 3, {"1"}, false, {"0", "nan"}}
                             : SweepShape{extreme_values, 6, {"1", "0.5"}, true, extreme_values};
    char tmpl[] = "/tmp/dorvex-sweep-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string work = tmpl;
    const std::string input = work + "/in.wav";
    const std::string profile = work + "/noise.prof";
    if (!write_input(input)) {
        std::fprintf(stderr, "cannot write %s\n", input.c_str());
        return 1;
    }
    if (!make_noise_profile(work, input, profile))
        std::fprintf(stderr, "effect_sweep: noiseprof made no profile; the noisered cases will fail\n");

    auto wanted = [&](const std::string& effect) {
        return only.empty() || std::find(only.begin(), only.end(), effect) != only.end();
    };
    std::vector<Case> cases;
    for (const std::string& effect : reachable_effects()) {
        if (!wanted(effect)) continue;
        add_effect_cases(cases, effect, shape);
        for (const Template& t : templates)
            if (t.effect == effect) add_template_cases(cases, t, shape.template_values);
    }
    if (only.empty()) add_option_cases(cases, shape.values, quick);
    // A template and the plain positions can make the same case: run it once.
    std::set<std::string> seen;
    auto again = [&](const Case& c) {
        return !seen.insert(c.what + "|" + command_text(c, "IN", "OUT." + c.output_type)).second;
    };
    cases.erase(std::remove_if(cases.begin(), cases.end(), again), cases.end());

    std::vector<Result> results(cases.size());
    std::vector<Running> running;
    std::size_t next = 0, finished = 0;
    const auto sweep_start = Clock::now();
    auto last_progress = sweep_start;
    while (finished < cases.size()) {
        while (running.size() < static_cast<std::size_t>(jobs) && next < cases.size()) {
            Running r;
            r.index = next++;
            r.dir = work + "/" + std::to_string(r.index);
            fs::create_directory(r.dir);
            int fds[2];
            if (pipe2(fds, O_CLOEXEC) != 0) {
                std::perror("pipe");
                return 1;
            }
            std::fflush(nullptr);  // nothing buffered may be written twice by a child's exit()
            r.pid = fork();
            if (r.pid == 0) {
                close(fds[0]);
                report_fd = fds[1];
                run_case(cases[r.index], r.dir, input, limit);
            }
            close(fds[1]);
            if (r.pid < 0) {
                std::perror("fork");
                return 1;
            }
            fcntl(fds[0], F_SETFL, O_NONBLOCK);
            r.fd = fds[0];
            r.start = Clock::now();
            running.push_back(std::move(r));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (std::size_t k = 0; k < running.size();) {
            Running& r = running[k];
            drain(r);
            int status = 0;
            pid_t done = waitpid(r.pid, &status, WNOHANG);
            double seconds = std::chrono::duration<double>(Clock::now() - r.start).count();
            if (done == 0) {
                if (seconds > limit + reset_grace_seconds + kill_grace_seconds) {
                    r.killed_for_time = true;
                    kill(r.pid, SIGKILL);
                } else if (testing_support::status_kib(r.pid, "VmRSS") > memory_cap_kib) {
                    r.killed_for_memory = true;
                    kill(r.pid, SIGKILL);
                } else {
                    ++k;
                    continue;
                }
                waitpid(r.pid, &status, 0);
            }
            drain(r);
            close(r.fd);
            results[r.index] = classify(r, status, limit);
            // The case's folder changes from run to run; the tables should not.
            std::string& message = results[r.index].message;
            for (std::size_t at; (at = message.find(r.dir)) != std::string::npos;)
                message.replace(at, r.dir.size(), "<case folder>");
            results[r.index].seconds = seconds;
            std::error_code ignored;
            fs::remove_all(r.dir, ignored);
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(k));
            ++finished;
        }
        if (Clock::now() - last_progress > std::chrono::seconds(10)) {
            last_progress = Clock::now();
            std::fprintf(stderr, "effect_sweep: %zu of %zu cases\n", finished, cases.size());
        }
    }

    std::map<Outcome, int> counts;
    std::printf("%-22s %-32s %-8s %6s  %s\n", "effect", "arguments", "outcome", "secs", "message");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Result& r = results[i];
        ++counts[r.outcome];
        if (faults_only && !is_fault(r.outcome)) continue;
        std::printf("%-22s %-32s %-8s %6.2f  %s\n", cases[i].what.c_str(), shown_arguments(cases[i]).c_str(),
                    outcome_name(r.outcome), r.seconds, one_line(r.message).c_str());
    }
    const double total = std::chrono::duration<double>(Clock::now() - sweep_start).count();
    std::printf("\n%zu cases in %.0f s (%d at a time, %.0f s limit):", cases.size(), total, jobs, limit);
    bool faults = false;
    for (const auto& [outcome, count] : counts) {
        std::printf(" %s %d", outcome_name(outcome), count);
        faults = faults || is_fault(outcome);
    }
    std::printf("\n");
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return faults ? 1 : 0;
}
