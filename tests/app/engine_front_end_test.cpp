// The controller's five ways to the engine: the engine object on first use, and a port in its place.
#include "app/engine_front_end.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "tests/support/controller_fixtures.h"

using controller_fixtures::ScriptedEngine;

namespace {

// Exits 0 when nothing can be read before the first command, else 1 with what was found.
void check_before_any_command() {
    std::string problem;
    double high = 7.0;
    double low = 8.0;
    if (engine_levels(&high, &low)) problem += "levels came; ";
    if (high != 7.0 || low != 8.0) problem += "the values were touched; ";
    if (engine_time() != 0.0) problem += "a time; ";
    if (engine_job_state() != 0) problem += "a job; ";
    // "reset" is always accepted, and still leaves nothing to read.
    if (engine_execute(L"reset") != 0) problem += "reset refused; ";
    if (engine_execute(L"rewind") != 2) problem += "an unknown keyword accepted; ";
    if (engine_time() != 0.0 || engine_job_state() != 0) problem += "something after reset; ";
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::exit(problem.empty() ? 0 : 1);
}

}  // namespace

// In a fresh process, as at start-up: nothing has run, so there is nothing to read.
TEST(EngineFrontEnd, BeforeAnyCommandThereIsNoTimeNoLevelsAndNoJob) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(check_before_any_command(), ::testing::ExitedWithCode(0), "");
}

TEST(EngineFrontEnd, APortTakesTheEnginesPlaceUntilItIsTakenOut) {
    auto scripted = std::make_shared<ScriptedEngine>();
    scripted->state = 3;
    scripted->seconds = 2.5;
    scripted->status = L"Disk full.";
    scripted->level_script = {std::pair{0.75, 0.5}};
    EXPECT_EQ(set_engine_port(scripted), nullptr);
    EXPECT_EQ(engine_job_state(), 3);
    EXPECT_EQ(engine_time(), 2.5);
    EXPECT_EQ(engine_status_text(), L"Disk full.");
    double high = 0, low = 0;
    EXPECT_TRUE(engine_levels(&high, &low));
    EXPECT_EQ(high, 0.75);
    EXPECT_EQ(low, 0.5);
    EXPECT_FALSE(engine_levels(&high, &low));
    EXPECT_EQ(engine_execute(L"reset"), 0);
    EXPECT_EQ(scripted->state, 0);
    EXPECT_EQ(set_engine_port(nullptr), scripted);
    EXPECT_EQ(engine_execute(L"rewind"), 2);
}
