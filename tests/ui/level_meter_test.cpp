// The level meters ("peakvolume") on the program's main page and on small pages of the tests' own,
// on the manual clock and the simulated devices: what they draw for a peak, read back from the
// window's image surface; the rebuild after a change of default device, served by the elements'
// timers without holding up the UI thread; the meters' life with their page; and device_meter
// and device_event on the simulated devices.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/logging.h"
#include "platform/coreaudio/sim.h"
#include "platform/win32/clock.h"
#include "platform/win32/message.h"
#include "platform/win32/resource.h"
#include "tests/support/message_pump.h"
#include "tests/support/meter_pixels.h"
#include "tests/support/page_fixture.h"
#include "tests/support/program_resources.h"
#include "tests/support/shell_fixtures.h"
#include "tests/support/temp_dir.h"
#include "app/device_meter.h"
#include "ui/level_meter.h"

namespace sim = coreaudio::sim;
using namespace std::chrono_literals;
using testing_support::lit_rows;
using testing_support::PageWindow;
using testing_support::Pixels;
using testing_support::run_loop_for;

namespace {

// Meters whose peaks the test sets; each build is noted with its time, and the next `failures`
// builds throw.
struct FakeMeters {
    // Meter::peak reads these on every call, so a new value shows at the meters' next read.
    float speaker_peak = 0.0f;
    float mic_peak = 0.0f;
    // Counts down by one for each build that throws. At 0, builds succeed.
    int failures = 0;
    struct Build {
        bool speaker;
        sysclock::ticks at;
        bool failed;
    };
    std::vector<Build> builds;
    // A shared count of living Meter objects. Each Meter holds its own copy of the pointer, so the
    // count stays valid for as long as any meter does.
    std::shared_ptr<int> alive = std::make_shared<int>(0);

    struct Meter : LevelMeter {
        FakeMeters* source;
        bool speaker;
        std::shared_ptr<int> alive;
        Meter(FakeMeters* s, bool sp) : source(s), speaker(sp), alive(s->alive) { ++*alive; }
        ~Meter() override { --*alive; }
        // Reads the source on every call, so FakeMeters must outlive its meters. The fixture
        // declares fakes first, so it is destroyed last.
        float peak() override { return speaker ? source->speaker_peak : source->mic_peak; }
    };

    htmlayout::peakvolume::meter_factory factory() {
        // Every attempt is recorded with the manual clock's time, including those that throw, so
        // tests can measure retry gaps.
        return [this](bool speaker) -> std::shared_ptr<LevelMeter> {
            bool fail = failures > 0;
            builds.push_back({speaker, sysclock::now(), fail});
            if (fail) {
                --failures;
                throw std::runtime_error("no meter");
            }
            return std::make_shared<Meter>(this, speaker);
        };
    }
    std::vector<Build> of(bool speaker) const {
        std::vector<Build> out;
        for (const Build& b : builds)
            if (b.speaker == speaker) out.push_back(b);
        return out;
    }
};

// Deadlock guard: moves the manual clock on by a second every `patience` of real time (a test
// takes a small part of that), so that a UI thread that sleeps on the manual clock wakes, and its
// gap shows, instead of hanging the suite.
class Watchdog {
public:
    // The thread waits on the condition variable for patience. A wait that times out with done_
    // still false advances the manual clock by 1 s and waits again.
    explicit Watchdog(sysclock::ManualClock& clock, std::chrono::seconds patience = 5s)
        : thread_([this, &clock, patience] {
              std::unique_lock<std::mutex> lk(lock_);
              while (!done_) {
                  if (!wake_.wait_for(lk, patience, [this] { return done_; })) clock.advance(1s);
              }
          }) {}
    // done_ is set under the lock and then notified, so the thread leaves at once rather than
    // after up to one more patience period. It is joined before the members it uses are destroyed.
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lk(lock_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    bool done_ = false;
    // Declared last, so lock_, wake_ and done_ already exist when the thread starts in the
    // constructor.
    std::thread thread_;
};

class MeterTest : public ::testing::Test {
protected:
    void SetUp() override {
        win32::set_executable_resources(dorvex_embedded_resources());
        // COM is initialised single-threaded on this thread, and TearDown uninitialises it.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        // The watchdog holds a reference to the clock, so the clock is installed first here and
        // reset after the watchdog in TearDown.
        clock = sysclock::ManualClock::install();
        watchdog = std::make_unique<Watchdog>(*clock);
        world = sim::World::install();
        for (const wchar_t* id : {L"spk", L"spk2"}) add(id, eRender);
        for (const wchar_t* id : {L"mic", L"mic2"}) add(id, eCapture);
        world->set_default(eRender, L"spk");
        world->set_default(eCapture, L"mic");
        // Waits until the world has handled the default-device changes before any page loads.
        ASSERT_TRUE(world->wait_idle());
    }
    void TearDown() override {
        // The page goes first so its meter elements let go of the behavior's meters before the
        // behavior, the simulated world and the clock they depend on are destroyed.
        page.reset();
        meters.reset();
        world.reset();
        watchdog.reset();
        clock.reset();
        win32::reset_thread_messages();
        CoUninitialize();
    }

