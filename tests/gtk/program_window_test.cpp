// The dorvex program on a display, used as a user uses it: a private PulseAudio daemon plays a
// tone into the speakers and another into the microphone, the pointer and the keys are XTest's,
// and the places to click are the elements' boxes of the program's own pages, laid out here.
// What the program did is read back from the screen (pixels at known boxes), from the files it
// wrote (the sox command's view of them) and from the speakers' monitor. Screenshots go into the
// build folder ("gtk-window-*.png").
#include <X11/keysym.h>
#include <signal.h>
#include <string.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "tests/gtk/drag_source.h"
#include "tests/gtk/program_run.h"
#include "tests/support/program_window.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/scoped_env.h"
#include "tests/support/shell.h"

namespace gtk_tests {
namespace {

using namespace std::chrono_literals;
using testing_support::PageWindow;
using testing_support::PulseDaemon;

constexpr int window_width = testing_support::main_window_width;
constexpr int window_height = testing_support::main_window_height;
using testing_support::border_box;
using testing_support::MainWindowBoxes;
using testing_support::middle;
using testing_support::recording_red;

// The settings dialog's WAV rate box, its 44100 Hz option once the box is open, and OK.
struct SettingsBoxes {
    RECT rate, rate_44100, ok;

    static SettingsBoxes lay_out(int width, int height) {
        PageWindow page(width, height);
        SettingsBoxes b{};
        if (!page.load_program_page("SettingBox")) return b;
        b.rate = border_box(page.by_id("wav_frq"));
        b.ok = border_box(page.by_id("ok-button"));
        page.click(page.by_id("wav_frq"));
        b.rate_44100 = border_box(page.first("#wav_frq option[value=\"44100\"]"));
        return b;
    }
};

class ProgramWindowTest : public GtkTest {
protected:
    static void SetUpTestSuite() {
        daemon_failure_ = daemon_.start_for_this_process();
    }
    static void TearDownTestSuite() { daemon_.stop(); }

    void SetUp() override {
        GtkTest::SetUp();
        ASSERT_TRUE(daemon_.running()) << daemon_failure_;
        std::filesystem::create_directories(recordings_);
        // Laid out in a window of this process that is gone before the program starts.
        boxes_ = MainWindowBoxes::lay_out();
    }

    // Starts the program with its first start's tutorial done and the file dialog opening in the
    // recordings' folder on WAV; waits for its window and its first frame (the waveform's grid).
    void start() {
        run_ = std::make_unique<ProgramRun>(
            home_, std::vector<std::string>{"--tutorial_loaded=1", "--default_dir=" + recordings_, "--default_index=3"},
            true);
        const std::string not_shown = wait_for_first_frame(x(), boxes_.monitor, window_);
        ASSERT_EQ(not_shown, "") << run_->errors();
        EXPECT_EQ(window_.width, window_width);
        EXPECT_EQ(window_.height, window_height);
        // Centred on the screen, as a first start places it.
        EXPECT_EQ(window_.x, (1280 - window_width) / 2);
        EXPECT_EQ(window_.y, (800 - window_height) / 2);
    }

    // A point of the page on the screen.
    POINT at(POINT page_point) const { return POINT{window_.x + page_point.x, window_.y + page_point.y}; }
    POINT at(const RECT& page_box) const { return at(middle(page_box)); }
    RECT on_screen(const RECT& page_box) const {
        return RECT{window_.x + page_box.left, window_.y + page_box.top, window_.x + page_box.right,
                    window_.y + page_box.bottom};
    }

    void click(POINT screen) { x().click(screen.x, screen.y); }

