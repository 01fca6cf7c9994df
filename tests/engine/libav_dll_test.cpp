// The libav loader: counting, the two-name lookup, and what happens when the libraries or one of
// their functions are missing (checked in a fresh process each, so that no earlier load interferes).
#include <dlfcn.h>

#include <iostream>

#include "common/conversions.h"
#include "common/kv_error.h"
#include "common/logging.h"
#include "engine/libav_decode.h"
#include "engine/libav_dll.h"
#include "tests/engine/libav_support.h"

namespace {

using libav_test::TempDir;

constexpr const char* all_present = "libavformat.so.59:libavcodec.so.59:libavutil.so.57";

// Reports a failed check of a child process on its standard error.
int check(bool ok, const char* what) {
    if (!ok) std::cerr << "failed: " << what << std::endl;
    return ok ? 0 : 1;
}

std::wstring acquire_error() {
    try {
        LibavDLL::acquire();
        LibavDLL::release();
        return L"";
    } catch (const kv_error& e) {
        return e.message();
    }
}

}  // namespace

TEST(LibavDll, CountsItsUsersAndUnloadsWithTheLast) {
    const int before = LibavDLL::use_count();
    LibavDLL* first = LibavDLL::acquire();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(LibavDLL::use_count(), before + 1);
    LibavDLL* second = LibavDLL::acquire();
    EXPECT_EQ(second, first);
    EXPECT_EQ(LibavDLL::use_count(), before + 2);
    // The table is filled while a reference is held.
    EXPECT_EQ(libav.avcodec_version() >> 16, unsigned(LIBAVCODEC_VERSION_MAJOR));
    LibavDLL::release();
    LibavDLL::release();
    EXPECT_EQ(LibavDLL::use_count(), before);
}

TEST(LibavDll, TwoNameSlotFallsBackToTheOlderName) {
    void* codec = dlopen("libavcodec.so.59", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(codec, nullptr);
    void* real = dlsym(codec, "av_packet_unref");
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(libav_lookup(codec, "av_packet_unref", "no_such_function"), real);
    EXPECT_EQ(libav_lookup(codec, "no_such_function", "av_packet_unref"), real);
    EXPECT_EQ(libav_lookup(codec, "no_such_function", nullptr), nullptr);
    EXPECT_EQ(libav_lookup(codec, "no_such_function", "no_such_either"), nullptr);
    dlclose(codec);
}

// Absent libraries: the load fails silently, the engine still reads WAV through libsox, and every
// libav file fails to open with the loader's text.
int missing_libraries_checks() {
    TempDir dir;
    const std::string log = dir.file("log.txt");
    init_logging(to_wide(log));
    const std::string wav = dir.file("in.wav");
    const std::string m4a = dir.file("in.m4a");
    libav_test::sox_make_wav(wav, 1);
    libav_test::ffmpeg_make(wav, "-c:a aac", m4a);
    setenv("DORVEX_LIBAV_LIBRARIES", "libavformat-absent.so:libavcodec-absent.so:libavutil-absent.so", 1);
    libav_test::setup_libsox();  // the engine's start-up, whose own acquire fails and is ignored

    int failures = 0;
    failures += check(acquire_error() == L"Can't load decode/encode engine.", "acquire throws the loader's text");
    failures += check(LibavDLL::use_count() == 0, "no object after a failed load");
    try {
        LibavDecode decoder{boost::filesystem::path(m4a)};
        failures += check(false, "a decoder without libraries");
    } catch (const kv_error& e) {
        failures += check(e.message() == L"Can't load decode/encode engine.", "the decoder passes the loader's text on");
    }
    failures += check(sox_open_read(m4a.c_str(), nullptr, nullptr, nullptr) == nullptr, "an M4A does not open");
    failures += check(libav_test::sox_read_all(wav).samples.size() == 2 * 44100, "a WAV reads in full");
    failures += check(libav_test::count_of(libav_test::read_text(log), "Failed to load symbol") == 0,
                      "a missing library logs nothing");

    // Only the avcodec library missing: the same failure, and nothing stays loaded.
    setenv("DORVEX_LIBAV_LIBRARIES", "libavformat.so.59:libavcodec-absent.so:libavutil.so.57", 1);
    failures += check(acquire_error() == L"Can't load decode/encode engine.", "a missing avcodec fails the load");
    failures += check(LibavDLL::use_count() == 0, "no object after a missing avcodec");
    return failures;
}

// A library that lacks a function: one log line, nothing loaded, the loader's error; then the real
// libraries load, count, unload and load again.
int missing_symbol_checks() {
    TempDir dir;
    const std::string log = dir.file("log.txt");
    init_logging(to_wide(log));
    // libavutil in avformat's place lacks every avformat function.
    setenv("DORVEX_LIBAV_LIBRARIES", "libavutil.so.57:libavcodec.so.59:libavutil.so.57", 1);
    int failures = 0;
    failures += check(acquire_error() == L"Can't load decode/encode engine.", "a missing function fails the load");
    failures += check(LibavDLL::use_count() == 0, "no object after a missing function");
    const std::string text = libav_test::read_text(log);
    failures += check(libav_test::count_of(text, "Failed to load symbol") == 1, "one log line");
    failures += check(text.find("Failed to load symbol \n") != std::string::npos, "the line ends in a blank");

    setenv("DORVEX_LIBAV_LIBRARIES", all_present, 1);
    LibavDLL* first = LibavDLL::acquire();
    failures += check(first != nullptr && LibavDLL::use_count() == 1, "count 1 after the first acquire");
    failures += check(LibavDLL::acquire() == first && LibavDLL::use_count() == 2, "count 2, same object");
    LibavDLL::release();
    LibavDLL::release();
    failures += check(LibavDLL::use_count() == 0, "two releases unload");
    LibavDLL::release();  // without an object: nothing
    failures += check(LibavDLL::use_count() == 0, "a release without an object does nothing");
    // A reload after the unload works and initialises again.
    LibavDLL::acquire();
    failures += check(LibavDLL::use_count() == 1 && libav.avformat_version() >> 16 == LIBAVFORMAT_VERSION_MAJOR,
                      "a reload works");
    LibavDLL::release();
    return failures;
}

TEST(LibavDllDeathTest, MissingLibrariesLeaveTheEngineRunning) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(missing_libraries_checks() == 0 ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST(LibavDllDeathTest, MissingFunctionLogsOnceAndUnloads) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(missing_symbol_checks() == 0 ? 0 : 1), testing::ExitedWithCode(0), "");
}
