#include "engine/crop_effect.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/effect_lookup.h"
#include "engine/task_manager.h"
#include "parser_fixtures.h"

namespace {

using parser_fixtures::read_bytes;
using parser_fixtures::run_sox;
using parser_fixtures::TempDir;

// Every message libsox sends while a chain runs, warnings included.
std::vector<std::pair<unsigned, std::string>> messages;

void capture_message(unsigned level, const char*, const char* format, va_list arguments) {
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    messages.emplace_back(level, buffer);
}

struct CropRun {
    bool accepted = false;     // the options and the start were accepted
    bool in_chain = false;     // libsox kept the effect in the chain
    std::string failure;       // the failure message, when refused
    std::vector<std::string> warnings;
    sox_uint64_t start = 0;    // what the started effect still skips
    sox_uint64_t length = 0;   // the output length the chain was told after the effect
};

// input file -> crop(args) -> output file, as a job's chain would run it. With unknown_length the
// effect is told that the input's length is not known; with clear_start its start is cleared
// after it started, as the job does after seeking the source.
CropRun run_crop(const std::string& in_path, const std::string& out_path, std::vector<std::string> args,
                 bool unknown_length = false, bool clear_start = false) {
    libsox_ready();
    CropRun run;
    messages.clear();
    sox_globals_t* globals = sox_get_globals();
    sox_output_message_handler_t engine_handler = globals->output_message_handler;
    globals->output_message_handler = capture_message;

    sox_format_t* in = sox_open_read(in_path.c_str(), nullptr, nullptr, nullptr);
    EXPECT_NE(in, nullptr);
    sox_format_t* out = sox_open_write(out_path.c_str(), &in->signal, &in->encoding, nullptr, nullptr, nullptr);
    EXPECT_NE(out, nullptr);
    sox_effects_chain_t* chain = sox_create_effects_chain(&in->encoding, &out->encoding);
    sox_signalinfo_t signal = in->signal;

    sox_effect_t* e = sox_create_effect(sox_find_effect("input"));
    char* input_args[] = {reinterpret_cast<char*>(in)};
    EXPECT_EQ(sox_effect_options(e, 1, input_args), SOX_SUCCESS);
    EXPECT_EQ(sox_add_effect(chain, e, &signal, &in->signal), SOX_SUCCESS);
    free(e);

    if (unknown_length) signal.length = SOX_UNKNOWN_LEN;
    e = sox_create_effect(find_effect("crop"));
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    std::size_t before = chain->length;
    if (sox_effect_options(e, static_cast<int>(argv.size()), argv.data()) == SOX_SUCCESS &&
        sox_add_effect(chain, e, &signal, &in->signal) == SOX_SUCCESS) {
        run.accepted = true;
        run.in_chain = chain->length > before;
        free(e);  // the chain keeps a copy that owns the private data
    } else {
        free(e->priv);
        free(e);
    }
    if (run.in_chain) {
        sox_effect_t* crop = &chain->effects[before][0];
        run.start = crop_get_start(crop);
        if (clear_start) crop_clear_start(crop);
    }

    run.length = signal.length;
    if (run.accepted) {
        signal.length = in->signal.length;
        e = sox_create_effect(sox_find_effect("output"));
        char* output_args[] = {reinterpret_cast<char*>(out)};
        EXPECT_EQ(sox_effect_options(e, 1, output_args), SOX_SUCCESS);
        EXPECT_EQ(sox_add_effect(chain, e, &signal, &out->signal), SOX_SUCCESS);
        free(e);
        sox_flow_effects(chain, nullptr, nullptr);
    }
    sox_delete_effects_chain(chain);
    sox_close(out);
    sox_close(in);

    globals->output_message_handler = engine_handler;
    for (const auto& [level, text] : messages) {
        if (level == 1 && run.failure.empty()) run.failure = text;
        if (level == 2) run.warnings.push_back(text);
    }
    return run;
}

// Interleaved samples in a file, as libsox reads its header.
sox_uint64_t samples_in(const std::string& path) {
    sox_format_t* f = sox_open_read(path.c_str(), nullptr, nullptr, nullptr);
    if (f == nullptr) return 0;
    sox_uint64_t length = f->signal.length;
    sox_close(f);
    return length;
}

// 10 s of stereo at 44100 Hz (882000 interleaved samples), different in each channel.
class CropTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir("crop");
        input_ = dir_->file("in.wav");
        ASSERT_TRUE(run_sox("-n -r 44100 -c 2 -b 16 " + input_ + " synth 10 sine 440 sine 660 remix 1 2"));
        ASSERT_EQ(samples_in(input_), 882000u);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    std::string out(const std::string& name) const { return dir_->file(name); }

    static TempDir* dir_;
    static std::string input_;
};

TempDir* CropTest::dir_ = nullptr;
std::string CropTest::input_;

struct SameAsTrim {
    std::vector<std::string> crop;
    std::string trim;
    sox_uint64_t samples;
};