    // Drops the file on the waveform and plays it: the caption turns green while it plays.
    void drop_and_play(const std::string& file) {
        {
            DragSource source({"file://" + file});
            ASSERT_TRUE(run_until([&] { return source.mapped(); }));
            drag_from_source(x(), at(boxes_.monitor));
            ASSERT_TRUE(run_until([&] { return source.ended(); }));
        }
        // The dropped file is the current one: its length is the slider's range, the state "Ready".
        ASSERT_TRUE(run_until([&] { return x().find_window(main_title, &window_) != 0; }));
        run_for(500ms);
        click(at(boxes_.play));
        ASSERT_TRUE(run_until(
            [&] {
                const unsigned long p = caption_pixel();
                const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
                return g > 150 && r < g - 20 && b < 60;
            },
            10000ms))
            << std::hex << caption_pixel() << "\n" << run_->errors();
    }

    // What the speakers play for the next `seconds`, heard on their monitor, in a file of the
    // test's folder; its path.
    std::string hear(const std::string& name, double seconds) {
        const std::string heard = home_ / name;
        testing_support::shell("timeout 10 sox -q -t pulseaudio spk.monitor -r 44100 -c 2 '" + heard + "' trim 0 " +
                               std::to_string(seconds));
        return heard;
    }

    // A key pressed and released; with Shift held for `shifted`.
    void key(KeySym k, bool shifted = false) {
        if (shifted) x().key(XK_Shift_L, true);
        x().key(k, true);
        x().key(k, false);
        if (shifted) x().key(XK_Shift_L, false);
    }

    // Without a window manager the keys go to the window under the pointer: the pointer rests on
    // the caption band, away from the title and the system buttons.
    void keyboard_to_window() {
        const POINT band = at(POINT{300, 20});
        x().move(band.x, band.y);
        run_for(100ms);
    }

    // Whether the dotted focus mark runs along the top of a page box, two pixels out, on the screen.
    bool focus_marked(const RECT& page_box, unsigned long ink) {
        const POINT corner = at(POINT{page_box.left - 2, page_box.top - 2});
        if (pixel_when(corner.x, corner.y, ink) != ink) return false;
        int inked = 0;
        for (LONG px = corner.x; px < corner.x + (page_box.right - page_box.left); ++px)
            inked += x().pixel(px, corner.y) == ink ? 1 : 0;
        return inked >= (page_box.right - page_box.left) / 3;
    }

    // The caption status's colour, read in the middle of its box.
    unsigned long caption_pixel() { return x().pixel(at(boxes_.caption_status).x, at(boxes_.caption_status).y); }
    bool caption_is(unsigned long rgb) {
        return run_until([&] { return caption_pixel() == rgb; }, 10000ms);
    }

    // Clicks record, answers the file dialog that asks for a new file's name with `name` (typed,
    // then Return) and waits for the caption's recording colour.
    void record_into(const std::string& name) {
        click(at(boxes_.record));
        // The file dialog is the first of GTK's own windows that the program shows: it is built
        // as slowly as the program's first window, and waited for as long.
        ASSERT_TRUE(testing_support::answer_file_dialog(x(), name, program_start_guard, &accepted_at_))
            << run_->errors();
        // A microphone that speaks from when it is listened to: a pipe written ahead holds a backlog.
        speak_into_microphone();
        ASSERT_TRUE(caption_is(recording_red)) << std::hex << caption_pixel() << "\n" << run_->errors();
    }

    void screenshot(const std::string& name) {
        x().screenshot(window_.x, window_.y, window_.width, window_.height,
                       std::string(DORVEX_BINARY_DIR "/gtk-window-") + name + ".png");
    }

    // Plays a tone into the speakers for `seconds`, in a process of its own (ended with the test).
    void play_speaker_tone(double seconds, int hz) {
        speakers_ = testing_support::start_child(
            {"sox", "-q", "-n", "-r", "48000", "-c", "2", "-t", "pulseaudio", "spk", "synth", std::to_string(seconds),
             "sine", std::to_string(hz), "gain", "-6"},
            home_ / "speakers.log");
    }

    void TearDown() override {
        stop_tones();
        run_.reset();
        GtkTest::TearDown();
    }

