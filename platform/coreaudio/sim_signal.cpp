/*
 * Builds the sources that simulated devices play and capture. Signal's factory functions only
 * record a kind and its parameters, and make_generator later turns a Signal into a Generator for a
 * given sample rate. Silence, sine, noise, markers and WAV loops compute each frame straight from
 * its index, so frames can be rendered in any order. Speech runs filters whose state must advance
 * sample by sample, so it replays from the start when asked to go back. Every generator writes the
 * same interleaved layout of count frames with channels samples each.
 */
#include "platform/coreaudio/sim_signal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace coreaudio::sim {

Signal Signal::silence() { return Signal{}; }

Signal Signal::sine(double frequency, double amplitude) {
    Signal s;
    s.kind = Kind::sine;
    s.frequency = frequency;
    s.amplitude = amplitude;
    return s;
}

Signal Signal::noise(std::uint32_t seed, double amplitude) {
    Signal s;
    s.kind = Kind::noise;
    s.seed = seed;
    s.amplitude = amplitude;
    return s;
}

Signal Signal::speech(std::uint32_t seed, double amplitude) {
    Signal s;
    s.kind = Kind::speech;
    s.seed = seed;
    s.amplitude = amplitude;
    return s;
}

// Times are sorted here because burst_start searches them with upper_bound, which needs ascending
// order; duplicates are kept and do no harm.
Signal Signal::markers(std::vector<double> times, double length, double frequency, double amplitude) {
    Signal s;
    s.kind = Kind::markers;
    std::sort(times.begin(), times.end());
    s.times = std::move(times);
    s.length = length;
    s.frequency = frequency;
    s.amplitude = amplitude;
    return s;
}

Signal Signal::periodic_markers(double every, double length, double frequency, double amplitude) {
    // Starts from an empty time list, so bursts come only from the period: with every = 2 s they
    // begin at 2, 4, 6 s, and none at 0.
    Signal s = markers({}, length, frequency, amplitude);
    s.every = every;
    return s;
}

// Only the path is stored; the file is read when make_generator builds a WavLoop, which is where a
// missing or malformed file throws.
Signal Signal::wav(std::string path) {
    Signal s;
    s.kind = Kind::wav;
    s.path = std::move(path);
    return s;
}

