// A PATH of one private folder for the life of a test, holding the programs the test says are
// installed (empty executable scripts), so that what a program looks up in PATH does not depend on
// the machine.
//
// Header only: include it from the test programs that need it.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

class FakePath {
public:
    FakePath() : folder_("dorvex-path"), path_("PATH", folder_.path.string()) {}

    // `name` is installed from now on.
    void install(const std::string& name) {
        const std::filesystem::path program = folder_.path / name;
        std::ofstream(program) << "#!/bin/sh\nexit 0\n";
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    }

private:
    TempDir folder_;
    ScopedEnv path_;
};

}  // namespace testing_support
