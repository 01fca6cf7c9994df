// One parsed play, edit or record command: its files (the output last) and its user effects.
#pragma once

#include <sox.h>

#include <memory>
#include <string>
#include <vector>

constexpr int max_user_effects = 16;
constexpr int max_effect_args = 255;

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

struct TaskParameters {
    CommandMode mode = CommandMode::edit;
    CombineMethod combine_method = CombineMethod::not_chosen;
    bool user_volume = false;
    std::vector<std::unique_ptr<FileParameter>> files;  // inputs in order, the output last
    EffectParameter effects[max_user_effects];
    int effect_count = 0;

    TaskParameters() = default;
    TaskParameters(const TaskParameters&) = delete;
    TaskParameters& operator=(const TaskParameters&) = delete;
};

// The default audio driver: $AUDIODRIVER when set (even empty), else the first device handler that
// libsox knows of a fixed list, else empty.
std::string default_audio_driver();
// The default device of a driver: empty for no driver, else $AUDIODEV when set, else the driver's usual name.
std::string default_audio_device(const std::string& driver);
