// Record jobs on simulated devices that end by themselves because their file cannot go on: a
// disk that fills up, and a file deleted (with its folder or alone) or replaced while it is being
// recorded.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>

#include "app/app_controller.h"
#include "capture/win7_recorder.h"
#include "common/conversions.h"
#include "engine/output_file.h"
#include "engine/task_manager.h"
#include "tests/support/files.h"
#include "tests/support/full_disk.h"
#include "tests/support/headless_front_end.h"
#include "tests/support/recorder_fixtures.h"
#include "tests/support/scoped_env.h"

using namespace recorder_fixtures;

namespace {

struct EndedRecording : SimulatedDevices {
    void SetUp() override {
        register_live_recorder();
        ASSERT_EQ(engine().job_state_word(), 0) << "a job of another test still runs";
        add_defaults(*world, device(L"mic", eCapture, sim::Signal::sine(700, 0.3)),
                     device(L"spk", eRender, sim::Signal::sine(3000, 0.3), 44100));
    }
    void TearDown() override { engine().execute(L"reset"); }

    static bool job_ends() {
        return testing_support::wait_until([] { return engine().job_state_word() == 0; }, guard_time,
                                           std::chrono::milliseconds(5));
    }
};

struct Format {
    const char* name;
    const char* options;  // as the controller gives them from the default settings
    int disk_kib;         // a disk that the recording fills within a few seconds
};

const Format formats[] = {
    {"out.wav", "-r 22050 -c 2", 64},
    {"out.mp3", "-r 32000 -c 2 -C 96.2", 24},
    {"vbr.mp3", "-r 32000 -c 2 -C -4.2", 24},  // with a VBR header frame that counts the frames
    {"out.ogg", "-r 32000 -c 2 -C 3", 24},
    {"out.m4a", "", 48},
};

// A file system that fills in no link count (some FUSE mounts): every open file reads 0 links.
struct NoLinkCounts {
    NoLinkCounts() { set_open_file_status(&counts_no_links); }
    ~NoLinkCounts() { set_open_file_status(nullptr); }
    NoLinkCounts(const NoLinkCounts&) = delete;
    NoLinkCounts& operator=(const NoLinkCounts&) = delete;

    static int counts_no_links(int fd, struct stat* status) {
        const int result = ::fstat(fd, status);
        status->st_nlink = 0;
        return result;
    }
};

std::uint64_t file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

}  // namespace

// The job ends at the first write that fails, with the system's reason, and the file's header
// describes exactly the audio that reached it. Before, WAV, MP3 and OGG recordings went on into
// nothing, and the WAV header claimed every second recorded.
TEST_F(EndedRecording, AFullDiskEndsTheRecordingWithAHeaderThatCountsWhatItHolds) {
    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
        Dir disk_folder;
        std::unique_ptr<testing_support::FullDisk> disk = testing_support::tiny_disk(disk_folder.path.string(), f.disk_kib);
        if (!disk) GTEST_SKIP() << "no tiny tmpfs here (not root?)";
        const std::string path = disk_folder / f.name;
        ASSERT_EQ(engine().execute(to_wide(std::string("record ") + f.options + " " + path)), 0);
        ASSERT_TRUE(job_ends()) << "the recording went on into a full disk";
        EXPECT_EQ(to_ansi(engine().status_text()), "'" + path + "' write error: " + std::strerror(ENOSPC));

        const double declared = declared_seconds(path), decoded = decoded_seconds(path);
        // Audio reached the disk before it was full, and the header says how much.
        EXPECT_GT(decoded, 0.3);
        EXPECT_NEAR(declared, decoded, 0.04);  // one frame
        if (std::string(f.name).ends_with(".wav")) {
            // The header's frames are the bytes after it: nothing more, nothing less.
            const std::string head = testing_support::read_bytes(path).substr(0, 512);
            const std::size_t data = head.find("data");
            ASSERT_NE(data, std::string::npos);
            const std::uint64_t frames = std::stoull(shell_output("soxi -s " + quoted(path)));
            const std::uint64_t frame_bytes =
                std::stoull(shell_output("soxi -b " + quoted(path))) / 8 * std::stoull(shell_output("soxi -c " + quoted(path)));
            EXPECT_EQ(data + 8 + frames * frame_bytes, file_size(path));
            EXPECT_NEAR(file_seconds(path), decoded, 0.001);
        }
    }
}

