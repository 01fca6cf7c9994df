/*
 * Builds the parameters of one parsed command and frees what they own, and picks the default audio
 * driver and device that a device parameter opens when the command names none.
 */
#include "engine/task_parameters.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/kv_error.h"

// Only the first argc arguments were duplicated; the bound on max_effect_args keeps a too-large
// argc inside the array.
EffectParameter::~EffectParameter() {
    std::free(name);
    for (int i = 0; i < argc && i < max_effect_args; ++i) std::free(argv[i]);
}

FileParameter::FileParameter(bool device) {
    std::memset(&encoding, 0, sizeof encoding);
    sox_init_encodinginfo(&encoding);
    std::memset(&signal, 0, sizeof signal);
    std::memset(&oob, 0, sizeof oob);
    volume = HUGE_VAL;
    if (device) {
        filetype = default_audio_driver();
        filename = default_audio_device(filetype);
        // Also reached when no driver was found, since an empty driver yields an empty device.
        if (filename.empty()) KV_THROW(kv_text(L"There is no default audio device configured"));
    }
}

FileParameter::~FileParameter() { sox_delete_comments(&oob.comments); }

std::string default_audio_driver() {
    if (const char* driver = std::getenv("AUDIODRIVER")) return driver;
    static const char* const drivers[] = {"coreaudio", "alsa", "waveaudio", "sndio", "oss", "pulseaudio", "sunau"};
    // The first handler found in this order wins; names are looked up as format names, not file
    // extensions.
    for (const char* name : drivers)
        if (sox_find_format(name, sox_false) != nullptr) return name;
    return std::string();
}

std::string default_audio_device(const std::string& driver) {
    if (driver.empty()) return std::string();
    if (const char* device = std::getenv("AUDIODEV")) return device;
    // E.g. driver "alsa" without $AUDIODEV gives "default".
    if (driver == "sunau") return "/dev/audio";
    if (driver == "oss" || driver == "ossdsp") return "/dev/dsp";
    static const char* const named_default[] = {"alsa", "ao", "sndio", "coreaudio", "pulseaudio", "waveaudio"};
    for (const char* name : named_default)
        if (driver == name) return "default";
    return std::string();
}
