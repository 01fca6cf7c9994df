// The text form of a simulated scenario (DORVEX_AUDIO_SCENARIO), for demonstrations and for
// running the program on simulated devices.
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/coreaudio/sim.h"
#include "platform/win32/text.h"

namespace coreaudio::sim {

// Turns scenario text into calls on a World: the text is cut into statements at ';' or new lines,
// each statement into words at blanks, tabs and carriage returns, and the first word chooses
// between a device statement (add_device, then optionally set_default for all roles) and an at
// statement (an action scheduled through World::at). An error in any statement is rethrown as
// std::invalid_argument quoting that statement, and the statements before it stay applied. The
// default scenario makes a speech microphone and a quiet 440 Hz speaker, each the default of its
// flow.
const char* const default_scenario =
    "device mic capture rate=48000 channels=2 signal=speech default;"
    "device speakers render rate=48000 channels=2 signal=sine:440:0.3 idle=none default";

namespace {

// Empty pieces are dropped, so "a;;b;" gives {"a", "b"} and a blank line adds no statement.
std::vector<std::string> split(const std::string& text, const std::string& separators) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (separators.find(c) != std::string::npos) {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

double number(const std::string& s) {
    std::size_t used = 0;
    // std::stod throws when no number starts the string; the check below also rejects trailing
    // text, so "1.5x" fails.
    double v = std::stod(s, &used);
    if (used != s.size()) throw std::invalid_argument("not a number: " + s);
    return v;
}

std::vector<Span> spans(const std::string& text) {
    std::vector<Span> out;
    for (const std::string& part : split(text, ",")) {
        auto dash = part.find('-');
        // A leading dash counts as an empty start, so a negative start such as "-1-2" is rejected;
        // "1-2-3" fails later because "2-3" is no number.
        if (dash == std::string::npos || dash == 0) throw std::invalid_argument("bad span: " + part);
        Span s{number(part.substr(0, dash)), forever};
        // "5-" keeps end at forever; "5-8" gives {5, 8}.
        if (dash + 1 < part.size()) s.end = number(part.substr(dash + 1));
        out.push_back(s);
    }
    return out;
}

Signal signal(const std::string& text) {
    auto p = split(text, ":");
    if (p.empty()) throw std::invalid_argument("empty signal");
    // Missing trailing fields take the defaults: "sine:880" gives sine(880, 0.5).
    auto arg = [&](std::size_t i, double fallback) { return p.size() > i ? number(p[i]) : fallback; };
    if (p[0] == "silence") return Signal::silence();
    if (p[0] == "sine") return Signal::sine(arg(1, 440.0), arg(2, 0.5));
    if (p[0] == "noise") return Signal::noise(static_cast<std::uint32_t>(arg(1, 1)), arg(2, 0.25));
    if (p[0] == "speech") return Signal::speech(static_cast<std::uint32_t>(arg(1, 1)), arg(2, 0.5));
    // Markers take no amplitude here, so the factory's default applies; without EVERY bursts come
    // each 1.0 s.
    if (p[0] == "markers") return Signal::periodic_markers(arg(1, 1.0), arg(2, 0.02), arg(3, 1000.0));
    if (p[0] == "wav") {
        // The path is everything after the first colon of the raw text, so a path with its own
        // colons survives: "wav:C:\a.wav" gives "C:\a.wav"; it still cannot hold blanks or ';'.
        auto colon = text.find(':');
        return Signal::wav(text.substr(colon + 1));
    }
    throw std::invalid_argument("unknown signal: " + p[0]);
}

EDataFlow flow_of(const std::string& s) {
    if (s == "capture") return eCapture;
    if (s == "render") return eRender;
    throw std::invalid_argument("flow must be capture or render: " + s);
}

void device(World& world, const std::vector<std::string>& w) {
    if (w.size() < 3) throw std::invalid_argument("device ID capture|render ...");
    DeviceConfig c;
    c.id = win32::from_utf8(w[1]);
    c.flow = flow_of(w[2]);
    bool make_default = false;
    for (std::size_t i = 3; i < w.size(); ++i) {
        const std::string& t = w[i];
        auto eq = t.find('=');
        // A word without '=' has an empty value, so "rate" alone fails in number(""); a flag
        // written as "plain=1" still counts as plain.
        std::string key = t.substr(0, eq), value = eq == std::string::npos ? "" : t.substr(eq + 1);
        if (key == "default") make_default = true;
        else if (key == "plain") c.extensible = false;
        else if (key == "no-int32") c.accepts_int32 = false;
        else if (key == "no-float") c.accepts_float32 = false;
        else if (key == "no-closest") c.offers_closest = false;
        else if (key == "rate") c.rate = static_cast<unsigned>(number(value));
        else if (key == "channels") c.channels = static_cast<unsigned>(number(value));
        else if (key == "ratio") c.clock_ratio = number(value);
        else if (key == "period") c.period_ms = number(value);
        else if (key == "signal") c.signal = signal(value);
        else if (key == "active") c.active = spans(value);
        else if (key == "stall") c.stalls = spans(value);
        else if (key == "late") c.late = spans(value);
        else if (key == "handed-clock") c.clock_counts_handed_out = true;
        else if (key == "format") {
            if (value == "float") c.mix_type = wavefmt::SampleType::float32;
            else if (value == "int32") c.mix_type = wavefmt::SampleType::pcm32;
            else if (value == "int16") c.mix_type = wavefmt::SampleType::pcm16;
            else if (value == "int24") c.mix_type = wavefmt::SampleType::pcm24;
            else throw std::invalid_argument("unknown format: " + value);
        } else if (key == "idle") {
            if (value == "silence") c.idle = Idle::silence;
            else if (value == "flagged") c.idle = Idle::silent_flag;
            else if (value == "none") c.idle = Idle::no_packets;
            else throw std::invalid_argument("unknown idle behaviour: " + value);
        } else {
            throw std::invalid_argument("unknown device setting: " + t);
        }
    }
    world.add_device(c);
    // The default is set after the device is added, so OnDeviceAdded comes before the
    // default-change notifications.
    if (make_default) world.set_default(c.flow, c.id);
}

void timed(World& world, const std::vector<std::string>& w) {
    if (w.size() < 3) throw std::invalid_argument("at SECONDS default|remove ...");
    double when = number(w[1]);
    if (w[2] == "default") {
        if (w.size() != 5) throw std::invalid_argument("at SECONDS default capture|render ID|none");
        EDataFlow flow = flow_of(w[3]);
        // "none" becomes an empty id, which leaves every role of that flow without a default.
        std::wstring id = w[4] == "none" ? L"" : win32::from_utf8(w[4]);
        world.at(when, [flow, id](World& x) { x.set_default(flow, id); });
    } else if (w[2] == "remove") {
        if (w.size() < 4 || w.size() > 6) throw std::invalid_argument("at SECONDS remove ID [NEW_DEFAULT] [default-first]");
        std::wstring id = win32::from_utf8(w[3]);
        std::wstring next;
        RemovalOrder order = RemovalOrder::removal_first;
        for (std::size_t i = 4; i < w.size(); ++i) {
            // Any word other than "default-first" is taken as the new default, and the last such
            // word wins.
            if (w[i] == "default-first") order = RemovalOrder::default_first;
            else next = win32::from_utf8(w[i]);
        }
        world.at(when, [id, next, order](World& x) { x.remove_device(id, next, order); });
    } else {
        throw std::invalid_argument("unknown timed action: " + w[2]);
    }
}

}  // namespace

void apply_scenario(World& world, const std::string& text) {
    for (const std::string& statement : split(text, ";\n")) {
        auto words = split(statement, " \t\r");
        if (words.empty()) continue;
        try {
            if (words[0] == "device") device(world, words);
            else if (words[0] == "at") timed(world, words);
            else throw std::invalid_argument("unknown statement");
        } catch (const std::exception& e) {
            // Wrapping here puts the statement text in front of the inner message.
            throw std::invalid_argument("scenario statement \"" + statement + "\": " + e.what());
        }
    }
}

}  // namespace coreaudio::sim