    void stop_tones() {
        stop_microphone_ = true;
        if (microphone_.joinable()) microphone_.join();
        testing_support::stop_child(speakers_);
    }

    void speak_into_microphone() {
        stop_microphone_ = false;
        microphone_ = std::thread([this] { testing_support::feed_tone(daemon_.mic_fifo(), 300, stop_microphone_); });
    }

    static inline PulseDaemon daemon_;
    static inline std::string daemon_failure_;
    testing_support::TempDir home_{"dorvex-window"};
    const std::string recordings_ = home_ / "rec";
    MainWindowBoxes boxes_{};
    std::unique_ptr<ProgramRun> run_;
    std::chrono::steady_clock::time_point accepted_at_{};
    XRectangle window_{};
    std::thread microphone_;
    std::atomic<bool> stop_microphone_{false};
    pid_t speakers_ = -1;
};

TEST_F(ProgramWindowTest, ARecordingPausedAndResumedHoldsTheTonesForTheTimeItRan) {
    using clock = std::chrono::steady_clock;
    ASSERT_NO_FATAL_FAILURE(start());
    // Once the window shows: a slow start must not use up the tone before the recording.
    play_speaker_tone(30, 3000);
    ASSERT_NO_FATAL_FAILURE(record_into("take"));
    const clock::time_point started_seen = clock::now();
    // The waveform and the meters move while it records.
    run_for(1500ms);
    screenshot("recording");
    run_for(500ms);
    const clock::time_point pause_click = clock::now();
    click(at(boxes_.pause));
    ASSERT_TRUE(run_until([&] { return caption_pixel() != recording_red; }, 10000ms));
    const clock::time_point paused_seen = clock::now();
    screenshot("paused");
    // Paused for 2 s and twice as long again as the window took to answer the start and the
    // pause: a whole file reaches the length that a pause which kept recording gives (below) only
    // when the program's answers to the start and the stop lag by the whole pause; the stop's,
    // still to come, is judged by the pause's.
    run_for(2000ms + 2 * std::chrono::duration_cast<std::chrono::milliseconds>((started_seen - accepted_at_) +
                                                                                 (paused_seen - pause_click)));
    const clock::time_point resume_click = clock::now();
    click(at(boxes_.record));
    ASSERT_TRUE(caption_is(recording_red));
    const clock::time_point resumed_seen = clock::now();
    run_for(1500ms);
    const clock::time_point stop_click = clock::now();
    click(at(boxes_.stop));
    ASSERT_TRUE(run_until([&] { return caption_pixel() != recording_red; }, 10000ms));
    const clock::time_point stopped_seen = clock::now();
    screenshot("stopped");
    stop_tones();

    const std::string file = recordings_ + "/take.wav";
    ASSERT_TRUE(run_until([&] { return testing_support::file_seconds(file) > 0; }, 10000ms)) << run_->errors();
    // Each request reached the program between its click (the Return that took the file dialog's
    // answer, for the start) and the caption showing it, so the file's length lies between the
    // shortest and the longest spans those allow; the audio still on its way in the capture at a
    // request is kept, which the small allowance covers.
    auto seconds = [](clock::duration d) { return std::chrono::duration<double>(d).count(); };
    const double shortest = seconds((pause_click - started_seen) + (stop_click - resumed_seen));
    const double longest = seconds((paused_seen - accepted_at_) + (stopped_seen - resume_click));
    const double allowance = 0.25;
    const double recorded = testing_support::file_seconds(file);
    EXPECT_GE(recorded, shortest - allowance);
    EXPECT_LE(recorded, longest + allowance);
    // A pause that kept recording would have recorded from the caption's start at the latest to
    // the stop's click at the earliest, the whole pause with the answers around it included.
    EXPECT_LT(recorded, seconds(stop_click - started_seen) - allowance) << "the pause kept recording";
    EXPECT_EQ(testing_support::shell_output("soxi -r '" + file + "'"), "22050\n");
    testing_support::expect_both_tones(file, 600, 3000, 0.3);
}

// SIGTERM, SIGINT and SIGHUP (a service manager, Ctrl-C, a closed terminal) end the program as its
// close box does: the recording ends with a whole file in every format, the settings are saved
// and the log ends with the closing line. One test a case: ctest spreads them over the cores.
struct SignalCase {
    const char* name;  // typed into the file dialog
    int signal;
};
constexpr SignalCase signal_cases[] = {{"signal.wav", SIGTERM}, {"signal.mp3", SIGTERM}, {"signal.ogg", SIGTERM},
                                       {"signal.m4a", SIGTERM}, {"hung-up.wav", SIGHUP},  {"interrupted.mp3", SIGINT}};
void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name << " SIG" << sigabbrev_np(c.signal); }

class ProgramWindowSignalTest : public ProgramWindowTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(ProgramWindowSignalTest, AStopSignalEndsTheRecordingWithAWholeFileAndClosesTheProgram) {
    const SignalCase& k = GetParam();
    const std::string data = home_ / "data/Dorvex";
    play_speaker_tone(30, 3000);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(record_into(k.name));
    run_for(1500ms);
    run_->send_signal(k.signal);
    EXPECT_EQ(run_->wait_for_end(30000ms), 0) << run_->errors();
    stop_tones();