    void add(const wchar_t* id, EDataFlow flow) {
        sim::DeviceConfig c;
        c.id = id;
        c.flow = flow;
        // An amplitude of 0.5, the peak the device_meter test expects from "spk".
        c.signal = sim::Signal::sine(440, 0.5);
        world->add_device(c);
    }

    // The test's meter behavior, found by name by the page's attach notifications.
    void make_meters() { meters = std::make_unique<htmlayout::peakvolume>(fakes.factory()); }

    // The behavior is made on first use, or is the one a test set beforehand. The old page is
    // destroyed before the new one is made, so its meters are released first, which the alive
    // count test relies on.
    void load_page(const std::string& html) {
        if (!meters) make_meters();
        page.reset();
        page = std::make_unique<PageWindow>(480, 333);
        page->attach_behavior = [](NMHL_ATTACH_BEHAVIOR& n) { return htmlayout::on_attach_behavior(n); };
        // An empty string loads the program's "Default" page. Any other text is loaded as a page
        // that can still use the program's resources.
        if (html.empty()) {
            ASSERT_TRUE(page->load_program_page("Default"));
        } else {
            page->program_resources = true;
            ASSERT_TRUE(page->load(html));
        }
        // 10 ms of loop lets the meters attach before the test looks at them.
        run(10ms);
    }

    template <class D>
    void run(D d) {
        // The UI thread's loop runs for d of manual-clock time, and the meters' timers fire inside
        // it.
        run_loop_for(*clock, d);
    }

    HELEMENT meter(const std::string& name) const {
        // Finds the element whose name attribute equals name, such as "[name=speaker]".
        return testing_support::MessageBoxUser::select(page->hwnd(), ("[name=" + name + "]").c_str());
    }
    Pixels shown(HELEMENT he) const { return testing_support::shown_pixels(page->hwnd(), he); }

    FakeMeters fakes;
    std::unique_ptr<sysclock::ManualClock> clock;
    std::unique_ptr<Watchdog> watchdog;
    std::unique_ptr<sim::World> world;
    std::unique_ptr<htmlayout::peakvolume> meters;
    std::unique_ptr<PageWindow> page;
};

const char* const three_meters = R"(<html><body style="margin:0; background:#ffffff">
  <div id="box">
    <div style="behavior:peakvolume; position:absolute; left:10px; top:10px; width:11px; height:11px" name="speaker"></div>
    <div style="behavior:peakvolume; position:absolute; left:30px; top:10px; width:11px; height:11px" name="other"></div>
    <div style="behavior:peakvolume; position:absolute; left:50px; top:10px; width:11px; height:11px" id="nameless"></div>
  </div></body></html>)";

}  // namespace

