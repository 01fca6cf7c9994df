// The player on the playback library (libbass.so), which it loads once per process at run time.
//
// The library is the file "libbass.so" in the program's own folder, where the build puts it beside
// each program; the environment variable DORVEX_BASS_LIBRARY names another file instead.
// The first player loads it, hands it the program's clock (so its null output keeps time with a
// test's manual clock) and opens the default output at 48000 Hz, else at 44100 Hz; the device
// then plays a silent stream for as long as it stays open, so that the speakers' loopback keeps
// delivering while nothing else plays. Every failure is a kv_error. All calls come from the UI
// thread.
#pragma once

#include <string>

#include "app/player_interface.h"
#include "platform/bass/bass.h"

class player_bass : public player_interface {
public:
    // Loads the library when no player has yet, and opens the device when it is not open.
    player_bass();

    void open(const std::wstring& path) override;
    void play() override;
    void stop() override;
    void pause() override;
    void resume() override;
    // Closes the device and opens it again at 48000 Hz with a new silent stream.
    void reset() override;
    double length() override;
    double position() override;
    void set_position(double seconds) override;
    bool is_playing() override;
    bool is_paused() override;
    bool is_output_lost() override;
    float level(int channel) override;

private:
    HSTREAM stream_ = 0;  // the open file, 0 when none
};

// The file the player loads the library from.
std::string playback_library_path();
