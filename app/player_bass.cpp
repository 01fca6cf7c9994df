#include "app/player_bass.h"

#include <cstdlib>

#include <boost/format.hpp>

#include "common/conversions.h"
#include "common/kv_error.h"
#include "platform/bass/bass_loader.h"
#include "platform/win32/clock.h"

// Every failure's log entry names this file and a line, and these lines are the ones the log has
// always named, whatever line the throw stands on now: each throw carries its line as data
// (KV_THROW_AT). The player's tests check them.
//
// The library is ours (platform/bass) and lies beside the program: it is loaded from there by its
// full path, so that no other library of that name on the system is ever taken for it, and a
// missing or broken one is the player's own failure ("cannot load bass engine."), logged where it
// arose. The tests point DORVEX_BASS_LIBRARY at a missing file or at a library without the
// entry points to see both refused.

namespace {

// What every player of the process shares: the library stays loaded and the device open.
struct BassRuntime {
    bass_functions api;        // the library's entry points, once loaded
    bool loaded = false;       // set by the first load that finds them all
    bool device_ready = false;  // the default output is open
    HSTREAM silence = 0;       // the silent stream that plays while the device is open
};

BassRuntime& runtime() {
    static BassRuntime r;
    return r;
}

const bass_functions& api() { return runtime().api; }

// A library that lacks any of its entry points is no library: nothing is called through a gap.
bool load_library(BassRuntime& r) {
    if (!load_bass_functions(playback_library_path(), r.api)) return false;
    if (r.api.DORVEX_BASS_SetClock != nullptr) r.api.DORVEX_BASS_SetClock(&sysclock::now);
    r.loaded = true;
    return true;
}

bool open_device(int rate) { return api().BASS_Init(-1, static_cast<DWORD>(rate), 0, nullptr, nullptr) != FALSE; }

// A silent stream that plays on: some systems stop an idle output, and a recording's loopback
// of the speakers would then stop with it.
void start_silence(BassRuntime& r) {
    r.silence = r.api.BASS_StreamCreate(48000, 2, BASS_SAMPLE_FLOAT, nullptr, nullptr);
    r.api.BASS_ChannelSetAttribute(r.silence, BASS_ATTRIB_VOL, 0.0f);
    r.api.BASS_ChannelPlay(r.silence, FALSE);
}

}  // namespace

// Loads the library and opens the device, each only when no earlier player did.
player_bass::player_bass() {
    BassRuntime& r = runtime();
    if (!r.loaded && !load_library(r)) {
        // The loaded flag stays false: a later player tries again.
        KV_THROW_AT(65, L"cannot load bass engine.");
    }
    if (!r.device_ready) {
        // The default output at 48000 Hz where it runs at that rate, else at 44100 Hz. At neither,
        // the flag stays false and a later player tries again; the library stays loaded, as it
        // does for the life of the process. Once the device is open, the silent stream plays on
        // it until reset() closes it. The output is the default PulseAudio sink, or the null
        // output when DORVEX_BASS_OUTPUT is "null" (tests, machines without sound).
        if (!open_device(48000) && !open_device(44100)) {
            // Nothing to undo: a refused device holds nothing.
            KV_THROW_AT(75, L"Failed in init audio player.");
        }
        r.device_ready = true;
        if (r.silence == 0) start_silence(r);
    }
}

// The full path of the library: beside the program, or what DORVEX_BASS_LIBRARY names.
std::string playback_library_path() {
    if (const char* given = std::getenv("DORVEX_BASS_LIBRARY"); given != nullptr && *given != '\0') return given;
    return to_ansi_path((get_module_directory() + L"/libbass.so").c_str());
}

// What the controller reads. None of it needs an open stream: without one the library's calls
// fail and the answers are 0, 0.0 and false. The controller polls them on its timers (the
// playing time every 500 ms, the length once a file has loaded); each is one or two calls into
// the library and never throws.

namespace {

constexpr QWORD unknown_bytes = ~QWORD{0};

// Seconds of a byte count; an unknown count or a failed conversion is 0. The library counts in
// bytes of the decoded samples (4 bytes a float sample, times the channels) and converts at the
// stream's own rate, so the seconds are exact for every sample rate.
double seconds_of(HSTREAM stream, QWORD bytes) {
    if (bytes == unknown_bytes) return 0.0;
    double seconds = api().BASS_ChannelBytes2Seconds(stream, bytes);
    return seconds > 0.0 ? seconds : 0.0;
}

}  // namespace

// An unknown length is 0 s, not the huge count of seconds that all bits set would make.
double player_bass::length() { return seconds_of(stream_, api().BASS_ChannelGetLength(stream_, BASS_POS_BYTE)); }

// What has been heard, in seconds: the library takes the output's latency off what it has
// decoded, so the time slider shows what the user hears, not what is buffered ahead.
double player_bass::position() { return seconds_of(stream_, api().BASS_ChannelGetPosition(stream_, BASS_POS_BYTE)); }

// The file stream.
//
// The operations below do nothing without an open stream; with one, the library's refusal is a
// kv_error naming the operation, and the stream stays as it was. Playing, paused and stopped are
// the library's states of the stream, which is_playing() and is_paused() read back; a stream that
// has played to its end is stopped, which the controller's player timer takes for the end of the
// file.