namespace detail {
namespace {

constexpr double two_pi = 6.283185307179586;

// The output depends only on x, which lets every generator built on it render any frame without
// earlier state.
std::uint64_t mix64(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Uniform in [-1, 1), a pure function of its arguments.
double hash_uniform(std::uint64_t seed, std::uint64_t a, std::uint64_t b = 0) {
    // Combines seed, a and b into one mixed value; b is shifted first, so swapping a and b changes
    // the input.
    std::uint64_t h = mix64(seed * 0x100000001B3ull ^ mix64(a) ^ (mix64(b) << 1));
    return static_cast<double>(h >> 11) / 4503599627370496.0 - 1.0;
}

class Silence : public Generator {
public:
    void render(std::uint64_t, std::uint32_t count, unsigned channels, float* out) override {
        // Writes count * channels zeros; the frame index plays no part.
        std::fill(out, out + std::size_t(count) * channels, 0.0f);
    }
};

class Sine : public Generator {
public:
    Sine(double f, double a, unsigned rate) : f_(f), a_(a), rate_(rate) {}
    void render(std::uint64_t frame, std::uint32_t count, unsigned channels, float* out) override {
        // Only the fractional cycle count reaches sin, so its argument stays within one turn. For
        // 1000 Hz at 48000 Hz, frame 48 is exactly one cycle, fmod gives 0 and the sample is 0.
        // Every channel gets the same value.
        for (std::uint32_t i = 0; i < count; ++i) {
            // Extended precision keeps the phase exact to far beyond any scenario's length.
            long double cycles = std::fmod(static_cast<long double>(frame + i) * f_ / rate_, 1.0L);
            float v = static_cast<float>(a_ * std::sin(two_pi * static_cast<double>(cycles)));
            for (unsigned c = 0; c < channels; ++c) out[std::size_t(i) * channels + c] = v;
        }
    }

private:
    double f_, a_;
    unsigned rate_;
};

class Noise : public Generator {
public:
    Noise(std::uint32_t seed, double a) : seed_(seed), a_(a) {}
    void render(std::uint64_t frame, std::uint32_t count, unsigned channels, float* out) override {
        // Each sample is hashed from seed, frame and channel, so channels carry different noise
        // and re-rendering a frame gives identical values.
        for (std::uint32_t i = 0; i < count; ++i)
            for (unsigned c = 0; c < channels; ++c)
                out[std::size_t(i) * channels + c] = static_cast<float>(a_ * hash_uniform(seed_, frame + i, c));
    }

private:
    std::uint32_t seed_;
    double a_;
};

class Markers : public Generator {
public:
    Markers(const Signal& s, unsigned rate) : s_(s), rate_(rate) {}
    void render(std::uint64_t frame, std::uint32_t count, unsigned channels, float* out) override {
        for (std::uint32_t i = 0; i < count; ++i) {
            double t = static_cast<double>(frame + i) / rate_;
            double start = burst_start(t);
            float v = 0.0f;
            // Only the latest burst counts: once it started more than length ago the output is
            // zero, and a newer burst cuts an older one short.
            if (start >= 0.0 && t - start < s_.length)
                v = static_cast<float>(s_.amplitude * std::sin(two_pi * s_.frequency * (t - start)));
            for (unsigned c = 0; c < channels; ++c) out[std::size_t(i) * channels + c] = v;
        }
    }

private:
    // The start of the latest burst at or before t, or -1.
    double burst_start(double t) const {
        double best = -1.0;
        if (s_.every > 0.0) {
            // Periodic bursts start at every, 2 * every, and so on; m >= 1 excludes a burst at
            // time 0. With every = 2 and t = 5.3, m = 2 and best = 4; with t = 1.5, m = 0 and
            // there is no periodic burst yet.
            double m = std::floor(t / s_.every);
            if (m >= 1.0) best = m * s_.every;
        }
        // upper_bound finds the first listed time after t, so the one before it is the latest at
        // or before t; the later of it and the periodic start wins.
        auto it = std::upper_bound(s_.times.begin(), s_.times.end(), t);
        if (it != s_.times.begin()) best = std::max(best, *(it - 1));
        return best;
    }
    Signal s_;
    unsigned rate_;
};

// Vowel formants (F1, F2, F3) in Hz.
constexpr double vowels[5][3] = {{730, 1090, 2440}, {270, 2290, 3010}, {300, 870, 2240}, {530, 1840, 2480},
                                 {570, 840, 2410}};

class Speech : public Generator {
public:
    // restart sets syllable_index_ to a value no syllable reaches, so the first sample tunes the
    // filters for syllable 0.
    Speech(std::uint32_t seed, double a, unsigned rate) : seed_(seed), a_(a), rate_(rate) { restart(); }
    void render(std::uint64_t frame, std::uint32_t count, unsigned channels, float* out) override {
        // Going back replays from frame 0 because the filters and phase depend on every earlier
        // sample; a jump forward runs next() over each skipped frame, so the cost grows with the
        // distance.
        if (frame < pos_) restart();
        while (pos_ < frame) next();
        for (std::uint32_t i = 0; i < count; ++i) {
            float v = static_cast<float>(next());
            for (unsigned c = 0; c < channels; ++c) out[std::size_t(i) * channels + c] = v;
        }
    }

private:
    static constexpr double syllable = 0.26;  // seconds

    // Returns all state to frame 0; with the same seed and rate the replay yields the same samples
    // as the first pass.
    void restart() {
        pos_ = 0;
        phase_ = 0.0;
        for (auto& f : filters_) f = Filter{};
        syllable_index_ = ~std::uint64_t(0);
    }

    struct Filter {
        double b0 = 0, a1 = 0, a2 = 0, y1 = 0, y2 = 0;
    };

    // Draws syllable k's vowel, base pitch and formant jitter from the hash with fixed salts, so a
    // syllable always sounds the same. (hash + 1) * 2.5 lies in [0, 5), giving vowel 0 to 4;
    // f0_base_ lies between 115 and 165 Hz.
    void tune(std::uint64_t k) {
        syllable_index_ = k;
        int v = static_cast<int>((hash_uniform(seed_, k, 7) + 1.0) * 2.5) % 5;
        f0_base_ = 115.0 + 25.0 * (hash_uniform(seed_, k, 3) + 1.0);
        for (int j = 0; j < 3; ++j) {
            double f = vowels[v][j] * (1.0 + 0.05 * hash_uniform(seed_, k, 11 + j));
            // One two-pole resonator per formant. The bandwidth of 70, 110, 150 Hz sets the pole
            // radius r. The frequency is capped at 0.45 * rate to stay below half the sample rate,
            // so at 6000 Hz the third formant is held at 2700 Hz.
            double bw = 70.0 + 40.0 * j;
            double r = std::exp(-M_PI * bw / rate_);
            double theta = two_pi * std::min(f, 0.45 * rate_) / rate_;
            filters_[j].a1 = 2.0 * r * std::cos(theta);
            filters_[j].a2 = -r * r;
            // About unity gain at the centre frequency.
            filters_[j].b0 = (1.0 - r) * std::sqrt(1.0 - 2.0 * r * std::cos(2.0 * theta) + r * r);
        }
    }

    double next() {
        // Time is taken before pos_ advances, so sample n sits at n / rate while the breath hash
        // below sees n + 1.
        double t = static_cast<double>(pos_) / rate_;
        ++pos_;
        auto k = static_cast<std::uint64_t>(t / syllable);
        if (k != syllable_index_) tune(k);
        // u is the position within the syllable, from 0 to below 1. At t = 0.13 s, k = 0 and u =
        // 0.5, so env = sin(pi * 0.625), about 0.92.
        double u = t / syllable - static_cast<double>(k);
        // Every seventh syllable is a pause, the others are voiced for 80 % of their length.
        double env = 0.0;
        if (k % 7 != 6 && u < 0.8) env = std::sin(M_PI * u / 0.8);
        // Pitch wobbles by 8 % at 0.7 Hz and glides down 20 Hz across each syllable.
        double f0 = f0_base_ * (1.0 + 0.08 * std::sin(two_pi * 0.7 * t)) - 20.0 * u;
        phase_ += f0 / rate_;
        // Wrapping once per pitch period makes the excitation below rise from -1 to 1 each period.
        if (phase_ >= 1.0) phase_ -= 1.0;
        double excitation = 2.0 * phase_ - 1.0;  // sawtooth: every harmonic, falling 6 dB per octave
        double y = 0.0;
        static constexpr double weights[3] = {1.0, 0.7, 0.4};
        for (int j = 0; j < 3; ++j) {
            Filter& f = filters_[j];
            // The resonators also run while env is 0, so their state keeps evolving through
            // pauses.
            double out = f.b0 * excitation + f.a1 * f.y1 + f.a2 * f.y2;
            f.y2 = f.y1;
            f.y1 = out;
            y += weights[j] * out;
        }
        double breath = 0.01 * hash_uniform(seed_, pos_, 99);
        // tanh soft-limits the voiced sum to a_, while the breath noise is scaled by env but not
        // by a_; both vanish in pauses, where env is 0.
        return a_ * std::tanh(4.0 * env * y) + env * breath;
    }

    std::uint32_t seed_;
    double a_;
    unsigned rate_;
    std::uint64_t pos_ = 0;
    double phase_ = 0.0;
    double f0_base_ = 130.0;
    Filter filters_[3];
    std::uint64_t syllable_index_ = 0;
};

// Builds the value byte by byte, low byte first, so the result does not depend on host byte order.
std::uint32_t le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

class WavLoop : public Generator {
public:
    explicit WavLoop(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::runtime_error("cannot open " + path);
        std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) || std::memcmp(bytes.data() + 8, "WAVE", 4))
            throw std::runtime_error("not a WAV file: " + path);
        unsigned tag = 0, bits = 0;
        std::size_t pos = 12;
        const unsigned char* data = nullptr;
        std::size_t data_size = 0;
        // Walks the RIFF chunks from offset 12. avail trims a chunk's stated size to what the file
        // holds, so a truncated data chunk still yields the samples present. A later fmt or data
        // chunk replaces an earlier one.
        while (pos + 8 <= bytes.size()) {
            std::uint32_t size = le32(&bytes[pos + 4]);
            const unsigned char* body = &bytes[pos + 8];
            std::size_t avail = std::min<std::size_t>(size, bytes.size() - pos - 8);
            if (!std::memcmp(&bytes[pos], "fmt ", 4) && avail >= 16) {
                tag = le16(body);
                channels_ = le16(body + 2);
                bits = le16(body + 14);
                // In the extensible form the actual format tag is the first field of the
                // sub-format, at body offset 24.
                if (tag == WAVE_FORMAT_EXTENSIBLE && avail >= 26) tag = le16(body + 24);
            } else if (!std::memcmp(&bytes[pos], "data", 4)) {
                data = body;
                data_size = avail;
            }
            // Chunks are padded to even length, so an odd size skips one more byte.
            pos += 8 + size + (size & 1);
        }
        if (!data || channels_ == 0) throw std::runtime_error("no audio in " + path);
        unsigned width = bits / 8;
        if (!((tag == WAVE_FORMAT_PCM && (bits == 16 || bits == 24 || bits == 32)) ||
              (tag == WAVE_FORMAT_IEEE_FLOAT && bits == 32)))
            throw std::runtime_error("unsupported WAV sample format: " + path);
        std::size_t n = data_size / width;
        // Trims to whole frames: 10 bytes of 16-bit stereo give 5 samples, trimmed to 4.
        n -= n % channels_;
        samples_.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char* p = data + i * width;
            if (tag == WAVE_FORMAT_IEEE_FLOAT) {
                std::uint32_t u = le32(p);
                float f;
                std::memcpy(&f, &u, 4);
                samples_[i] = f;
            } else if (bits == 16) {
                samples_[i] = static_cast<std::int16_t>(le16(p)) / 32768.0f;
            } else if (bits == 24) {
                // The three bytes fill the top of a 32-bit word so the sign extends, then scale
                // like 32-bit PCM; bytes 00 00 80 give -1.0.
                std::int32_t v = static_cast<std::int32_t>((std::uint32_t(p[0]) << 8) | (std::uint32_t(p[1]) << 16) |
                                                           (std::uint32_t(p[2]) << 24));
                samples_[i] = static_cast<float>(v / 2147483648.0);
            } else {
                samples_[i] = static_cast<float>(static_cast<std::int32_t>(le32(p)) / 2147483648.0);
            }
        }
        // Reached when the data chunk is shorter than one frame.
        if (samples_.empty()) throw std::runtime_error("no audio in " + path);
    }
    // Loops the file endlessly, since frame numbers wrap modulo its frame count. Output channel c
    // reads file channel c % channels_, so a mono file feeds every output channel and a stereo
    // file feeds a mono output only its first channel.
    void render(std::uint64_t frame, std::uint32_t count, unsigned channels, float* out) override {
        std::size_t frames = samples_.size() / channels_;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::size_t f = static_cast<std::size_t>((frame + i) % frames);
            for (unsigned c = 0; c < channels; ++c)
                out[std::size_t(i) * channels + c] = samples_[f * channels_ + c % channels_];
        }
    }

private:
    unsigned channels_ = 0;
    std::vector<float> samples_;
};

}  // namespace

std::unique_ptr<Generator> make_generator(const Signal& s, unsigned rate) {
    switch (s.kind) {
        case Signal::Kind::silence: return std::make_unique<Silence>();
        case Signal::Kind::sine: return std::make_unique<Sine>(s.frequency, s.amplitude, rate);
        case Signal::Kind::noise: return std::make_unique<Noise>(s.seed, s.amplitude);
        case Signal::Kind::speech: return std::make_unique<Speech>(s.seed, s.amplitude, rate);
        case Signal::Kind::markers: return std::make_unique<Markers>(s, rate);
        case Signal::Kind::wav: return std::make_unique<WavLoop>(s.path);
    }
    // Reached only for a kind outside the listed cases, which then renders silence.
    return std::make_unique<Silence>();
}

}  // namespace detail
}  // namespace coreaudio::sim
