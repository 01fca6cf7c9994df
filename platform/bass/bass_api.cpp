// The library's entry points: the device, the table of channels by handle, and the error code
// of the last call on each thread. One lock guards all of it; it is taken before the output's.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/bass/bass.h"
#include "platform/bass/channel.h"
#include "platform/bass/decoder.h"
#include "platform/bass/output.h"

namespace {

std::int64_t steady_ticks() {
    return std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct library_state {
    std::mutex lock;
    std::unique_ptr<bass::output> device;  // null while not initialised
    std::map<DWORD, std::shared_ptr<bass::channel>> channels;
    DWORD next_handle = 0x10000;
    DORVEX_BASS_CLOCKPROC* clock = &steady_ticks;
    std::vector<DWORD> refused_rates;

    // Frees every channel, then the device: nothing plays on after this.
    void release_device() {
        if (!device) return;
        for (auto& [handle, ch] : channels) ch->release(*device);
        channels.clear();
        device.reset();
    }
    // Unloading the library (or the end of the process) stops the output and its thread.
    ~library_state() { release_device(); }
};

library_state& state() {
    static library_state s;
    return s;
}

thread_local int last_error = BASS_OK;

template <typename T>
T fail(int code, T result) {
    last_error = code;
    return result;
}

template <typename T>
T succeed(T result) {
    last_error = BASS_OK;
    return result;
}

BOOL answer(int code) { return code == BASS_OK ? succeed(TRUE) : fail(code, FALSE); }

constexpr QWORD no_bytes = ~QWORD{0};

// The bytes of a count of frames, checked before multiplying: a header may claim any length (a
// 32-channel file of 2e12 seconds is 1.2e19 bytes, beyond a signed 64-bit count), and all bits
// set is the failure answer. False when the bytes cannot be answered.
bool bytes_of(std::int64_t frames, std::int64_t frame_bytes, QWORD* bytes) {
    if (frames < 0 || frame_bytes <= 0) return false;
    const auto per_frame = static_cast<QWORD>(frame_bytes);
    if (static_cast<QWORD>(frames) > (no_bytes - 1) / per_frame) return false;
    *bytes = static_cast<QWORD>(frames) * per_frame;
    return true;
}

// The channel behind a handle on an initialised device, or null with the reason set.
std::shared_ptr<bass::channel> find(library_state& s, DWORD handle) {
    if (!s.device) {
        last_error = BASS_ERROR_INIT;
        return nullptr;
    }
    auto it = s.channels.find(handle);
    if (it == s.channels.end()) {
        last_error = BASS_ERROR_HANDLE;
        return nullptr;
    }
    return it->second;
}

// Runs `body` (library_state&, bass::channel&) on the channel behind `handle`, under the lock;
// `failed` when there is no such channel.
template <typename T, typename F>
T on_channel(DWORD handle, T failed, F body) {
    library_state& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto ch = find(s, handle);
    if (!ch) return failed;
    return body(s, *ch);
}

HSTREAM add(library_state& s, std::shared_ptr<bass::channel> ch) {
    DWORD handle = s.next_handle++;
    if (s.next_handle == 0) s.next_handle = 0x10000;
    s.channels[handle] = std::move(ch);
    return succeed(handle);
}

// Wide text (UTF-32 here) to UTF-8.
std::string utf8(const wchar_t* text) {
    std::string out;
    for (; *text != L'\0'; ++text) {
        auto c = static_cast<std::uint32_t>(*text);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool null_output_chosen() {
    const char* chosen = std::getenv("DORVEX_BASS_OUTPUT");
    return chosen != nullptr && std::strcmp(chosen, "null") == 0;
}

}  // namespace

BASSAPI int BASS_ErrorGetCode() { return last_error; }

BASSAPI BOOL BASS_Init(int device, DWORD freq, DWORD, HWND, const void*) {
    library_state& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.device) return fail(BASS_ERROR_ALREADY, FALSE);
    if (device < -1 || device > 1) return fail(BASS_ERROR_DEVICE, FALSE);
    if (freq == 0 || std::find(s.refused_rates.begin(), s.refused_rates.end(), freq) != s.refused_rates.end())
        return fail(BASS_ERROR_FORMAT, FALSE);
    if (device == 0 || null_output_chosen()) {
        s.device = bass::make_null_output(s.clock);
        return succeed(TRUE);
    }
    int error = BASS_OK;
    s.device = bass::make_pulse_output(&error, s.clock);
    return s.device ? succeed(TRUE) : fail(error, FALSE);
}

BASSAPI BOOL BASS_Free() {
    library_state& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.device) return fail(BASS_ERROR_INIT, FALSE);
    s.release_device();
    return succeed(TRUE);
}

BASSAPI BOOL BASS_Start() {
    library_state& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // The output never pauses as a whole: once initialised, it runs.
    return s.device ? succeed(TRUE) : fail(BASS_ERROR_INIT, FALSE);
}

BASSAPI HSTREAM BASS_StreamCreate(DWORD freq, DWORD chans, DWORD flags, STREAMPROC* proc, void*) {
    library_state& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.device) return fail(BASS_ERROR_INIT, HSTREAM{0});
    if (proc != nullptr) return fail(BASS_ERROR_NOTAVAIL, HSTREAM{0});
    if (freq == 0 || freq > 384000 || chans == 0 || chans > 32) return fail(BASS_ERROR_ILLPARAM, HSTREAM{0});
    return add(s, std::make_shared<bass::channel>(freq, chans, flags));
}

