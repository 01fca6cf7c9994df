// Shared helpers of the parser and crop tests: libsox set up once for the process, environment
// variables set for one test, scratch folders and the sox command.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "engine/task_manager.h"
#include "tests/support/libsox.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace parser_fixtures {

using ::ScopedEnv;

using testing_support::TempDir;

// Runs the sox command with the given arguments (already quoted as needed); true on success.
inline bool run_sox(const std::string& arguments) {
    std::string command = "sox -q " + arguments + " 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

inline std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace parser_fixtures