    const std::string file = recordings_ + "/" + k.name;
    const double declared = testing_support::declared_seconds(file);
    const double decoded = testing_support::decoded_seconds(file);
    EXPECT_GT(decoded, 1.0);
    EXPECT_NEAR(declared, decoded, 0.05);
    const std::string log = testing_support::read_bytes(data + "/log.txt");
    const std::size_t signalled = log.find(std::string("SIG") + sigabbrev_np(k.signal) + ": the program closes.");
    ASSERT_NE(signalled, std::string::npos) << log;
    EXPECT_NE(log.find("Karvelin Dorvex: Closed. ", signalled), std::string::npos) << log;
    EXPECT_TRUE(std::filesystem::is_regular_file(data + "/config/misc.cfg"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramWindowSignalTest, ::testing::ValuesIn(signal_cases), case_name<SignalCase>);

// A stop signal while a modal dialog runs (here the settings dialog) ends the dialog's loop, then
// the program, which still saves its settings and logs its closing line.
TEST_F(ProgramWindowTest, AStopSignalDuringAModalDialogEndsTheProgram) {
    const std::string data = home_ / "data/Dorvex";
    std::filesystem::remove(data + "/config/misc.cfg");
    start();
    ASSERT_TRUE(choose_from_menu(at(boxes_.options), on_screen(boxes_.settings_item)));
    ASSERT_TRUE(run_until([&] { return x().find_window("Settings") != 0; }, 10000ms)) << run_->errors();
    run_->send_signal(SIGTERM);
    EXPECT_EQ(run_->wait_for_end(30000ms), 0) << run_->errors();
    const std::string log = testing_support::read_bytes(data + "/log.txt");
    const std::size_t signalled = log.find("SIGTERM: the program closes.");
    ASSERT_NE(signalled, std::string::npos) << log;
    EXPECT_NE(log.find("Karvelin Dorvex: Closed. ", signalled), std::string::npos) << log;
    EXPECT_TRUE(std::filesystem::is_regular_file(data + "/config/misc.cfg"));
}

TEST_F(ProgramWindowTest, TheWavRateChosenInTheSettingsDialogIsTheNextRecordingsRate) {
    start();
    // The button sits in the window's bottom right corner: the menu opens above it, inside the window.
    ASSERT_LE(boxes_.settings_item.right, window_width);
    ASSERT_LE(boxes_.settings_item.bottom, boxes_.options.top);
    ASSERT_TRUE(choose_from_menu(at(boxes_.options), on_screen(boxes_.settings_item), [&] { screenshot("menu"); }));
    XRectangle dialog{};
    ASSERT_TRUE(run_until([&] { return x().find_window("Settings", &dialog) != 0; }, 10000ms)) << run_->errors();
    SettingsBoxes settings = SettingsBoxes::lay_out(dialog.width, dialog.height);
    run_for(100ms);
    auto in_dialog = [&](const RECT& box) {
        return POINT{dialog.x + (box.left + box.right) / 2, dialog.y + (box.top + box.bottom) / 2};
    };
    // The rate's box shows what the settings hold, 22050 Hz, until the user picks another.
    click(in_dialog(settings.rate));
    run_for(300ms);
    x().screenshot(dialog.x, dialog.y, dialog.width, dialog.height, DORVEX_BINARY_DIR "/gtk-window-settings.png");
    click(in_dialog(settings.rate_44100));
    run_for(200ms);
    click(in_dialog(settings.ok));
    ASSERT_TRUE(run_until([&] { return x().find_window("Settings") == 0; }, 10000ms));

    play_speaker_tone(30, 3000);
    ASSERT_NO_FATAL_FAILURE(record_into("rate"));
    run_for(1000ms);
    click(at(boxes_.stop));
    ASSERT_TRUE(run_until([&] { return caption_pixel() != recording_red; }, 10000ms));
    const std::string file = recordings_ + "/rate.wav";
    ASSERT_TRUE(run_until([&] { return testing_support::file_seconds(file) > 0; }, 10000ms)) << run_->errors();
    EXPECT_EQ(testing_support::shell_output("soxi -r '" + file + "'"), "44100\n");
}

TEST_F(ProgramWindowTest, AWavDroppedOnTheWindowPlaysIntoTheSpeakers) {
    const std::string tune = recordings_ + "/tune.wav";
    ASSERT_EQ(testing_support::shell("sox -n -r 44100 -c 2 -b 16 '" + tune + "' synth 8 sine 1000 gain -6"), 0);
    start();
    ASSERT_NO_FATAL_FAILURE(drop_and_play(tune));
    // What the speakers play, heard on their monitor: the file's tone.
    const std::string heard = hear("heard.wav", 3);
    run_for(100ms);
    screenshot("playing");
    // The waveform keeps its background and grid while the file plays.
    const POINT midline = at(testing_support::waveform_midline(boxes_.monitor));
    EXPECT_EQ(x().pixel(midline.x, midline.y), testing_support::waveform_midline_colour);
    EXPECT_GT(testing_support::band_rms(heard, 1000, 0.0), 0.05);
    EXPECT_LT(testing_support::band_rms(heard, 3000, 0.0), 0.01);
    click(at(boxes_.stop));
}

TEST_F(ProgramWindowTest, TheCaptionMovesTheWindowAndTheBottomBorderSizesIt) {
    start();
    const XRectangle before = window_;
    // The caption band, away from the title and the system buttons.
    drag(at(POINT{300, 20}), at(POINT{300 + 60, 20 + 40}));
    XRectangle moved{};
    ASSERT_TRUE(
        run_until([&] { return x().find_window(main_title, &moved) != 0 && moved.x == before.x + 60; }, 10000ms))
        << moved.x << "," << moved.y;
    EXPECT_EQ(moved.y, before.y + 40);
    EXPECT_EQ(moved.width, before.width);
    window_ = moved;
    // The last row is the bottom border.
    drag(at(POINT{240, window_height - 1}), at(POINT{240, window_height - 1 + 80}));
    XRectangle sized{};
    ASSERT_TRUE(run_until(
        [&] { return x().find_window(main_title, &sized) != 0 && sized.height == before.height + 80; }, 10000ms))
        << sized.height;
    EXPECT_EQ(sized.x, moved.x);
    EXPECT_EQ(sized.y, moved.y);
    EXPECT_EQ(sized.width, before.width);
    window_ = sized;
    // The page follows: the toolbar stands at the new bottom.
    EXPECT_EQ(pixel_when(at(boxes_.record).x, at(boxes_.record).y + 80, 0xD33E3E), 0xD33E3Eul);
    screenshot("sized");
}

// The options menu by the keys alone: Shift+Tab reaches the options button (the last of the tab
// order), Return opens its menu with "Settings" marked, and the arrows, a letter, Return and Space
// choose each item. What "Open log file" and Help open is what a desktop launcher (gio) is asked.
TEST_F(ProgramWindowTest, SettingsTheLogAndHelpAreChosenFromTheOptionsMenuByKeysAlone) {
    testing_support::TempDir bin("dorvex-launcher");
    const std::string opened = home_ / "opened.txt";
    {
        std::ofstream launcher(bin / "gio");
        launcher << "#!/bin/sh\necho \"$@\" >> '" << opened << "'\n";
    }
    std::filesystem::permissions(bin / "gio", std::filesystem::perms::owner_all);
    ScopedEnv path("PATH", bin.path.string() + ":" + std::getenv("PATH"));
    auto opened_lines = [&] {
        std::vector<std::string> lines;
        std::istringstream text(testing_support::read_bytes(opened));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
    };
    // The menu's items, laid out open in a window of this process.
    RECT items[3]{};
    {
        PageWindow page(window_width, window_height);
        ASSERT_TRUE(page.load_program_page("Default"));
        page.click(page.by_id("help-button"));
        int n = 0;
        for (UINT i = 0; n < 3; ++i) {
            HELEMENT child = nullptr;
            ASSERT_EQ(HTMLayoutGetNthChild(page.by_id("options_menu"), i, &child), HLDOM_OK);
            if (PageWindow::id_of(child) == "li") items[n++] = border_box(child);
        }
    }
    constexpr unsigned long accent = 0x7770BF;  // the marked item
    constexpr unsigned long ink = 0x2C3E4F;     // the focus mark on the page
    // A point of an item beside its text, where the mark's colour shows.
    auto marked = [&](int item) {
        const POINT p = at(POINT{items[item].left + 4, (items[item].top + items[item].bottom) / 2});
        return pixel_when(p.x, p.y, accent) == accent;
    };
    start();
    keyboard_to_window();
    key(XK_Tab, true);
    ASSERT_TRUE(focus_marked(boxes_.options, ink)) << "the options button has the focus\n" << run_->errors();

    key(XK_Return);
    ASSERT_TRUE(marked(0)) << "opened by a key, the menu marks its first item";
    screenshot("menu-keys");
    key(XK_Return);
    XRectangle dialog{};
    ASSERT_TRUE(run_until([&] { return x().find_window("Settings", &dialog) != 0; }, 10000ms)) << run_->errors();
    x().move(dialog.x + dialog.width / 2, dialog.y + 10);
    run_for(300ms);
    key(XK_Escape);
    ASSERT_TRUE(run_until([&] { return x().find_window("Settings") == 0; }, 10000ms)) << "Escape cancels the dialog";
    EXPECT_TRUE(opened_lines().empty());

    keyboard_to_window();
    key(XK_Return);
    ASSERT_TRUE(marked(0));
    key(XK_Down);
    ASSERT_TRUE(marked(1)) << "Down marks the next item";
    key(XK_space);
    ASSERT_TRUE(run_until([&] { return opened_lines().size() == 1; }, 10000ms)) << run_->errors();
    EXPECT_EQ(opened_lines()[0], "open " + (home_ / "data/Dorvex/log.txt"));

    key(XK_Return);
    ASSERT_TRUE(marked(0));
    key(XK_h);
    ASSERT_TRUE(marked(2)) << "the letter marks Help";
    key(XK_Return);
    ASSERT_TRUE(run_until([&] { return opened_lines().size() == 2; }, 10000ms)) << run_->errors();
    EXPECT_EQ(opened_lines()[1].rfind("open file://", 0), 0u) << opened_lines()[1];
    EXPECT_NE(opened_lines()[1].find("dorvex-support.html"), std::string::npos) << opened_lines()[1];
    // Each chosen item closed the menu: the button's place shows the page again.
    run_for(300ms);
    const POINT first = at(POINT{items[0].left + 4, (items[0].top + items[0].bottom) / 2});
    EXPECT_NE(x().pixel(first.x, first.y), accent);
    EXPECT_EQ(opened_lines().size(), 2u);
}

// The time slider by the keys while a file plays: the file's first fifteen seconds are a 1000 Hz
// tone, the next fifteen a 3000 Hz one. Shift+Tab brings the focus to the slider; five Page Ups (a
// tenth of the length each) seek into the second half, which the speakers then play; Home seeks to
// the start.
TEST_F(ProgramWindowTest, TheSliderMovedByTheKeysSeeksWhileAFilePlays) {
    const std::string tune = recordings_ + "/halves.wav";
    for (const auto& [name, hz] : {std::pair{"low.wav", "1000"}, std::pair{"high.wav", "3000"}}) {
        const std::string half = home_ / name;
        ASSERT_EQ(testing_support::shell("sox -n -r 44100 -c 2 -b 16 '" + half + "' synth 15 sine " + hz + " gain -6"),
                  0);
    }
    ASSERT_EQ(testing_support::shell("sox '" + home_ / "low.wav" + "' '" + home_ / "high.wav" + "' '" + tune + "'"), 0);
    RECT slider{};
    {
        PageWindow page(window_width, window_height);
        ASSERT_TRUE(page.load_program_page("Default"));
        slider = border_box(page.by_id("slider0"));
    }
    start();
    ASSERT_NO_FATAL_FAILURE(drop_and_play(tune));
    // The play button has the focus from its click; Shift+Tab goes back to the slider, the element
    // before the transport buttons.
    keyboard_to_window();
    bool reached = false;
    for (int i = 0; i < 8 && !reached; ++i) {
        key(XK_Tab, true);
        run_for(100ms);
        const POINT corner = at(POINT{slider.left - 2, slider.top - 2});
        reached = x().pixel(corner.x, corner.y) == 0x2C3E4Ful;
    }
    ASSERT_TRUE(reached) << "the slider takes the focus and shows its mark";
    ASSERT_TRUE(focus_marked(slider, 0x2C3E4F));
    // The slider's second half on the screen, where the thumb is not yet.
    const RECT second_half = on_screen(RECT{(slider.left + slider.right) / 2, slider.top, slider.right, slider.bottom});
    auto second_half_pixels = [&] {
        return x().pixels(second_half.left, second_half.top, second_half.right - second_half.left,
                          second_half.bottom - second_half.top);
    };
    const std::vector<unsigned long> thumb_before = second_half_pixels();
    for (int i = 0; i < 5; ++i) key(XK_Page_Up);
    ASSERT_TRUE(run_until([&] { return second_half_pixels() != thumb_before; }, 10000ms)) << "the thumb moved on";
    // The time label follows at the controller's next tick.
    run_for(300ms);
    screenshot("slider-keys");
    const std::string later = hear("later.wav", 1.5);
    EXPECT_GT(testing_support::band_rms(later, 3000, 0.5), 0.05) << "the second half plays";
    EXPECT_LT(testing_support::band_rms(later, 1000, 0.5), 0.01);

    key(XK_Home);
    ASSERT_TRUE(run_until([&] { return second_half_pixels() == thumb_before; }, 10000ms)) << "the thumb went back";
    const std::string again = hear("again.wav", 1.5);
    EXPECT_GT(testing_support::band_rms(again, 1000, 0.5), 0.05) << "Home: the first half again";
    EXPECT_LT(testing_support::band_rms(again, 3000, 0.5), 0.01);
    click(at(boxes_.stop));
}

}  // namespace
}  // namespace gtk_tests