// Replaces the open stream, without a stop: the previous stream is freed first, so a file that
// cannot be opened leaves the player with none ("Can not open " with the path).
void player_bass::open(const std::wstring& path) {
    if (stream_ != 0) {
        api().BASS_StreamFree(stream_);
        stream_ = 0;
    }
    // The whole file, by its wide path, decoded into float samples. The library reads WAV, MP3
    // and OGG (what the file dialog and drops offer) and whatever else FFmpeg reads; a file it
    // cannot read (missing, not audio, no decoder) gives no stream, and the message names the
    // path as the user gave it.
    stream_ = api().BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_UNICODE | BASS_SAMPLE_FLOAT);
    if (stream_ == 0) KV_THROW_AT(136, (boost::wformat(L"Can not open %s.") % path).str());
}

// Starts the stream where it stands (its beginning after open, or where a seek put it). A
// stream that plays already goes on; one that played to its end starts again from its
// beginning.
void player_bass::play() {
    if (stream_ == 0) return;
    if (!api().BASS_ChannelPlay(stream_, FALSE)) {
        KV_THROW_AT(145, L"Failed in player_bass::play().");
    }
}

// Stops and frees the stream; when the library cannot stop it, the player keeps it. What was
// buffered but not yet heard is dropped at once.
void player_bass::stop() {
    if (stream_ == 0) return;
    if (!api().BASS_ChannelStop(stream_)) {
        KV_THROW_AT(154, L"Failed in player_bass::stop().");
    }
    api().BASS_StreamFree(stream_);
    stream_ = 0;
}

// Holds the stream where it is heard; resume() goes on from there, and position() stands
// still meanwhile. A stream that does not play (it ended, or is paused already) cannot be
// paused: the library refuses, and the controller shows the message.
void player_bass::pause() {
    if (stream_ == 0) return;
    if (!api().BASS_ChannelPause(stream_)) {
        KV_THROW_AT(167, L"Failed in player_bass::pause().");
    }
}

// Goes on from where pause() held the stream (the same call as play(), with its own message
// when it fails).
void player_bass::resume() {
    if (stream_ == 0) return;
    if (!api().BASS_ChannelPlay(stream_, FALSE)) {
        KV_THROW_AT(176, L"Failed in player_bass::resume().");
    }
}

// Closes everything and opens the device again: the file stream and the silent stream are
// stopped and freed and the device closed (results ignored); then the device opens at 48000 Hz
// only, unlike the first opening, and a new silent stream starts. Without a device afterwards
// every later player opens one again.
//
// The silent stream goes with the device and comes back with it: a recording that starts after
// a reset still finds the speakers' loopback delivering. Closing the device also stops the
// library's output thread, and any channel another player still had on it is gone: the program
// has one player.
void player_bass::reset() {
    BassRuntime& r = runtime();
    if (stream_ != 0) {
        r.api.BASS_ChannelStop(stream_);
        r.api.BASS_StreamFree(stream_);
        stream_ = 0;
    }
    if (r.silence != 0) {
        r.api.BASS_ChannelStop(r.silence);
        r.api.BASS_StreamFree(r.silence);
        r.silence = 0;
    }
    if (r.device_ready) {
        r.api.BASS_Free();
        r.device_ready = false;
    }
    if (!open_device(48000)) {
        // The device stays closed: the next player's construction opens it again.
        KV_THROW_AT(207, L"Failed in init audio player.");
    }
    start_silence(r);
    r.device_ready = true;
}

// The library's answer for the stream: 1 while it plays, 3 while it is paused; both false when
// the stream played to its end (stopped) and when there is no stream.
bool player_bass::is_playing() { return stream_ != 0 && api().BASS_ChannelIsActive(stream_) == BASS_ACTIVE_PLAYING; }

// Reading the state also lets the library notice that a stream has been heard to its end.
bool player_bass::is_paused() { return stream_ != 0 && api().BASS_ChannelIsActive(stream_) == BASS_ACTIVE_PAUSED; }

// The level of what is heard now, for the level meters of a player.
// The right channel's level for channel 1, the left's for any other: the library's word holds
// the left peak of the last 20 ms heard in its low 16 bits and the right peak in its high 16
// bits, 32768 being full scale, so a full-scale channel reads 1.0.
float player_bass::level(int channel) {
    if (stream_ == 0) return 0.0f;
    DWORD word = api().BASS_ChannelGetLevel(stream_);
    // A channel that does not play answers all bits set: silence too, not a level of 2. (A
    // paused stream thus shows no level, as a stopped one does.)
    if (word == 0 || word == 0xFFFFFFFFu) return 0.0f;
    DWORD half = channel == 1 ? word >> 16 : word & 0xFFFF;
    return static_cast<float>(half) / 32768.0f;
}

// Moves the stream to a time, to the frame; playing or paused, it stays so. What was buffered
// from the old position is dropped, so the new one is heard at once. A time past the end of the
// file is refused.
void player_bass::set_position(double seconds) {
    if (stream_ == 0) return;
    QWORD bytes = api().BASS_ChannelSeconds2Bytes(stream_, seconds);
    if (!api().BASS_ChannelSetPosition(stream_, bytes, BASS_POS_BYTE)) {
        KV_THROW_AT(242, L"Failed in player_bass::set_position().");
    }
}

// The library's own answer for a stream whose output went away under it: it stopped, and the
// user heard it stop.
bool player_bass::is_output_lost() {
    return stream_ != 0 && api().BASS_ChannelIsActive(stream_) == BASS_ACTIVE_PAUSED_DEVICE;
}
