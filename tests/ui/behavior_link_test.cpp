// Static behavior objects are found by name in a built program only when the program links the
// file that defines them: as its own source or an OBJECT library, never from a static library
// that nothing references.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string output_of(const std::string& program) {
    std::string out;
    FILE* pipe = popen(program.c_str(), "r");
    if (pipe == nullptr) return "(not started)";
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    int status = pclose(pipe);
    if (status != 0) out += "(exit " + std::to_string(status) + ")";
    return out;
}

const std::string probes = DORVEX_BINARY_DIR "/tests/ui/link_probe/";

}  // namespace

TEST(BehaviorLinking, AnObjectLibraryKeepsEveryBehavior) {
    EXPECT_EQ(output_of(probes + "dorvex_link_probe_object"), "collapsible-list\nexpandable-list\n");
}

TEST(BehaviorLinking, AStaticLibraryNothingReferencesLosesThem) {
    EXPECT_EQ(output_of(probes + "dorvex_link_probe_library"), "");
}