TEST_F(CropTest, OutputEqualsTrimByteForByte) {
    const std::vector<SameAsTrim> cases = {
        {{"2"}, "trim 2", 705600},
        {{"2", "5"}, "trim 2 =5", 264600},
        {{"2", "+5"}, "trim 2 5", 441000},
        {{"1", "-1"}, "trim 1 -1", 705600},
        {{"-3"}, "trim -3", 264600},
        {{"-3", "-1"}, "trim -3 -1", 176400},
        {{"100s"}, "trim 100s", 882000 - 200},
        {{"0:01.5", "0:00:04.25"}, "trim 0:01.5 =0:00:04.25", 242550},
        {{"0"}, "", 882000},
        {{}, "", 882000},
    };
    for (const SameAsTrim& c : cases) {
        std::string label = c.crop.empty() ? "none" : c.crop[0] + (c.crop.size() > 1 ? "_" + c.crop[1] : "");
        SCOPED_TRACE("crop " + label);
        std::string mine = out("crop_" + label + ".wav");
        std::string theirs = out("trim_" + label + ".wav");
        CropRun run = run_crop(input_, mine, c.crop);
        ASSERT_TRUE(run.accepted) << run.failure;
        EXPECT_TRUE(run.warnings.empty());
        ASSERT_TRUE(run_sox(input_ + " " + theirs + " " + c.trim));
        EXPECT_EQ(samples_in(mine), c.samples);
        EXPECT_EQ(run.length, c.samples);
        EXPECT_TRUE(read_bytes(mine) == read_bytes(theirs));
    }
}

TEST_F(CropTest, TimesRoundAsTrimDoes) {
    // 11025 Hz: 1.00005 s is 11025.55 samples, which both round to 11026.
    std::string odd = out("odd.wav");
    ASSERT_TRUE(run_sox("-n -r 11025 -c 3 -b 24 " + odd + " synth 3 sine 300 sine 500 sine 700"));
    for (const auto& [crop, trim] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"1.00005", "+0.33333"}, "trim 1.00005 0.33333"}, {{"-0.7777"}, "trim -0.7777"}}) {
        SCOPED_TRACE(trim);
        std::string mine = out("odd_crop.wav");
        std::string theirs = out("odd_trim.wav");
        ASSERT_TRUE(run_crop(odd, mine, crop).accepted);
        ASSERT_TRUE(run_sox(odd + " " + theirs + " " + trim));
        EXPECT_TRUE(read_bytes(mine) == read_bytes(theirs));
    }
}

TEST_F(CropTest, AStretchCoveringEverythingLeavesTheChain) {
    std::string mine = out("null.wav");
    CropRun run = run_crop(input_, mine, {"0", "10"});
    EXPECT_TRUE(run.accepted);
    EXPECT_FALSE(run.in_chain);
    std::string copy = out("copy.wav");
    ASSERT_TRUE(run_sox(input_ + " " + copy));
    EXPECT_TRUE(read_bytes(mine) == read_bytes(copy));
}

TEST_F(CropTest, EqualPositionsGiveEmptyOutput) {
    std::string mine = out("empty.wav");
    CropRun run = run_crop(input_, mine, {"5", "5"});
    EXPECT_TRUE(run.accepted);
    EXPECT_EQ(samples_in(mine), 0u);
    EXPECT_TRUE(run.warnings.empty());
}

TEST_F(CropTest, RefusedStretches) {
    const std::string usage =
        "usage: [-]before [[+|-]from]\n  n\tposition relative to start\n  -n\tposition relative to end\n  +n\tposition "
        "relative to previous";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"5", "2"}, "start position must be less than stop position"},
        {{"12"}, "audio is too short"},
        {{"2", "+9"}, "audio is too short"},
        {{"-12"}, "cannot crop that much from end: audio is too short"},
        // Positions past 64 bits saturate: still far beyond any end.
        {{"99999999999999999999s"}, "start position must be less than stop position"},
        {{"1", "+99999999999999999999s"}, "audio is too short"},
        {{"+2"}, usage},
        {{"x"}, usage},
        {{"1", "2", "3"}, usage},
        {{""}, usage},
        {{"1", "2x"}, usage},
        {{"1:2:3:4"}, usage},
        {{"2.5s"}, usage},
    };
    for (const auto& [args, text] : cases) {
        SCOPED_TRACE(args[0]);
        CropRun run = run_crop(input_, out("refused.wav"), args);
        EXPECT_FALSE(run.accepted);
        EXPECT_EQ(run.failure, text);
    }
}

TEST_F(CropTest, RefusalBecomesTheEngineStatusText) {
    libsox_ready();
    set_status_text(L"success");
    sox_effect_t* e = sox_create_effect(find_effect("crop"));
    char arg[] = "+2";
    char* argv[] = {arg};
    EXPECT_EQ(sox_effect_options(e, 1, argv), SOX_EOF);
    free(e->priv);
    free(e);
    EXPECT_EQ(get_status_text().rfind(L"usage: [-]before [[+|-]from]", 0), 0u);
}