TEST_F(MeterTest, TheMainPagesMetersLightQuarterStepsFromTheBottom) {
    load_page("");
    HELEMENT speaker = meter("speaker");
    HELEMENT mic = meter("mic");
    ASSERT_NE(speaker, nullptr);
    ASSERT_NE(mic, nullptr);
    run(300ms);
    const Pixels speaker_unlit = shown(speaker);
    const Pixels mic_unlit = shown(mic);
    ASSERT_EQ(speaker_unlit.size(), 121u) << "11 x 11";
    EXPECT_NE(lit_rows(speaker_unlit, 11), speaker_unlit) << "the lit image differs from the unlit one";

    struct Case {
        float peak;
        int rows;  // of 11
    };
    // Worked mapping onto 11 rows: a peak up to 0.002 lights 0 rows, then up to 0.25 lights 2, up
    // to 0.5 lights 5, up to 0.75 lights 8, and above that 11.
    const Case cases[] = {{-1.0f, 0}, {0.0f, 0}, {0.002f, 0}, {0.003f, 2}, {0.25f, 2}, {0.26f, 5},
                          {0.5f, 5},  {0.51f, 8}, {0.75f, 8},  {0.76f, 11}, {1.0f, 11}};
    // Each case runs 250 ms, one read at four per second. With the mic's table reversed, i = 0
    // gives the speaker -1 (0 rows) and the mic 1.0 (11 rows), so each meter must follow only its
    // own flow.
    const int n = static_cast<int>(std::size(cases));
    for (int i = 0; i < n; ++i) {
        // The microphone's meter runs the table backwards at the same time.
        fakes.speaker_peak = cases[i].peak;
        fakes.mic_peak = cases[n - 1 - i].peak;
        run(250ms);
        EXPECT_EQ(shown(speaker), lit_rows(speaker_unlit, cases[i].rows)) << "speaker peak " << cases[i].peak;
        EXPECT_EQ(shown(mic), lit_rows(mic_unlit, cases[n - 1 - i].rows)) << "mic peak " << cases[n - 1 - i].peak;
    }
    // Saves the final window image in the build folder, to inspect by eye.
    cairo_surface_write_to_png(win32::window_surface(page->hwnd()), DORVEX_BINARY_DIR "/ui-level-meters.png");
}

TEST_F(MeterTest, OnlyTheNamesSpeakerAndMicDraw) {
    load_page(three_meters);
    run(300ms);
    // 121 white pixels, the 11 × 11 meter area on this white page.
    const Pixels white(121, 0xFFFFFFFFu);
    ASSERT_EQ(shown(meter("other")), white);
    fakes.speaker_peak = 1.0f;
    fakes.mic_peak = 1.0f;
    run(300ms);
    EXPECT_EQ(shown(meter("speaker")), lit_rows(white, 11));
    EXPECT_EQ(shown(meter("other")), white);
    EXPECT_EQ(shown(page->by_id("nameless")), white);
    // The page has no element named "mic", so only the speaker's meter is ever built.
    ASSERT_EQ(fakes.builds.size(), 1u) << "a meter for the speaker alone";
    EXPECT_TRUE(fakes.builds[0].speaker);
}

