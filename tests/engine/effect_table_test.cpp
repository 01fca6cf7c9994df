// The table of the engine's effects: every row is what the lookup, the job's seek and the
// hostile-input sweep find under its name.
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "engine/effect_chain.h"
#include "engine/effect_lookup.h"
#include "tests/support/libsox.h"

namespace {

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(EffectTable, EachRowsNameFindsItsHandler) {
    libsox_ready();
    ASSERT_FALSE(engine_effects().empty());
    for (const EngineEffect& row : engine_effects()) {
        SCOPED_TRACE(row.name);
        const sox_effect_handler_t* handler = row.handler();
        ASSERT_NE(handler, nullptr);
        EXPECT_EQ(strcasecmp(handler->name, row.name), 0);
        EXPECT_EQ(find_effect(row.name), handler);
        EXPECT_EQ(find_effect(upper(row.name).c_str()), handler);
        EXPECT_EQ(find_engine_effect(upper(row.name).c_str()), &row);
        // A row seeks with both hooks or with neither.
        EXPECT_EQ(row.start_of == nullptr, row.clear_start == nullptr);
    }
    EXPECT_EQ(find_engine_effect("nosuch"), nullptr);
    EXPECT_EQ(find_engine_effect(nullptr), nullptr);
}

TEST(EffectTable, TheSweepCoversEveryRowOnce) {
    libsox_ready();
    const std::vector<std::string> names = reachable_effects();
    for (const EngineEffect& row : engine_effects()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(std::count(names.begin(), names.end(), std::string(row.name)), 1);
    }
    // And every name it sweeps is one a command reaches.
    for (const std::string& name : names) EXPECT_NE(find_effect(name.c_str()), nullptr) << name;
}

// A row's effect with the options {"1"}, started on two channels at 8 kHz (10 s long); null after
// a failed assertion.
sox_effect_t* started(const EngineEffect& row, EffectOptions& options) {
    bool refused = false;
    const char* const args[] = {"1"};
    sox_effect_t* effect = make_effect(row.name, 1, args, options, refused);
    EXPECT_FALSE(refused);
    if (effect == nullptr) return nullptr;
    const sox_signalinfo_t signal{8000, 2, 16, 10 * 8000 * 2, nullptr};
    effect->in_signal = signal;
    effect->out_signal = signal;
    EXPECT_EQ(effect->handler.start(effect), SOX_SUCCESS);
    return effect;
}

// What one flow call passes of 1000 interleaved samples.
std::size_t passed(sox_effect_t* effect) {
    std::vector<sox_sample_t> in(1000, 1), out(1000, 0);
    std::size_t isamp = in.size(), osamp = out.size();
    effect->handler.flow(effect, in.data(), out.data(), &isamp, &osamp);
    return osamp;
}

void finish(sox_effect_t* effect) {
    if (effect->handler.kill != nullptr) effect->handler.kill(effect);
    free_effect(effect);
}

TEST(EffectTable, SeekHooksReportAndClearTheStart) {
    // Each row with seek hooks, started one second in: it still skips 16000 interleaved samples and
    // passes none of the first ones; once cleared, as after the job sought its source there, it
    // passes them at once.
    libsox_ready();
    for (const EngineEffect& row : engine_effects()) {
        if (row.start_of == nullptr) continue;
        SCOPED_TRACE(row.name);
        EffectOptions options;
        sox_effect_t* skipping = started(row, options);
        ASSERT_NE(skipping, nullptr);
        EXPECT_EQ(row.start_of(skipping), 16000u);
        EXPECT_EQ(passed(skipping), 0u);
        finish(skipping);

        sox_effect_t* cleared = started(row, options);
        ASSERT_NE(cleared, nullptr);
        row.clear_start(cleared);
        EXPECT_EQ(passed(cleared), 1000u);
        finish(cleared);
    }
}

}  // namespace