// The file's folder removed while it is being recorded: the next flush finds that the file has no
// name left, and the job ends saying so instead of recording into a file that nobody can reach.
TEST_F(EndedRecording, AFileDeletedWhileRecordingEndsTheRecording) {
    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
        const std::string folder = dir / "gone";
        fs::create_directories(folder);
        const std::string path = folder + "/" + f.name;
        ASSERT_EQ(engine().execute(to_wide(std::string("record ") + f.options + " " + path)), 0);
        ASSERT_TRUE(wait_for([&] { return engine().task_session->progress() > 0.3; }));
        fs::remove_all(folder);
        ASSERT_TRUE(job_ends()) << "the recording went on into a deleted file";
        EXPECT_EQ(to_ansi(engine().status_text()), "'" + path + "' was deleted while it was being recorded.");
        EXPECT_FALSE(fs::exists(folder));
    }
}

// The file alone deleted, or replaced by another file, ends the recording as its folder's removal
// does, on a file system that counts links and on one that counts none; there, a file whose name
// still leads to it is recorded on, although its link count reads 0.
TEST_F(EndedRecording, AFileEndsWhenItsNameNoLongerLeadsToItWhateverItsLinkCountReads) {
    enum class Change { none, deleted, replaced };
    struct Case {
        const char* name;
        bool links_counted;
        Change change;
    };
    const Case cases[] = {
        {"deleted", true, Change::deleted},
        {"replaced", true, Change::replaced},
        {"no link count, the name leads to it", false, Change::none},
        {"no link count, deleted", false, Change::deleted},
        {"no link count, replaced", false, Change::replaced},
    };
    int n = 0;
    for (const Format& f : {formats[0], formats[4]}) {  // written through stdio, and through libav
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(f.name) + ", " + c.name);
            std::optional<NoLinkCounts> no_link_counts;
            if (!c.links_counted) no_link_counts.emplace();
            const std::string folder = dir / ("case" + std::to_string(n++));
            fs::create_directories(folder);
            const std::string path = folder + "/" + f.name;
            ASSERT_EQ(engine().execute(to_wide(std::string("record ") + f.options + " " + path)), 0);
            ASSERT_TRUE(wait_for([&] { return engine().task_session->progress() > 0.3; }));
            if (c.change == Change::deleted) fs::remove(path);
            if (c.change == Change::replaced) {
                std::ofstream(path + ".other") << "another file";
                fs::rename(path + ".other", path);
            }
            if (c.change == Change::none) {
                // Two more of the once-a-second checks.
                ASSERT_TRUE(wait_for([&] {
                    return engine().job_state_word() == 0 || engine().task_session->progress() > 2.2;
                }));
                EXPECT_NE(engine().job_state_word(), 0) << to_ansi(engine().status_text());
                engine().execute(L"reset");
                ASSERT_TRUE(job_ends());
                EXPECT_EQ(engine().status_text(), L"success");
                EXPECT_GT(decoded_seconds(path), 2.0);
            } else {
                ASSERT_TRUE(job_ends()) << "the recording went on into a file that lost its name";
                EXPECT_EQ(to_ansi(engine().status_text()), "'" + path + "' was deleted while it was being recorded.");
            }
        }
    }
}

// Under the controller: its recorder timer finds the job ended, stops the recording as the user's
// stop does and shows the system's reason; the file keeps what reached it.
TEST_F(EndedRecording, AFullDiskStopsTheControllersRecordingAndShowsTheReason) {
    ScopedEnv null_output("DORVEX_BASS_OUTPUT", "null");
    Dir disk_folder;
    std::unique_ptr<testing_support::FullDisk> disk = testing_support::tiny_disk(disk_folder.path.string(), 64);
    if (!disk) GTEST_SKIP() << "no tiny tmpfs here (not root?)";
    const std::string take = disk_folder / "take.wav";
    testing_support::HeadlessFrontEnd::Options options;
    options.data_folder = dir.path / "data";
    testing_support::HeadlessFrontEnd front(options);
    front.controller().open(to_wide(take));
    front.controller().record();
    ASSERT_EQ(front.controller().state(), ControllerState::recording);
    ASSERT_TRUE(front.run_until([&] { return front.controller().state() == ControllerState::idle; },
                                std::chrono::seconds(30)))
        << "the recording went on into a full disk";
    front.run_for(std::chrono::milliseconds(300));
    const std::string reason = "'" + take + "' write error: " + std::strerror(ENOSPC);
    EXPECT_EQ(front.journal().only({"status", "tell_user"}),
              (std::vector<std::string>{"status(3)", "status(0)", "tell_user(" + reason + ",1)=0"}));
    EXPECT_GT(file_seconds(take), 0.1);
    front.close();
}