// The meters read their peaks four times a second, but a level that stays is not painted again: a
// quiet machine repaints nothing. A change shows at the next tick.
TEST_F(MeterTest, AMeterIsDrawnAgainOnlyWhenItsLevelChanges) {
    struct CountingMeters : htmlayout::peakvolume {
        using peakvolume::peakvolume;
        int draws = 0;
        // Counts only DRAW_CONTENT draws, which are the meter's own painting.
        BOOL on_draw(HELEMENT he, UINT type, HDC hdc, const RECT& rc) override {
            if (type == DRAW_CONTENT) ++draws;
            return peakvolume::on_draw(he, type, hdc, rc);
        }
    };
    auto counting = std::make_unique<CountingMeters>(fakes.factory());
    // The reference is kept before ownership moves into meters, so draws can still be read.
    // load_page then uses this behavior instead of making one.
    CountingMeters& meters_seen = *counting;
    meters = std::move(counting);
    load_page("");
    run(300ms);
    const Pixels speaker_unlit = shown(meter("speaker"));
    const Pixels mic_unlit = shown(meter("mic"));
    fakes.speaker_peak = 0.5f;
    run(300ms);
    ASSERT_EQ(shown(meter("speaker")), lit_rows(speaker_unlit, 5));
    meters_seen.draws = 0;
    // 0.4 and 0.5 both light 5 rows, so the level drawn does not change and nothing repaints.
    fakes.speaker_peak = 0.4f;  // another peak, the same half
    run(2s);
    EXPECT_EQ(meters_seen.draws, 0) << "eight ticks a second repainted the same levels";
    fakes.speaker_peak = 1.0f;
    run(250ms);
    EXPECT_EQ(shown(meter("speaker")), lit_rows(speaker_unlit, 11));
    EXPECT_EQ(meters_seen.draws, 1) << "the speakers' meter alone";
    // 0.3 lights 5 rows on the mic while the speaker keeps its 11.
    fakes.mic_peak = 0.3f;
    run(250ms);
    EXPECT_EQ(shown(meter("mic")), lit_rows(mic_unlit, 5));
    EXPECT_EQ(shown(meter("speaker")), lit_rows(speaker_unlit, 11));
}

TEST_F(MeterTest, AMeterAttachedWhileHiddenTicksOnceShown) {
    std::string hidden = three_meters;
    // Eight characters, the length of id="box", are replaced by the same id plus a display:none
    // style.
    hidden.replace(hidden.find(R"(id="box")"), 8, R"(id="box" style="display:none")");
    load_page(hidden);
    fakes.speaker_peak = 1.0f;
    run(1s);
    HTMLayoutSetStyleAttribute(page->by_id("box"), "display", L"block");
    run(10ms);
    const Pixels white(121, 0xFFFFFFFFu);
    EXPECT_EQ(shown(meter("speaker")), lit_rows(white, 11)) << "drawn with the page";
    // Only the meter's own timer repaints it.
    fakes.speaker_peak = 0.003f;
    // 260 ms, just over one 250 ms tick, so the meter's own timer has run once. 0.003 lights 2
    // rows.
    run(260ms);
    EXPECT_EQ(shown(meter("speaker")), lit_rows(white, 2));
}

TEST_F(MeterTest, WithoutTheLitImageOnlyTheUnlitOneShowsUntilANewAttachFindsIt) {
    {
        // Inside this scope the meter_front image is left out of the resources. Leaving the scope
        // puts it back, and the reload below attaches afresh and finds it.
        testing_support::ProgramResources without_lit_image({}, {L"meter_front"});
        load_page("");
        run(300ms);
        const Pixels unlit = shown(meter("speaker"));
        fakes.speaker_peak = 1.0f;
        run(300ms);
        EXPECT_EQ(shown(meter("speaker")), unlit);
        EXPECT_NE(unlit, lit_rows(unlit, 11));
    }
    // The peak is reset so the capture after the reload is the unlit image.
    fakes.speaker_peak = 0.0f;
    load_page("");
    run(300ms);
    const Pixels unlit = shown(meter("speaker"));
    fakes.speaker_peak = 1.0f;
    run(300ms);
    EXPECT_EQ(shown(meter("speaker")), lit_rows(unlit, 11));
}

