#include <gtest/gtest.h>
#include <sox.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <thread>

#include "capture/rtc_processor.h"
#include "engine/task_manager.h"
#include "tests/support/libsox.h"

namespace {

struct NarrowCase {
    sox_sample_t in;
    std::int16_t out;
    bool clipped;
};

const NarrowCase narrowing[] = {
    {0x7FFF7FFF, 32767, false},  {0x7FFF8000, 32767, true},   {0x7FFFFFFF, 32767, true},
    {-1, 0, false},              {-32768, 0, false},          {-32769, -1, false},
    {INT32_MIN, -32768, false},  {0x00008000, 1, false},      {0x00007FFF, 0, false},
    {-0x00008000, 0, false},     {-0x00008001, -1, false},    {0x12345678, 0x1234, false},
    {0, 0, false},
};

// One "rtc_processor" effect outside a chain, driven by hand.
struct Effect {
    Effect(double rate, unsigned channels, rtc_processor* processor) {
        effp = sox_create_effect(rtc_processor_effect_fn());
        effp->in_signal.rate = rate;
        effp->in_signal.channels = channels;
        state()->processor = processor;
        EXPECT_EQ(effp->handler.start(effp), SOX_SUCCESS);
    }
    ~Effect() {
        std::free(effp->priv);
        std::free(effp);
    }
    rtc_effect_state* state() { return static_cast<rtc_effect_state*>(effp->priv); }
    // One flow call; answers the counts consumed and produced.
    std::pair<std::size_t, std::size_t> flow(const std::vector<sox_sample_t>& in, std::vector<sox_sample_t>& out,
                                             std::size_t room) {
        out.assign(room, 0x5A5A5A5A);
        std::size_t isamp = in.size(), osamp = room;
        EXPECT_EQ(effp->handler.flow(effp, in.data(), out.data(), &isamp, &osamp), SOX_SUCCESS);
        out.resize(osamp);
        return {isamp, osamp};
    }
    sox_effect_t* effp;
};

std::vector<sox_sample_t> ramp(std::size_t n, int first) {
    std::vector<sox_sample_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = (first + static_cast<int>(i)) * 65536;
    return v;
}

}  // namespace

TEST(RtcEffect, NarrowingTable) {
    for (const NarrowCase& c : narrowing) {
        bool clipped = !c.clipped;
        EXPECT_EQ(narrow_sample(c.in, clipped), c.out) << std::hex << c.in;
        EXPECT_EQ(clipped, c.clipped) << std::hex << c.in;
    }
    EXPECT_EQ(widen_sample(-32768), INT32_MIN);
    EXPECT_EQ(widen_sample(-1), -65536);
    EXPECT_EQ(widen_sample(32767), 0x7FFF0000);
}

TEST(RtcEffect, CountsClipsOfItsInput) {
    rtc_processor processor(8000, 1, 0, 0);
    Effect effect(8000, 1, &processor);
    std::vector<sox_sample_t> in(80, 0x7FFF8000), out;
    in[3] = 0x7FFF7FFF;
    effect.flow(in, out, 0);
    EXPECT_EQ(effect.effp->clips, 79u);
}

TEST(RtcEffect, HandsOnWholeFramesOnly) {
    rtc_processor processor(32000, 2, 1, 0);
    Effect effect(32000, 2, &processor);
    ASSERT_EQ(effect.state()->frame_length, 640u);
    std::vector<sox_sample_t> out;

    // 1000 in, room for 2000: one frame out, 360 collected.
    EXPECT_EQ(effect.flow(ramp(1000, 0), out, 2000), (std::pair<std::size_t, std::size_t>{1000, 640}));
    EXPECT_EQ(effect.state()->fill, 360u);
    EXPECT_EQ(effect.state()->out_position, 640u);

    // No input: only what is pending (nothing) goes out.
    EXPECT_EQ(effect.flow({}, out, 2000), (std::pair<std::size_t, std::size_t>{0, 0}));

    // No room: collects up to one frame, processes it and holds it.
    EXPECT_EQ(effect.flow(ramp(2000, 0), out, 0), (std::pair<std::size_t, std::size_t>{280, 0}));
    EXPECT_EQ(effect.state()->fill, 0u);
    EXPECT_EQ(effect.state()->out_position, 0u);
    EXPECT_EQ(effect.flow(ramp(2000, 0), out, 0), (std::pair<std::size_t, std::size_t>{0, 0}));

    // Little room: hands on part of the pending frame and collects nothing.
    EXPECT_EQ(effect.flow(ramp(2000, 0), out, 100), (std::pair<std::size_t, std::size_t>{0, 100}));
    EXPECT_EQ(effect.state()->out_position, 100u);
    // No input: only the pending rest of that frame.
    EXPECT_EQ(effect.flow({}, out, 2000), (std::pair<std::size_t, std::size_t>{0, 540}));
    for (sox_sample_t s : out) EXPECT_EQ(s % 65536, 0);
}

// A processor that refuses the frame (its frame size is another) lets it pass as collected.
TEST(RtcEffect, ARefusedFramePassesUnprocessed) {
    rtc_processor processor(16000, 1, 1, 1);
    Effect effect(32000, 1, &processor);
    std::vector<sox_sample_t> in = ramp(320, -160), out;
    in[0] = 0x7FFF9000;
    in[1] = 0x12348000;
    EXPECT_EQ(effect.flow(in, out, 1000), (std::pair<std::size_t, std::size_t>{320, 320}));
    std::vector<sox_sample_t> expected = in;
    expected[0] = 0x7FFF0000;
    expected[1] = 0x12350000;
    EXPECT_EQ(out, expected);
}

// The refusal is a libsox failure: through libsox's message handler it becomes the engine's
// status text, also when it happens on a resampler's thread.
TEST(RtcEffect, RefusesFramesItsBufferCannotHold) {
    libsox_ready();
    rtc_processor processor(8000, 1, 0, 0);
    for (auto [rate, channels] : {std::pair{192000.0, 4u}, std::pair{50.0, 1u}}) {
        set_status_text(L"");
        std::thread worker([&, rate = rate, channels = channels] {
            sox_effect_t* effp = sox_create_effect(rtc_processor_effect_fn());
            effp->in_signal.rate = rate;
            effp->in_signal.channels = channels;
            static_cast<rtc_effect_state*>(effp->priv)->processor = &processor;
            EXPECT_EQ(effp->handler.start(effp), SOX_EOF);
            std::free(effp->priv);
            std::free(effp);
        });
        worker.join();
        EXPECT_NE(get_status_text().find(L"cannot process"), std::wstring::npos) << get_status_text();
    }
}
