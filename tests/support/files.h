// Files as bytes for tests: reading and writing them whole, a folder's entries, UTF-16 bytes built
// from char16_t literals (independently of the program's own codec), and the message of the
// kv_error that a call throws.
//
// Header only: include it from the test programs that need it.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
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
