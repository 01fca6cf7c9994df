#include "engine/task_parameters.h"

#include <gtest/gtest.h>

#include "tests/support/libsox.h"
#include "tests/support/scoped_env.h"

#include <cmath>
#include <cstdlib>
#include <optional>

#include "common/kv_error.h"
#include "engine/task_manager.h"

namespace {



}  // namespace

TEST(TaskParameters, NewRecordIsEmpty) {
    TaskParameters p;
    EXPECT_EQ(static_cast<int>(p.mode), 0);
    EXPECT_EQ(static_cast<int>(p.combine_method), 6);
    EXPECT_FALSE(p.user_volume);
    EXPECT_TRUE(p.files.empty());
    EXPECT_EQ(p.effect_count, 0);
    for (const auto& e : p.effects) {
        EXPECT_EQ(e.name, nullptr);
        EXPECT_EQ(e.argc, 0);
        for (const char* a : e.argv) EXPECT_EQ(a, nullptr);
    }
}

TEST(TaskParameters, FileParameterDefaults) {
    libsox_ready();
    FileParameter f(false);
    EXPECT_EQ(f.filename, "");
    EXPECT_EQ(f.filetype, "");
    EXPECT_EQ(f.volume, HUGE_VAL);
    EXPECT_EQ(f.encoding.compression, HUGE_VAL);
    EXPECT_EQ(f.encoding.reverse_bytes, sox_option_default);
    EXPECT_EQ(f.signal.rate, 0.0);
    EXPECT_EQ(f.signal.channels, 0u);
    EXPECT_EQ(f.oob.comments, nullptr);
}

TEST(TaskParameters, RecordOwnsItsEffectTextsAndComments) {
    libsox_ready();
    // Filled the way the parser fills it; the sanitizer build proves that all of it is freed once.
    auto p = std::make_shared<TaskParameters>();
    p->effects[0].name = strdup("trim");
    p->effects[0].argv[0] = strdup("0");
    p->effects[0].argv[1] = strdup("10");
    p->effects[0].argc = 2;
    p->effect_count = 1;
    auto f = std::make_unique<FileParameter>(false);
    sox_append_comment(&f->oob.comments, "Comment=one");
    p->files.push_back(std::move(f));
    EXPECT_EQ(sox_num_comments(p->files[0]->oob.comments), 1u);
}

TEST(TaskParameters, DefaultDriverAndDevice) {
    libsox_ready();
    struct Case {
        std::optional<std::string> driver, device;
        std::string expected_type, expected_name;  // empty name: the constructor refuses
    };
    // Which device handlers this libsox has decides the default driver without AUDIODRIVER.
    std::string first_known;
    for (const char* d : {"coreaudio", "alsa", "waveaudio", "sndio", "oss", "pulseaudio", "sunau"})
        if (first_known.empty() && sox_find_format(d, sox_false)) first_known = d;
    std::string first_device = default_audio_device(first_known);
    const Case cases[] = {
        {std::nullopt, std::nullopt, first_known, first_device},
        {"null", std::nullopt, "null", ""},
        {"null", "anything", "null", "anything"},
        {"alsa", std::nullopt, "alsa", "default"},
        {"oss", std::nullopt, "oss", "/dev/dsp"},
        {"ossdsp", std::nullopt, "ossdsp", "/dev/dsp"},
        {"sunau", std::nullopt, "sunau", "/dev/audio"},
        {"pulseaudio", "hw:1", "pulseaudio", "hw:1"},
        {"Alsa", std::nullopt, "Alsa", ""},  // exact, case-sensitive
        {"", "dev", "", ""},                  // an empty driver has no device
        {"unknown-driver", std::nullopt, "unknown-driver", ""},
    };
    for (const auto& c : cases) {
        ScopedEnv driver("AUDIODRIVER", c.driver);
        ScopedEnv device("AUDIODEV", c.device);
        EXPECT_EQ(default_audio_driver(), c.expected_type);
        if (c.expected_name.empty()) {
            try {
                FileParameter f(true);
                FAIL() << "no error for driver " << c.expected_type;
            } catch (const kv_error& e) {
                EXPECT_EQ(e.message(), L"There is no default audio device configured");
            }
        } else {
            FileParameter f(true);
            EXPECT_EQ(f.filetype, c.expected_type);
            EXPECT_EQ(f.filename, c.expected_name);
        }
    }
}
