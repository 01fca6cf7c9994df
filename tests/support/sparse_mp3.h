// A large MP3 without a frame count that takes little disk: ten seconds of a 440 Hz tone at its
// head, twenty seconds of 880 Hz at its tail (both 128 kbit/s stereo from sox, which writes no
// frame-count header), and a hole of zeros between, so that only the ends are on disk. Players
// estimate such a file's length from the bit rate and its size.
//
// Header only: include it from the test programs and benchmarks that need it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/files.h"
#include "tests/support/shell.h"

namespace testing_support {

struct SparseMp3 {
    std::string path;
    std::uint64_t size = 0;       // bytes, most of them the hole
    std::uint64_t tail_size = 0;  // bytes of the tail's frames, which end the file
    static constexpr double bits_per_second = 128000;

    // The time at which the estimate puts a byte of the file.
    double estimated_seconds(std::uint64_t byte) const { return double(byte) * 8 / bits_per_second; }
};

// Made in `folder` (head.mp3, tail.mp3 and NAME); an empty path when sox fails.
inline SparseMp3 make_sparse_mp3(const std::filesystem::path& folder, const std::string& name, std::uint64_t size) {
    SparseMp3 mp3;
    const std::string head = (folder / "head.mp3").string(), tail = (folder / "tail.mp3").string();
    if (shell("sox -R -n -r 44100 -c 2 -C 128 " + head + " synth 10 sine 440 vol 0.5") != 0 ||
        shell("sox -R -n -r 44100 -c 2 -C 128 " + tail + " synth 20 sine 880 vol 0.5") != 0)
        return mp3;
    mp3.path = (folder / name).string();
    mp3.size = size;
    mp3.tail_size = std::filesystem::file_size(tail);
    std::filesystem::copy_file(head, mp3.path, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(mp3.path, size);
    std::fstream out(mp3.path, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(size - mp3.tail_size));
    const std::string tail_bytes = read_bytes(tail);
    out.write(tail_bytes.data(), static_cast<std::streamsize>(tail_bytes.size()));
    return mp3;
}

}  // namespace testing_support
