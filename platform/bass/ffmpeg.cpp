#include "platform/bass/ffmpeg.h"

#include <dlfcn.h>

#include <mutex>

namespace bass {

namespace {

ffmpeg_api api;
bool loaded = false;

// The versions the headers were written for; a library of another major version has other
// structures behind the same names.
constexpr const char* libraries[] = {"libavutil.so.57", "libswresample.so.4", "libavcodec.so.59", "libavformat.so.59"};

bool load() {
    void* handles[std::size(libraries)] = {};
    for (std::size_t i = 0; i < std::size(libraries); ++i) {
        // Never unloaded: FFmpeg's codecs pull in many libraries that are not made to be unloaded.
        handles[i] = dlopen(libraries[i], RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (handles[i] == nullptr) return false;
    }
    auto find = [&](const char* name) -> void* {
        for (void* handle : handles)
            if (void* symbol = dlsym(handle, name)) return symbol;
        return nullptr;
    };
    bool complete = true;
#define BASS_FFMPEG_LOOKUP(name)                                             \
    api.name = reinterpret_cast<decltype(api.name)>(find(#name));            \
    complete = complete && api.name != nullptr;
    BASS_FFMPEG_FUNCTIONS(BASS_FFMPEG_LOOKUP)
#undef BASS_FFMPEG_LOOKUP
    return complete;
}

}  // namespace

bool load_ffmpeg() {
    // A failure is tried again by the next stream: it may have been passing (no file descriptor
    // to spare).
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    if (!loaded) loaded = load();
    return loaded;
}

const ffmpeg_api& ff() { return api; }

}  // namespace bass
