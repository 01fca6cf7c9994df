// Audio files that lie about themselves or hide their audio, made from a short tone by the sox and
// ffmpeg commands and byte edits: written to a pipe (no length, or a length of all bits set), a
// frame count or a Matroska duration rewritten, a chained Ogg file whose later part declares an
// absurd rate (its page checksums made anew), and an MP3 whose three seconds of audio lie ahead of
// half a gibibyte of zeros (sparse on disk: a file cut to that size, as `truncate` leaves it).
// Each comes with a reference: a file whose audio, as ffmpeg decodes it, is what the hostile file
// truly holds.
//
// Header only: include it from the test programs and benchmarks that need it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/shell.h"

namespace testing_support {

// The checksum of an Ogg page: CRC-32 with the polynomial 0x04C11DB7, unreflected, starting at 0.
inline std::uint32_t ogg_crc(const std::string& bytes, std::size_t from, std::size_t size) {
    std::uint32_t crc = 0;
    for (std::size_t i = from; i < from + size; ++i) {
        crc ^= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 24;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// Sets the rate that the Vorbis identification header of part `part` (0 the first) of a chained
// Ogg file declares, and makes the checksum of its page anew. False when there is no such part.
inline bool declare_vorbis_rate(const std::string& path, int part, std::uint32_t rate) {
    std::string bytes = read_bytes(path);
    const std::string id_header("\x01vorbis", 7);
    std::size_t at = std::string::npos;
    for (int i = 0; i <= part; ++i) {
        at = bytes.find(id_header, at == std::string::npos ? 0 : at + 1);
        if (at == std::string::npos) return false;
    }
    // After the packet type and "vorbis": the version (4 bytes), the channels (1), the rate (4, LE).
    for (int i = 0; i < 4; ++i) bytes[at + 12 + i] = static_cast<char>(rate >> (8 * i));
    const std::size_t page = bytes.rfind("OggS", at);
    if (page == std::string::npos) return false;
    const auto segments = static_cast<unsigned char>(bytes[page + 26]);
    std::size_t size = 27 + segments;
    for (unsigned s = 0; s < segments; ++s) size += static_cast<unsigned char>(bytes[page + 27 + s]);
    for (int i = 0; i < 4; ++i) bytes[page + 22 + i] = 0;
    const std::uint32_t crc = ogg_crc(bytes, page, size);
    for (int i = 0; i < 4; ++i) bytes[page + 22 + i] = static_cast<char>(crc >> (8 * i));
    write_bytes(path, bytes);
    return true;
}

struct HostileFile {
    std::string path;       // empty when it could not be made
    std::string reference;  // what it truly holds, as a file ffmpeg decodes
    bool large = false;     // too large to be read through when it opens: its length is found in play
};

struct HostileRecipe {
    const char* name;
    HostileFile (*make)(const std::filesystem::path& folder, const std::string& name);
};

namespace hostile {

inline std::string at(const std::filesystem::path& folder, const std::string& name) { return (folder / name).string(); }
// The path quoted for a command line.
inline std::string q(const std::string& path) { return testing_support::quoted(path); }

// Three seconds of a stereo tone at 44.1 kHz: what most fixtures are made of.
inline std::string tone(const std::filesystem::path& folder) {
    const std::string wav = at(folder, "hostile-tone.wav");
    if (!std::filesystem::exists(wav))
        shell("sox -R -n -r 44100 -c 2 -b 16 " + q(wav) + " synth 3 sine 440 vol 0.5");
    return wav;
}

// ffmpeg's output of the tone in `args`, through a pipe into `name` when `piped`.
inline HostileFile by_ffmpeg(const std::filesystem::path& folder, const std::string& name, const std::string& args,
                             bool piped) {
    HostileFile f{at(folder, name), tone(folder)};
    const std::string in = "ffmpeg -v error -y -i " + q(f.reference) + " " + args;
    if (shell(piped ? in + " - | cat > " + q(f.path) : in + " " + q(f.path)) != 0)
        f.path.clear();
    f.reference = f.path;
    return f;
}

// A chained Ogg file: a stereo part of 1.5 s, then a part with `channels` at `rate` (another
// serial), whose identification header then says `declared_rate` (0: left as it is).
inline HostileFile chained_ogg(const std::filesystem::path& folder, const std::string& name, int channels, int rate,
                               std::uint32_t declared_rate) {
    HostileFile f{at(folder, name), at(folder, name + "-1.ogg")};
    const std::string second = at(folder, name + "-2.ogg");
    const bool made =
        shell("sox -R -n -r 44100 -c 2 " + q(f.reference) + " synth 1.5 sine 440 vol 0.5") == 0 &&
        shell("sox -R -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
              " -t wav - synth 1.5 sine 660 vol 0.5 | ffmpeg -v error -y -i - -c:a libvorbis " + q(second)) == 0 &&
        shell("cat " + q(f.reference) + " " + q(second) + " > " + q(f.path)) == 0 &&
        (declared_rate == 0 || declare_vorbis_rate(f.path, 1, declared_rate));
    if (!made) f.path.clear();
    // Every part plays when none lies; a part that lies about its rate is dropped.
    if (declared_rate == 0) f.reference = f.path;
    return f;
}

}  // namespace hostile

// Every hostile file, by name.
inline const std::vector<HostileRecipe>& hostile_recipes() {
    using namespace hostile;
    static const std::vector<HostileRecipe> recipes = {
        {"pipe.wav", [](const auto& d, const auto& n) { return by_ffmpeg(d, n, "-f wav", true); }},
        {"pipe.flac", [](const auto& d, const auto& n) { return by_ffmpeg(d, n, "-f flac", true); }},
        {"pipe.mkv", [](const auto& d, const auto& n) { return by_ffmpeg(d, n, "-c:a flac -f matroska", true); }},
        {"pcm.avi", [](const auto& d, const auto& n) { return by_ffmpeg(d, n, "-c:a pcm_s16le", false); }},
        {"adts.m4a", [](const auto& d, const auto& n) { return by_ffmpeg(d, n, "-c:a aac -f adts", false); }},
        {"plain.flac", [](const auto& d, const auto& n) { return by_ffmpeg(d, n, "", false); }},
        {"xing.mp3",
         [](const auto& d, const auto& n) {
             HostileFile f = by_ffmpeg(d, n, "-c:a libmp3lame -b:a 128k", false);
             if (!f.path.empty() && !declare_xing_frames(f.path, 0x7fffffffu)) f.path.clear();
             return f;
         }},
        {"duration.mkv",
         [](const auto& d, const auto& n) {
             HostileFile f = by_ffmpeg(d, n, "-c:a libvorbis", false);
             if (!f.path.empty() && !declare_matroska_duration(f.path, 600)) f.path.clear();
             return f;
         }},
        {"chained.ogg", [](const auto& d, const auto& n) { return chained_ogg(d, n, 1, 44100, 0); }},
        {"rate1.ogg", [](const auto& d, const auto& n) { return chained_ogg(d, n, 1, 44100, 1); }},
        {"rate1_6ch.ogg", [](const auto& d, const auto& n) { return chained_ogg(d, n, 6, 48000, 1); }},
        {"zero_tail.mp3",
         [](const auto& d, const auto& n) {
             HostileFile f{at(d, n), at(d, n + "-head.mp3"), true};
             const bool made = shell("ffmpeg -v error -y -i " + q(tone(d)) +
                                     " -c:a libmp3lame -b:a 128k -write_xing 0 " + q(f.reference)) == 0 &&
                               shell("cp " + q(f.reference) + " " + q(f.path) + " && truncate -s 512M " + q(f.path)) == 0;
             if (!made) f.path.clear();
             return f;
         }},
    };
    return recipes;
}

// The hostile file of that name made in `folder`; an empty path when there is none.
inline HostileFile make_hostile(const std::filesystem::path& folder, const std::string& name) {
    for (const HostileRecipe& recipe : hostile_recipes())
        if (name == recipe.name) return recipe.make(folder, name);
    return {};
}

}  // namespace testing_support
