// Files as bytes for tests: reading and writing them whole, a folder's entries, a Matroska file's
// declared duration and an MP3's declared frame count rewritten, UTF-16 bytes built from char16_t
// literals (independently of the program's own codec), and the message of the kv_error that a call
// throws.
//
// Header only: include it from the test programs that need it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/kv_error.h"

namespace testing_support {

inline std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The names in a folder, sorted; temporary files left behind show here.
inline std::vector<std::string> folder_entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Rewrites the duration that a Matroska file's header declares (its Segment Info "Duration", an
// 8-byte big-endian float of milliseconds, as ffmpeg writes it); the audio stays as it is. False
// when the file declares none.
inline bool declare_matroska_duration(const std::string& path, double seconds) {
    std::string bytes = read_bytes(path);
    const std::size_t at = bytes.find(std::string("\x44\x89\x88", 3));
    if (at == std::string::npos) return false;
    std::uint64_t bits = 0;
    const double milliseconds = seconds * 1000;
    std::memcpy(&bits, &milliseconds, sizeof bits);
    for (int i = 0; i < 8; ++i) bytes[at + 3 + i] = static_cast<char>(bits >> (56 - 8 * i));
    write_bytes(path, bytes);
    return true;
}

// Rewrites the frame count that an MP3's Xing header declares (the first frame: "Xing", or "Info"
// in a constant-rate file, 4 bytes of flags, then the count, big-endian, when flag 1 is set); the
// audio stays as it is. The count it declared before, or nothing when the file declares none.
inline std::optional<std::uint32_t> declare_xing_frames(const std::string& path, std::uint32_t frames) {
    std::string bytes = read_bytes(path);
    std::size_t at = bytes.find("Xing");
    if (at == std::string::npos) at = bytes.find("Info");
    if (at == std::string::npos || at + 12 > bytes.size() || !(bytes[at + 7] & 1)) return std::nullopt;
    std::uint32_t declared = 0;
    for (int i = 0; i < 4; ++i) {
        declared = declared << 8 | static_cast<unsigned char>(bytes[at + 8 + i]);
        bytes[at + 8 + i] = static_cast<char>(frames >> (24 - 8 * i));
    }
    write_bytes(path, bytes);
    return declared;
}

inline const std::string utf16le_mark = "\xFF\xFE";

// The code units as little-endian (or big-endian) bytes, without a byte-order mark.
inline std::string utf16_bytes(std::u16string_view text, bool little_endian = true) {
    std::string bytes;
    for (char16_t unit : text) {
        char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
        bytes += little_endian ? low : high;
        bytes += little_endian ? high : low;
    }
    return bytes;
}

// The message of the kv_error that f throws; a marker text when it throws none.
template <typename F>
std::wstring kv_message_of(F&& f) {
    try {
        f();
    } catch (const kv_error& e) {
        return e.message();
    }
    return L"(no kv_error)";
}

}  // namespace testing_support