TEST_F(MeterTest, AChangeOfDefaultDeviceRebuildsItsFlowsMeterOnce) {
    load_page("");
    ASSERT_EQ(fakes.of(true).size(), 1u);
    ASSERT_EQ(fakes.of(false).size(), 1u);
    run(300ms);
    const Pixels unlit = shown(meter("speaker"));
    fakes.speaker_peak = 1.0f;
    run(250ms);
    ASSERT_EQ(shown(meter("speaker")), lit_rows(unlit, 11));
    const sysclock::ticks changed = sysclock::now();
    world->set_default(eRender, L"spk2");  // one notification for each of the three roles
    ASSERT_TRUE(world->wait_idle());
    run(300ms);
    EXPECT_EQ(fakes.of(true).size(), 1u) << "not yet";
    // The old meter is dropped at once and the meter draws unlit until the rebuild.
    EXPECT_EQ(shown(meter("speaker")), unlit) << "the old meter is gone";
    run(2s);
    auto speaker = fakes.of(true);
    ASSERT_EQ(speaker.size(), 2u);
    // The rebuild comes once, between 500 ms and 1 s after the change, however many notifications
    // arrived.
    EXPECT_GE(speaker[1].at - changed, sysclock::to_ticks(500ms));
    EXPECT_LE(speaker[1].at - changed, sysclock::to_ticks(1s));
    EXPECT_EQ(shown(meter("speaker")), lit_rows(unlit, 11)) << "the new meter shows";
    EXPECT_EQ(fakes.of(false).size(), 1u) << "the microphone's meter stays";

    world->set_default(eCapture, L"mic2");
    ASSERT_TRUE(world->wait_idle());
    run(2s);
    // Changing the capture default rebuilds only the mic's meter. The speaker's count stays 2.
    EXPECT_EQ(fakes.of(false).size(), 2u);
    EXPECT_EQ(fakes.of(true).size(), 2u);
}

TEST_F(MeterTest, ARebuildThatFailsIsTriedAgainOnTheNextTick) {
    load_page("");
    run(300ms);
    const Pixels unlit = shown(meter("speaker"));
    fakes.speaker_peak = 1.0f;
    fakes.failures = 2;
    world->set_default(eRender, L"spk2");
    ASSERT_TRUE(world->wait_idle());
    run(3s);
    auto speaker = fakes.of(true);
    ASSERT_EQ(speaker.size(), 4u) << "the first meter, two failures, the new meter";
    EXPECT_TRUE(speaker[1].failed);
    EXPECT_TRUE(speaker[2].failed);
    EXPECT_FALSE(speaker[3].failed);
    // Retries are one 250 ms tick apart: build 1 fails, build 2 fails 250 ms later, and build 3
    // succeeds 250 ms after that.
    EXPECT_EQ(speaker[2].at - speaker[1].at, sysclock::to_ticks(250ms));
    EXPECT_EQ(speaker[3].at - speaker[2].at, sysclock::to_ticks(250ms));
    EXPECT_EQ(shown(meter("speaker")), lit_rows(unlit, 11)) << "and it shows";
}

TEST_F(MeterTest, AMeterThatCannotBeMadeAtAttachIsMadeByTheTimer) {
    testing_support::TempDir tmp("dorvex-meter-log");
    const std::string log = (tmp.path / "log.txt").string();
    init_logging(std::wstring(log.begin(), log.end()));
    // The speaker's element attaches first on this page, so its attach is the one build that
    // throws.
    fakes.failures = 1;  // the first element of the page: the speakers'
    load_page("");
    const Pixels unlit = shown(meter("speaker"));
    fakes.speaker_peak = 1.0f;
    run(1s);
    auto speaker = fakes.of(true);
    ASSERT_EQ(speaker.size(), 2u);
    EXPECT_TRUE(speaker[0].failed);
    EXPECT_FALSE(speaker[1].failed);
    EXPECT_GE(speaker[1].at - speaker[0].at, sysclock::to_ticks(500ms));
    EXPECT_EQ(shown(meter("speaker")), lit_rows(unlit, 11));
    const auto messages = testing_support::log_messages(log);
    // The count must be exactly one: the failed attach is logged, the timer's later success is
    // not.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Something wrong while peakvoluem::attached"), 1);
    disable_logging();
}

