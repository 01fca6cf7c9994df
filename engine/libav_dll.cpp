#include "engine/libav_dll.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "common/conversions.h"
#include "common/kv_error.h"
#include "common/logging.h"

LibavFunctions libav;

namespace {

// The versioned names of the FFmpeg 5.1 libraries whose headers the slots are typed from.
constexpr const char* default_names[3] = {"libavformat.so.59", "libavcodec.so.59", "libavutil.so.57"};

std::mutex singleton_mutex;
LibavDLL* singleton = nullptr;

struct SlotEntry {
    int library;
    const char* name;
    const char* older;
    void** slot;
};

const SlotEntry slot_entries[] = {
#define LIBAV_ENTRY(library, name) {library, #name, nullptr, reinterpret_cast<void**>(&libav.name)},
#define LIBAV_ENTRY2(library, name, older) {library, #name, #older, reinterpret_cast<void**>(&libav.name)},
    LIBAV_SLOTS(LIBAV_ENTRY, LIBAV_ENTRY2)
#undef LIBAV_ENTRY
#undef LIBAV_ENTRY2
};

void library_names(std::string (&names)[3]) {
    for (int i = 0; i < 3; ++i) names[i] = default_names[i];
    const char* given = std::getenv("DORVEX_LIBAV_LIBRARIES");
    if (given == nullptr || *given == '\0') return;
    std::string text = given;
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        std::size_t colon = text.find(':', start);
        names[i] = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (colon == std::string::npos) {
            // Fewer than three names: the rest stay absent rather than falling back silently.
            for (int j = i + 1; j < 3; ++j) names[j] = "";
            return;
        }
        start = colon + 1;
    }
}

void* open_library(const std::string& name) {
    if (name.empty()) return nullptr;
    // libavcodec pulls in a great many libraries; keeping them mapped makes a later reload safe.
    // Lazy binding: resolving every symbol of all of them up front tripled the engine's start-up,
    // and the slots are looked up by name anyway.
    return dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
}

void close_library(void*& handle) {
    if (handle != nullptr) dlclose(handle);
    handle = nullptr;
}

void quiet_log(void*, int, const char*, va_list) {}

}  // namespace

void* libav_lookup(void* library, const char* name, const char* older) {
    void* found = dlsym(library, name);
    if (found == nullptr && older != nullptr) found = dlsym(library, older);
    return found;
}

LibavDLL* LibavDLL::acquire() {
    std::lock_guard<std::mutex> guard(singleton_mutex);
    if (singleton != nullptr) {
        ++singleton->count;
        return singleton;
    }
    // A throwing constructor frees the object's memory; the singleton stays null.
    singleton = new LibavDLL();
    return singleton;
}

void LibavDLL::release() {
    std::lock_guard<std::mutex> guard(singleton_mutex);
    if (singleton == nullptr) return;
    if (--singleton->count == 0) {
        delete singleton;
        singleton = nullptr;
    }
}

int LibavDLL::use_count() {
    std::lock_guard<std::mutex> guard(singleton_mutex);
    return singleton == nullptr ? 0 : singleton->count;
}

LibavDLL::LibavDLL() {
    if (!load()) KV_THROW(kv_text(L"Can't load decode/encode engine."));
}

LibavDLL::~LibavDLL() {
    close_library(avformat);
    close_library(avcodec);
    close_library(avutil);
}

bool LibavDLL::load() {
    std::string names[3];
    library_names(names);
    void* handles[3] = {open_library(names[0]), nullptr, nullptr};
    if (handles[0] == nullptr) return false;
    handles[1] = open_library(names[1]);
    handles[2] = handles[1] != nullptr ? open_library(names[2]) : nullptr;
    auto unload = [&handles] {
        for (void*& h : handles) close_library(h);
    };
    if (handles[1] == nullptr || handles[2] == nullptr) {
        unload();
        return false;
    }
    for (const SlotEntry& entry : slot_entries) {
        *entry.slot = libav_lookup(handles[entry.library], entry.name, entry.older);
        if (*entry.slot == nullptr) {
            write_log(L"Failed to load symbol ");
            unload();
            return false;
        }
    }
    // The slots are typed from the headers of one major version; a library of another major version
    // has other structure layouts and must not be used.
    const unsigned majors[3] = {libav.avformat_version() >> 16, libav.avcodec_version() >> 16,
                                libav.avutil_version() >> 16};
    const unsigned expected[3] = {LIBAVFORMAT_VERSION_MAJOR, LIBAVCODEC_VERSION_MAJOR, LIBAVUTIL_VERSION_MAJOR};
    for (int i = 0; i < 3; ++i) {
        if (majors[i] != expected[i]) {
            write_log(L"Unsupported libav version " + std::to_wstring(majors[i]) + L" of " +
                      to_wide(names[i]));
            unload();
            return false;
        }
    }
    avformat = handles[0];
    avcodec = handles[1];
    avutil = handles[2];
    // The libraries register their codecs and formats themselves; only their log output is silenced.
    libav.av_log_set_callback(quiet_log);
    return true;
}
