// The player the controller plays files through.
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
    virtual double length() = 0;
    virtual double position() = 0;
    virtual void set_position(double seconds) = 0;
    virtual bool is_playing() = 0;
    virtual bool is_paused() = 0;
    virtual float level(int channel) = 0;

protected:
    ~player_interface() = default;
};
