// Files that the sox and ffmpeg commands made, cut off in the middle as a full disk cuts them,
// then settled: the header describes exactly the audio that is left, as those tools read it.
#include "engine/cut_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "job_fixtures.h"

using namespace job_fixtures;

namespace {

using testing_support::declared_seconds;
using testing_support::decoded_seconds;
using testing_support::quoted;

// What the tools say while they read the whole file: empty for a file they find sound.
std::string complaints(const std::string& path, bool sox_reads) {
    std::string said = testing_support::shell_output("ffmpeg -v error -i " + quoted(path) + " -f null - 2>&1");
    if (sox_reads) said += testing_support::shell_output("sox -V2 " + quoted(path) + " -n 2>&1");
    return said;
}

void settle(const std::string& path, const std::function<void(int)>& settler) {
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    settler(fd);
    ::close(fd);
}

}  // namespace

TEST(CutOutput, AFileCutOffInTheMiddleIsSettledToTheAudioItHolds) {
    TempDir dir;
    const std::string aac =
        "ffmpeg -v error -f lavfi -i anoisesrc=color=pink:sample_rate=32000:d=5 -ac 2 -c:a aac "
        "-movflags +empty_moov+default_base_moof -frag_duration 500000 ";
    struct Case {
        const char* name;
        std::string make;  // the command that writes the file, its path at the end
        std::function<void(int)> settler;
        bool sox_reads;
    } cases[] = {
        {"cut.wav", "sox -R -n -r 8000 -c 2 -b 16 ", [](int fd) { settle_cut_wav(fd, read_wav_sizes(fd)); }, true},
        {"cbr.mp3", "sox -R -n -r 32000 -c 2 -C 96 ", settle_cut_mp3, true},
        {"vbr.mp3", "sox -R -n -r 32000 -c 2 -C -4.2 ", settle_cut_mp3, true},
        {"cut.ogg", "sox -R -n -r 32000 -c 2 ", settle_cut_ogg, true},
        {"fragments.m4a", aac, settle_cut_mp4, false},
    };
    for (const Case& k : cases) {
        const std::string path = dir / k.name;
        const bool from_sox = k.make.rfind("sox", 0) == 0;
        ASSERT_EQ(testing_support::shell(k.make + quoted(path) + (from_sox ? " synth 5 pinknoise" : "")), 0) << k.make;
        const double whole = decoded_seconds(path, k.sox_reads);
        // Cut mid-frame, at several places.
        const auto size = fs::file_size(path);
        for (double at : {0.35, 0.6, 0.85}) {
            SCOPED_TRACE(std::string(k.name) + " cut at " + std::to_string(at));
            const std::string cut = dir / ("cut-" + std::string(k.name));
            fs::copy_file(path, cut, fs::copy_options::overwrite_existing);
            const auto cut_at = static_cast<std::uintmax_t>(static_cast<double>(size) * at) + 3;
            fs::resize_file(cut, cut_at);
            settle(cut, k.settler);
            const double left = decoded_seconds(cut, k.sox_reads);
            EXPECT_GT(left, 0.5);
            EXPECT_LT(left, whole - 0.2);
            EXPECT_LE(fs::file_size(cut), cut_at);
            // Within one frame (36 ms at 32000 Hz), as for files the tools wrote whole.
            EXPECT_NEAR(declared_seconds(cut), left, 0.04);
            EXPECT_EQ(complaints(cut, k.sox_reads), "");
        }
    }
}

// A file that nothing cut is left as it was.
TEST(CutOutput, AWholeFileIsLeftAsItIs) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* options;
        std::function<void(int)> settler;
    } cases[] = {
        {"whole.wav", "", [](int fd) { settle_cut_wav(fd, read_wav_sizes(fd)); }},
        {"whole.mp3", "-C -4.2", settle_cut_mp3},
        {"whole.ogg", "-C 3", settle_cut_ogg},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string path = dir / k.name;
        ASSERT_EQ(testing_support::shell(std::string("sox -R -n -r 32000 -c 2 ") + k.options + " " + quoted(path) +
                                         " synth 2 sine 440"),
                  0);
        const std::vector<char> before = file_bytes(path);
        settle(path, k.settler);
        EXPECT_EQ(file_bytes(path), before);
    }
}
