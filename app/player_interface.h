// The controller's player: plays the one file the user opened. The controller holds it through
// a shared pointer made from the implementation, which releases it with its own type; the
// interface itself is never deleted through.
#pragma once

#include <string>

class player_interface {
public:
    virtual void open(const std::wstring& path) = 0;
    virtual void play() = 0;
    virtual void stop() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void reset() = 0;
    // Seconds.
    virtual double length() = 0;
    virtual double position() = 0;
    virtual void set_position(double seconds) = 0;
    virtual bool is_playing() = 0;
    virtual bool is_paused() = 0;
    // The stream stopped because the sound output went away (the sound server ended or dropped
    // it), not because it was stopped or played to its end.
    virtual bool is_output_lost() = 0;
    // Channel 1 is the right channel, any other the left; 1.0 is full scale.
    virtual float level(int channel) = 0;

protected:
    ~player_interface() = default;
};