BASSAPI HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags) {
    library_state& s = state();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (!s.device) return fail(BASS_ERROR_INIT, HSTREAM{0});
    }
    if (file == nullptr) return fail(BASS_ERROR_ILLPARAM, HSTREAM{0});
    // Only whole files on disk.
    if (mem || offset != 0 || length != 0) return fail(BASS_ERROR_NOTAVAIL, HSTREAM{0});
    std::string path = (flags & BASS_UNICODE) ? utf8(static_cast<const wchar_t*>(file)) : static_cast<const char*>(file);
    // Opening and probing read the file: done outside the lock, so playing channels go on.
    int error = BASS_OK;
    auto decoder = bass::file_decoder::open(path, &error);
    if (!decoder) return fail(error, HSTREAM{0});
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.device) return fail(BASS_ERROR_INIT, HSTREAM{0});
    return add(s, std::make_shared<bass::channel>(std::move(decoder), flags));
}

BASSAPI BOOL BASS_StreamFree(HSTREAM handle) {
    return on_channel(handle, BOOL{FALSE}, [&](library_state& s, bass::channel& ch) -> BOOL {
        ch.release(*s.device);
        s.channels.erase(handle);
        return succeed(TRUE);
    });
}

BASSAPI DWORD BASS_ChannelIsActive(DWORD handle) {
    return on_channel(handle, DWORD{BASS_ACTIVE_STOPPED}, [&](library_state& s, bass::channel& ch) -> DWORD {
        return succeed(ch.active(*s.device));
    });
}

BASSAPI BOOL BASS_ChannelPlay(DWORD handle, BOOL restart) {
    return on_channel(handle, BOOL{FALSE}, [&](library_state& s, bass::channel& ch) -> BOOL {
        return answer(ch.play(*s.device, restart != FALSE));
    });
}

BASSAPI BOOL BASS_ChannelStop(DWORD handle) {
    return on_channel(handle, BOOL{FALSE}, [&](library_state& s, bass::channel& ch) -> BOOL {
        return answer(ch.stop(*s.device));
    });
}

BASSAPI BOOL BASS_ChannelPause(DWORD handle) {
    return on_channel(handle, BOOL{FALSE}, [&](library_state& s, bass::channel& ch) -> BOOL {
        return answer(ch.pause(*s.device));
    });
}

BASSAPI QWORD BASS_ChannelGetLength(DWORD handle, DWORD mode) {
    return on_channel(handle, QWORD{no_bytes}, [&](library_state& s, bass::channel& ch) -> QWORD {
        if (mode != BASS_POS_BYTE) return fail(BASS_ERROR_ILLTYPE, no_bytes);
        QWORD bytes = 0;
        if (!bytes_of(ch.length(*s.device), ch.frame_bytes(), &bytes)) return fail(BASS_ERROR_NOTAVAIL, no_bytes);
        return succeed(bytes);
    });
}

