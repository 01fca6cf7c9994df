// One parsed play, edit or record command: its files (the output last) and its user effects.
#pragma once

#include <sox.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/kv_error.h"

constexpr int max_user_effects = 16;
constexpr int max_effect_args = 255;
// Arguments one effect may have; a command that gives more is refused.
constexpr int max_stored_effect_args = 250;
// The sample rates that the engine runs, in Hz: libsox's rate conversion spins or asserts far
// outside them. Rates that options and effects ask for are refused outside this range.
constexpr double min_engine_rate = 1;
constexpr double max_engine_rate = 4000000;
// The most channels the engine runs: the most a WAV file carries, where libsox's own writer stops
// ("Too many channels"). More would cost memory by the channel (a copy of the chain's effects
// each, buffers of a frame) before anything could refuse them.
constexpr unsigned max_engine_channels = 65535;
// A refusal of more channels than that: `text` filled with `args`, and with the limit in the
// placeholder after theirs ("... (at most {N})").
template <typename... Args>
std::wstring beyond_engine_channels(const wchar_t* text, const Args&... args) {
    return kv_format(text, args..., max_engine_channels);
}

struct EffectParameter {
    char* name = nullptr;             // strdup'ed, freed with free
    int argc = 0;
    char* argv[max_effect_args] = {};  // the first argc are strdup'ed

    EffectParameter() = default;
    ~EffectParameter();
    EffectParameter(const EffectParameter&) = delete;
    EffectParameter& operator=(const EffectParameter&) = delete;
};

struct FileParameter {
    std::string filename;  // ANSI path, device name, "-" for the pipe, empty for the null file
    std::string filetype;  // libsox format name, "win7rec" for the live recorder, empty: libsox chooses
    sox_encodinginfo_t encoding;
    sox_signalinfo_t signal;
    sox_oob_t oob;
    double volume;  // HUGE_VAL when not given

    // device true: the default audio driver and device; throws kv_error when there is none.
    explicit FileParameter(bool device);
    ~FileParameter();
    FileParameter(const FileParameter&) = delete;
    FileParameter& operator=(const FileParameter&) = delete;
};

// The kind of command, from its keyword.
enum class CommandMode { edit = 0, play = 1, record = 2 };

// How the inputs are combined: libsox's methods, and not_chosen until the parser picks one.
enum class CombineMethod {
    sequence = 0,
    concatenate = 1,
    mix = 2,
    mix_power = 3,
    merge = 4,
    multiply = 5,
    not_chosen = 6,
};

// libsox's process-wide settings as one command asks for them. The job applies them while it runs
// and puts the previous ones back at its end, so that one command's options never reach the next.
struct LibsoxSettings {
    bool repeatable = false;        // -R: the random generator starts where the sox command's does
    unsigned verbosity = 2;         // -V: libsox's message level
    std::int32_t seed = 0;          // the random generator's start when not repeatable
    std::size_t buffer_size = 3072; // samples per block of the chain; the file source may change it
};

struct TaskParameters {
    CommandMode mode = CommandMode::edit;
    CombineMethod combine_method = CombineMethod::not_chosen;
    bool user_volume = false;
    std::vector<std::unique_ptr<FileParameter>> files;  // inputs in order, the output last
    EffectParameter effects[max_user_effects];
    int effect_count = 0;
    LibsoxSettings libsox;

    TaskParameters() = default;
    TaskParameters(const TaskParameters&) = delete;
    TaskParameters& operator=(const TaskParameters&) = delete;
};

// The name and the type that a record command's live recorder input carries: the name is fixed,
// since the recorder takes the default microphone and speakers itself and needs no libsox device.
inline constexpr char live_recorder_name[] = "default";
inline constexpr char live_recorder_type[] = "win7rec";

// The default audio driver: $AUDIODRIVER when set (even empty), else the first device handler that
// libsox knows of a fixed list, else empty.
std::string default_audio_driver();
// The default device of a driver: empty for no driver, else $AUDIODEV when set, else the driver's usual name.
std::string default_audio_device(const std::string& driver);