TEST_F(MeterTest, TheUiThreadKeepsTurningWhileAMeterIsRebuilt) {
    load_page("");
    // The waveform's 25 ms timer, as a recording runs it.
    static std::vector<sysclock::ticks> ticks;
    ticks.clear();
    UINT_PTR timer = SetTimer(nullptr, 0, 25, [](HWND, UINT, UINT_PTR, DWORD) { ticks.push_back(sysclock::now()); });
    world->set_default(eRender, L"spk2");
    world->set_default(eCapture, L"mic2");
    ASSERT_TRUE(world->wait_idle());
    run(2s);
    KillTimer(nullptr, timer);
    ASSERT_EQ(fakes.of(true).size(), 2u);
    ASSERT_EQ(fakes.of(false).size(), 2u);
    // Of the 80 possible 25 ms ticks in 2 s, more than 50 must arrive.
    ASSERT_GT(ticks.size(), 50u);
    sysclock::ticks longest = 0;
    for (std::size_t i = 1; i < ticks.size(); ++i) longest = std::max(longest, ticks[i] - ticks[i - 1]);
    // Across both rebuilds, no gap between ticks reaches two timer periods.
    EXPECT_LT(longest, sysclock::to_ticks(50ms));
}

TEST_F(MeterTest, TheMetersAndTheNotificationsGoWithTheLastMeterElement) {
    load_page("");
    // Two meters, speaker and mic, share one registered notification client.
    EXPECT_EQ(*fakes.alive, 2);
    EXPECT_EQ(world->notification_clients(), 1u);
    page.reset();
    EXPECT_EQ(*fakes.alive, 0);
    EXPECT_EQ(world->notification_clients(), 0u);
    // A new page gets new ones, and they follow changes again.
    load_page("");
    EXPECT_EQ(*fakes.alive, 2);
    EXPECT_EQ(world->notification_clients(), 1u);
    world->set_default(eRender, L"spk2");
    ASSERT_TRUE(world->wait_idle());
    run(2s);
    // Three speaker builds: one on the first page, one on the reloaded page, and one rebuild after
    // the change.
    EXPECT_EQ(fakes.of(true).size(), 3u);
}

namespace {

long times_logged(const std::string& log, const std::string& message) {
    auto messages = testing_support::log_messages(log);
    return std::count(messages.begin(), messages.end(), message);
}

}  // namespace

TEST_F(MeterTest, ADeviceMeterReadsItsDefaultEndpoint) {
    testing_support::TempDir tmp("dorvex-meter-log");
    const std::string log = (tmp.path / "log.txt").string();
    init_logging(std::wstring(log.begin(), log.end()));
    world->configure(L"spk", [](sim::DeviceConfig& c) { c.signal = sim::Signal::sine(440, 0.5); });
    world->configure(L"mic", [](sim::DeviceConfig& c) { c.signal = sim::Signal::sine(440, 0.25); });
    struct Case {
        const char* what;
        bool speaker;
        std::vector<sim::Failure> failures;
        float peak;  // -1: dark
        bool logged;
    };
    const Case cases[] = {
        {"speakers", true, {}, 0.5f, false},
        {"microphone", false, {}, 0.25f, false},
        {"no enumerator", true, {{"CoCreateInstance", E_FAIL, L"", 0, -1}}, -1.0f, true},
        {"no default device", false, {{"IMMDeviceEnumerator::GetDefaultAudioEndpoint", E_NOTFOUND, L"", 0, -1}}, -1.0f, true},
        {"no client", true, {{"IMMDevice::Activate", E_FAIL, L"", 0, 1}}, -1.0f, false},
        {"client refused", false, {{"IAudioClient::Initialize", AUDCLNT_E_DEVICE_IN_USE, L"", 0, -1}}, -1.0f, false},
        {"no peak meter", true, {{"IMMDevice::Activate", E_NOINTERFACE, L"", 1, 1}}, -1.0f, false},
    };
    for (const Case& c : cases) {
        // Failures are injected only for the meter's construction, then cleared, so the peak read
        // later runs normally.
        for (const auto& f : c.failures) world->fail(f);
        long before = times_logged(log, "Unable to initialize audio meter.");
        device_meter m(c.speaker);
        world->clear_failures();
        clock->advance(20ms);
        // -1 is the dark value. Every failure case reads it, but only the enumerator and
        // default-device failures write the "Unable to initialize" line.
        if (c.peak < 0) {
            EXPECT_EQ(m.peak(), -1.0f) << c.what;
        } else {
            EXPECT_NEAR(m.peak(), c.peak, 0.01f) << c.what;
        }
        EXPECT_EQ(times_logged(log, "Unable to initialize audio meter.") - before, c.logged ? 1 : 0) << c.what;
    }
    disable_logging();
}