BASSAPI BOOL BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO* info) {
    return on_channel(handle, BOOL{FALSE}, [&](library_state&, bass::channel& ch) -> BOOL {
        if (info == nullptr) return fail(BASS_ERROR_ILLPARAM, FALSE);
        ch.info(*info);
        return succeed(TRUE);
    });
}

BASSAPI DWORD BASS_ChannelGetLevel(DWORD handle) {
    return on_channel(handle, DWORD{0xFFFFFFFFu}, [&](library_state& s, bass::channel& ch) -> DWORD {
        int error = BASS_OK;
        DWORD word = ch.level(*s.device, &error);
        last_error = error;
        return word;
    });
}

BASSAPI QWORD BASS_ChannelGetPosition(DWORD handle, DWORD mode) {
    return on_channel(handle, QWORD{no_bytes}, [&](library_state& s, bass::channel& ch) -> QWORD {
        if (mode != BASS_POS_BYTE) return fail(BASS_ERROR_ILLTYPE, no_bytes);
        QWORD bytes = 0;
        if (!bytes_of(ch.position(*s.device), ch.frame_bytes(), &bytes)) return fail(BASS_ERROR_POSITION, no_bytes);
        return succeed(bytes);
    });
}

BASSAPI BOOL BASS_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode) {
    return on_channel(handle, BOOL{FALSE}, [&](library_state& s, bass::channel& ch) -> BOOL {
        if (mode != BASS_POS_BYTE) return fail(BASS_ERROR_ILLTYPE, FALSE);
        if (pos > static_cast<QWORD>(INT64_MAX)) return fail(BASS_ERROR_POSITION, FALSE);
        // A position inside a frame means that frame.
        return answer(ch.set_position(*s.device, static_cast<std::int64_t>(pos) / ch.frame_bytes()));
    });
}

BASSAPI double BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos) {
    return on_channel(handle, double{-1.0}, [&](library_state&, bass::channel& ch) -> double {
        return succeed(static_cast<double>(pos / static_cast<QWORD>(ch.frame_bytes())) / ch.rate());
    });
}

BASSAPI QWORD BASS_ChannelSeconds2Bytes(DWORD handle, double pos) {
    return on_channel(handle, QWORD{no_bytes}, [&](library_state&, bass::channel& ch) -> QWORD {
        if (!(pos >= 0.0) || pos > 1e12) return fail(BASS_ERROR_ILLPARAM, no_bytes);
        // Down to a whole frame; the small allowance keeps 1.5 s from becoming a frame short of it
        // through the binary fraction.
        auto frames = static_cast<std::int64_t>(std::floor(pos * ch.rate() + 1e-6));
        QWORD bytes = 0;
        if (!bytes_of(frames, ch.frame_bytes(), &bytes)) return fail(BASS_ERROR_ILLPARAM, no_bytes);
        return succeed(bytes);
    });
}

BASSAPI BOOL BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value) {
    return on_channel(handle, BOOL{FALSE}, [&](library_state& s, bass::channel& ch) -> BOOL {
        if (attrib != BASS_ATTRIB_VOL) return fail(BASS_ERROR_ILLTYPE, FALSE);
        if (!(value >= 0.0f)) return fail(BASS_ERROR_ILLPARAM, FALSE);
        ch.set_volume(*s.device, std::min(value, 1.0f));
        return succeed(TRUE);
    });
}

BASSAPI BOOL DORVEX_BASS_SetClock(DORVEX_BASS_CLOCKPROC* clock) {
    library_state& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // The null output of an initialised device keeps the clock it was made with.
    if (s.device) return fail(BASS_ERROR_ALREADY, FALSE);
    s.clock = clock != nullptr ? clock : &steady_ticks;
    return succeed(TRUE);
}

BASSAPI BOOL DORVEX_BASS_RefuseRates(const DWORD* rates, DWORD count) {
    library_state& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (count > 8 || (count > 0 && rates == nullptr)) return fail(BASS_ERROR_ILLPARAM, FALSE);
    s.refused_rates.assign(rates, rates + count);
    return succeed(TRUE);
}
