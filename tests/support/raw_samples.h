// Reads a headerless file of 32-bit samples (what `sox ... -t s32 FILE` writes) into memory.
//
// Header only: include it from the test programs and benchmarks that need it.
#pragma once

#include <sox.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testing_support {

inline std::vector<sox_sample_t> read_raw(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<sox_sample_t> samples(bytes.size() / sizeof(sox_sample_t));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(sox_sample_t));
    return samples;
}

}  // namespace testing_support
