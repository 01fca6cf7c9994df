// Edit jobs run with "-R" against the sox command on the explicit equivalent chain, byte for byte.
#include <gtest/gtest.h>

#include <cstdio>

#include "common/conversions.h"
#include "common/logging.h"
#include "engine/task_manager.h"
#include "engine/task_session.h"
#include "job_fixtures.h"

using namespace job_fixtures;

namespace {

struct Case {
    const char* name;
    unsigned rate, channels, bits;    // the output's options, 0 when not given
    double volume;                    // the input's -v, HUGE_VAL when not given
    std::vector<std::vector<std::string>> effects;
    const char* sox;                  // the sox command's options and effects around "in" and "out"
    const char* note;                 // where the engine differs from the sox command by design
    bool only_16_bit_source = false;
};

// Runs one edit job on the engine's real job and answers the status text.
std::string run_engine(const std::string& in, const std::string& out, const Case& c) {
    auto output = file(out);
    output->signal.rate = c.rate;
    output->signal.channels = c.channels;
    output->encoding.bits_per_sample = c.bits;
    auto params = edit_params(in, std::move(output), c.effects);
    params->files.front()->volume = c.volume;
    params->libsox.repeatable = true;
    Completion done;
    auto job = std::make_shared<TaskSession>(done.callback(), params);
    EXPECT_TRUE(done.wait()) << "the job did not end";
    job.reset();
    return to_ansi(get_status_text());
}

}  // namespace

TEST(TaskSessionConformance, EditJobsEqualTheSoxCommandByteForByte) {
    libsox_ready();
    TempDir dir;
    const std::string in = sox_make(dir / "in.wav", "-r 44100 -c 2 -b 16",
                                    "synth 2 sine 300-3000 sine 440 vol 0.8");
    const std::string in24 = sox_make(dir / "in24.wav", "-r 48000 -c 2 -b 24", "synth 1.5 sine 200 sine 700 vol 0.9");
    const double none = HUGE_VAL;
    const std::vector<Case> cases = {
        {"copy", 0, 0, 0, none, {}, "", ""},
        {"rate down", 22050, 0, 0, none, {}, "-r 22050 OUT rate -vI", "rate quality -vI below 40 kHz"},
        {"rate up", 48000, 0, 0, none, {}, "-r 48000 OUT rate -v", "rate quality -v at 40 kHz and above"},
        {"mono", 0, 1, 0, none, {}, "-c 1 OUT channels", ""},
        {"mono 16k", 16000, 1, 0, none, {}, "-r 16000 -c 1 OUT channels rate -vI", "rate after the channels are lowered"},
        {"8 bits", 0, 0, 8, none, {}, "-D -b 8 OUT", "no dither: the target precision is the source's"},
        {"to 16 bits", 0, 0, 16, none, {}, "-D -b 16 OUT", "no dither: the target precision is the source's"},
        {"vol", 0, 0, 0, none, {{"vol", "0.5"}}, "OUT vol 0.5", ""},
        {"input -v", 0, 0, 0, 0.5, {}, "-v 0.5 IN OUT", ""},
        {"trim", 0, 0, 0, none, {{"trim", "0.5", "1"}}, "OUT trim 0.5 1", "the input is sought instead of skipped"},
        {"fade", 0, 0, 0, none, {{"fade", "t", "0.3", "1.5", "0.4"}}, "OUT fade t 0.3 1.5 0.4", ""},
        {"gain", 0, 0, 0, none, {{"gain", "-3"}}, "OUT gain -3", ""},
        {"remix", 0, 0, 0, none, {{"remix", "1,2"}}, "OUT remix 1,2", ""},
        {"chain", 22050, 1, 0, none, {{"highpass", "100"}, {"gain", "-1"}, {"trim", "0.2", "1.2"}, {"fade", "0.1"}},
         "-r 22050 -c 1 OUT highpass 100 gain -1 trim 0.2 1.2 fade 0.1 channels rate -vI", ""},
        {"user dither", 0, 0, 16, none, {{"gain", "-2"}, {"dither", "-s"}}, "-b 16 OUT gain -2 dither -s", "", true},
        // A dither aims at the target precision, which is the source's: from 16 bits into 8 it dithers to 16.
        {"user dither to 8 bits", 0, 0, 8, none, {{"gain", "-2"}, {"dither", "-s"}}, "-b 8 OUT gain -2 dither -s -p 16",
         "the dither's precision is the source's", true},
    };
    int index = 0;
    for (const Case& c : cases) {
        for (const std::string& source : {in, in24}) {
            if (c.only_16_bit_source && source != in) continue;
            SCOPED_TRACE(std::string(c.name) + " from " + source);
            std::string ours = dir / ("ours" + std::to_string(index) + ".wav");
            std::string theirs = dir / ("theirs" + std::to_string(index) + ".wav");
            ++index;
            std::string args = c.sox;
            std::string command = "sox -R ";
            if (args.find("IN") == std::string::npos) command += "'" + source + "' ";
            auto put = [&](const char* key, const std::string& value) {
                auto at = args.find(key);
                if (at != std::string::npos) args.replace(at, std::strlen(key), "'" + value + "'");
            };
            put("IN", source);
            if (args.find("OUT") == std::string::npos) args += " OUT";
            put("OUT", theirs);
            command += args;
            ASSERT_EQ(shell(command), 0) << command;
            EXPECT_EQ(run_engine(source, ours, c), "success");
            auto a = file_bytes(ours), b = file_bytes(theirs);
            EXPECT_GT(a.size(), 44u);
            EXPECT_TRUE(a == b) << command << "\n  sizes " << a.size() << " and " << b.size()
                                << (c.note[0] ? std::string("\n  by design: ") + c.note : "");
        }
    }
}