TEST_F(CropTest, UnknownLength) {
    // An end position still works: the stretch is passed as it comes.
    std::string mine = out("unknown_2_5.wav");
    std::string theirs = out("unknown_trim.wav");
    CropRun run = run_crop(input_, mine, {"2", "5"}, true);
    ASSERT_TRUE(run.accepted) << run.failure;
    EXPECT_EQ(run.length, SOX_UNKNOWN_LEN);
    EXPECT_TRUE(run.warnings.empty());
    ASSERT_TRUE(run_sox(input_ + " " + theirs + " trim 2 =5"));
    EXPECT_TRUE(read_bytes(mine) == read_bytes(theirs));

    run = run_crop(input_, out("unknown_end.wav"), {"-3"}, true);
    EXPECT_FALSE(run.accepted);
    EXPECT_EQ(run.failure, "cannot crop from end: audio length is not known");

    // The input ends before the end position: what there is, and a warning.
    mine = out("unknown_short.wav");
    run = run_crop(input_, mine, {"2", "15"}, true);
    ASSERT_TRUE(run.accepted);
    ASSERT_TRUE(run_sox(input_ + " " + theirs + " trim 2"));
    EXPECT_TRUE(read_bytes(mine) == read_bytes(theirs));
    EXPECT_EQ(run.warnings, std::vector<std::string>{"input audio was too short to crop as requested"});

    // The input ends before the start: nothing, and a warning.
    mine = out("unknown_nothing.wav");
    run = run_crop(input_, mine, {"12"}, true);
    ASSERT_TRUE(run.accepted);
    EXPECT_EQ(samples_in(mine), 0u);
    EXPECT_EQ(run.warnings, std::vector<std::string>{"input audio was too short to crop as requested"});

    // A length too large for 64 bits saturates instead of wrapping to a short one.
    mine = out("unknown_huge.wav");
    run = run_crop(input_, mine, {"1", "+99999999999999999999s"}, true);
    ASSERT_TRUE(run.accepted);
    ASSERT_TRUE(run_sox(input_ + " " + theirs + " trim 1"));
    EXPECT_TRUE(read_bytes(mine) == read_bytes(theirs));
}

TEST_F(CropTest, StartCanBeClearedAfterASeek) {
    // The job seeks the source to the start and clears it: the effect then passes the length at once.
    std::string mine = out("cleared.wav");
    std::string theirs = out("cleared_trim.wav");
    CropRun run = run_crop(input_, mine, {"2", "5"}, false, true);
    ASSERT_TRUE(run.in_chain);
    EXPECT_EQ(run.start, 2u * 44100 * 2);
    ASSERT_TRUE(run_sox(input_ + " " + theirs + " trim 0 3"));
    EXPECT_TRUE(read_bytes(mine) == read_bytes(theirs));
}

TEST(EffectLookup, FindsCropBesideLibsoxEffects) {
    EXPECT_EQ(find_effect("crop"), crop_effect_fn());
    EXPECT_EQ(find_effect("CROP"), crop_effect_fn());
    EXPECT_EQ(sox_find_effect("crop"), nullptr);
    EXPECT_EQ(find_effect("trim"), sox_find_effect("trim"));
    EXPECT_EQ(find_effect("nosuch"), nullptr);
    const sox_effect_handler_t* crop = crop_effect_fn();
    EXPECT_STREQ(crop->name, "crop");
    EXPECT_EQ(crop->flags & (SOX_EFF_MCHAN | SOX_EFF_MODIFY | SOX_EFF_ALPHA | SOX_EFF_LENGTH),
              unsigned(SOX_EFF_MCHAN | SOX_EFF_MODIFY | SOX_EFF_ALPHA | SOX_EFF_LENGTH));
}

TEST(SamplePosition, ReadsTimesAndCounts) {
    constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    const std::vector<std::tuple<double, const char*, std::uint64_t>> good = {
        {44100, "2", 88200},          {44100, "0:01.5", 66150},       {8000, "1:00:00", 28800000},
        {8000, "2:30", 1200000},      {8000, ".5", 4000},              {8000, "100s", 100},
        {11025, "1.00005", 11026},    {8000, "0", 0},                  {8000, "0s", 0},
        {8000, "99999999999999999999s", top},                          {1e9, "99999999999999", top},
    };
    for (const auto& [rate, text, want] : good) {
        SCOPED_TRACE(text);
        std::uint64_t got = 1;
        ASSERT_TRUE(parse_sample_position(rate, text, &got));
        EXPECT_EQ(got, want);
    }
    for (const char* text : {"", "x", "1x", "5.", "1:", ":30", "1:2:3:4", "2.5s", "s", "-1", "+1", " 1", "1 "}) {
        SCOPED_TRACE(text);
        std::uint64_t got = 7;
        EXPECT_FALSE(parse_sample_position(8000, text, &got));
        EXPECT_EQ(got, 7u);
    }
}

}  // namespace