TEST_F(MeterTest, MetersWhoseNotificationsCannotRegisterStayOnTheirDevices) {
    testing_support::TempDir tmp("dorvex-meter-log");
    const std::string log = (tmp.path / "log.txt").string();
    init_logging(std::wstring(log.begin(), log.end()));
    // Registration fails once during the page load. The meters are still built, but they never
    // hear of the change below, so the speaker build count stays 1.
    world->fail({"IMMDeviceEnumerator::RegisterEndpointNotificationCallback", E_FAIL, L"", 0, -1});
    load_page("");
    world->clear_failures();
    EXPECT_EQ(times_logged(log, "Unable to initialize system device events."), 1);
    world->set_default(eRender, L"spk2");
    ASSERT_TRUE(world->wait_idle());
    run(2s);
    EXPECT_EQ(fakes.of(true).size(), 1u);
    disable_logging();
}

TEST(DeviceEvent, CallsTheFunctionOfTheFlowForEachRoleAndSwallowsWhatItThrows) {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    {
        // The world lives in an inner scope so it is destroyed before CoUninitialize.
        auto world = sim::World::install();
        std::atomic<int> render{0}, capture{0};
        auto events = device_event::make([&] { ++render; },
                                         [&] {
                                             ++capture;
                                             throw std::runtime_error("from the function");
                                         });
        EXPECT_EQ(world->notification_clients(), 1u);
        // A notification for eAll reaches neither function. Only eRender and eCapture are
        // dispatched, once per role, giving 3 calls each.
        EXPECT_EQ(events->OnDefaultDeviceChanged(eAll, eConsole, nullptr), S_OK);
        for (ERole role : {eConsole, eMultimedia, eCommunications}) {
            EXPECT_EQ(events->OnDefaultDeviceChanged(eRender, role, L"spk"), S_OK);
            // The capture function throws every time, yet S_OK is still returned.
            EXPECT_EQ(events->OnDefaultDeviceChanged(eCapture, role, L"mic"), S_OK);
        }
        EXPECT_EQ(render, 3);
        EXPECT_EQ(capture, 3);
        void* object = nullptr;
        EXPECT_EQ(events->QueryInterface(__uuidof(IMMNotificationClient), &object), S_OK);
        // The same object comes back as IMMNotificationClient with a reference added, which the
        // next line releases.
        EXPECT_EQ(object, static_cast<IMMNotificationClient*>(events.get()));
        static_cast<IUnknown*>(object)->Release();
        // An interface that is not supported gives E_NOINTERFACE and sets the output to null.
        EXPECT_EQ(events->QueryInterface(__uuidof(IAudioClient), &object), E_NOINTERFACE);
        EXPECT_EQ(object, nullptr);
        events.reset();
        // Destroying the last reference unregisters the client from the world.
        EXPECT_EQ(world->notification_clients(), 0u);
    }
    CoUninitialize();
}
