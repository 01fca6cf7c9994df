// The dorvex program's windows closed and moved as users close and move them: the main window by
// its close box and by the window manager's close while it is minimised, the settings dialog and
// the message box by their caption bands, close boxes, buttons and Escape. Each run must end cleanly (exit
// status 0, nothing from a sanitizer on its standard error, the closing line in its log) and leave
// its settings files, the main window's place among them. The program runs on the simulated audio
// devices and the null playback output. Screenshots go into the build folder ("gtk-closing-*.png").
// A stop signal (SIGTERM, SIGHUP) while a modal dialog or menu waits for input ends the program the
// same way, and the program uses no processor while it waits.
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <X11/keysym.h>

#include "tests/gtk/drag_source.h"
#include "tests/gtk/program_run.h"
#include "tests/support/program_window.h"
#include "tests/support/scoped_env.h"
#include "tests/support/shell.h"

namespace gtk_tests {
namespace {

using namespace std::chrono_literals;
using testing_support::border_box;
using testing_support::middle;
using testing_support::PageWindow;

// The dialogs' caption band, as their style sheet paints it.
constexpr unsigned long caption_band_colour = 0x2C3E4F;

// Where a page's elements stand in a window of its size, laid out in this process.
std::vector<RECT> page_boxes(const std::string& page_name, int width, int height, const std::vector<std::string>& ids) {
    PageWindow page(width, height);
    page.load_program_page(page_name);
    std::vector<RECT> boxes;
    for (const std::string& id : ids) boxes.push_back(border_box(page.by_id(id)));
    return boxes;
}

// "key = value" lines of a settings file (UTF-16 with a byte-order mark, ASCII values).
std::vector<std::string> settings_lines(const std::string& path) {
    const std::string bytes = testing_support::read_bytes(path);
    std::string text;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) text += bytes[i];
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

class ProgramClosingTest : public GtkTest {
protected:
    void SetUp() override {
        GtkTest::SetUp();
        boxes_ = testing_support::MainWindowBoxes::lay_out();
    }

    void TearDown() override {
        run_.reset();
        GtkTest::TearDown();
    }

    // Starts the program with its tutorial done; waits for its main window.
    void start(std::vector<std::string> args = {}) {
        args.insert(args.begin(), "--tutorial_loaded=1");
        run_ = std::make_unique<ProgramRun>(home_, args, true);
        const std::string not_shown = wait_for_first_frame(x(), boxes_.monitor, window_);
        ASSERT_EQ(not_shown, "") << run_->errors();
    }

    POINT at(const XRectangle& window, POINT p) const { return POINT{window.x + p.x, window.y + p.y}; }
    void click(POINT screen) { x().click(screen.x, screen.y); }
    void click(const XRectangle& window, const RECT& box) { click(at(window, middle(box))); }
    // Escape with the pointer over the window: without a window manager the keys go where the
    // pointer is.
    void escape_over(const XRectangle& window) {
        x().move(window.x + window.width / 2, window.y + window.height / 2);
        x().key(XK_Escape, true);
        x().key(XK_Escape, false);
    }

    void screenshot(const XRectangle& w, const std::string& name) {
        x().screenshot(w.x, w.y, w.width, w.height, std::string(DORVEX_BINARY_DIR "/gtk-closing-") + name + ".png");
    }

    // The program ended by itself, with status 0, nothing reported by a sanitizer, no crash dump,
    // and the closing line last in its log.
    void expect_clean_end() {
        ASSERT_EQ(run_->wait_for_end(30000ms), 0) << run_->errors();
        const std::string errors = run_->errors();
        for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error"})
            EXPECT_EQ(errors.find(report), std::string::npos) << errors;
        for (const auto& entry : std::filesystem::directory_iterator(data_folder()))
            EXPECT_NE(entry.path().extension(), ".dmp") << entry.path();
        const std::string log = testing_support::read_bytes(data_folder() + "/log.txt");
        const std::string closing = "Karvelin Dorvex: Closed. \n";
        EXPECT_TRUE(log.size() >= closing.size() && log.compare(log.size() - closing.size(), closing.size(), closing) == 0)
            << log;
    }

    std::string data_folder() const { return home_ / "data/Dorvex"; }
    std::vector<std::string> misc() const { return settings_lines(data_folder() + "/config/misc.cfg"); }

    // The place the settings hold for the main window.
    POINT stored_place() const {
        POINT p{-1, -1};
        for (const std::string& line : misc()) {
            if (line.rfind("winx = ", 0) == 0) p.x = std::stoi(line.substr(7));
            if (line.rfind("winy = ", 0) == 0) p.y = std::stoi(line.substr(7));
        }
        return p;
    }

    // Opens the settings dialog through the options menu.
    XRectangle open_settings() {
        const POINT item = at(window_, POINT{boxes_.settings_item.left, boxes_.settings_item.top});
        EXPECT_TRUE(choose_from_menu(at(window_, middle(boxes_.options)),
                                     RECT{item.x, item.y, item.x + boxes_.settings_item.right - boxes_.settings_item.left,
                                          item.y + boxes_.settings_item.bottom - boxes_.settings_item.top}));
        XRectangle dialog{};
        EXPECT_TRUE(run_until([&] { return x().find_window("Settings", &dialog) != 0; }, 10000ms)) << run_->errors();
        return dialog;
    }

    // Drags a dialog by a point of its caption band and answers where it went.
    XRectangle drag_by_caption(const char* title, const XRectangle& dialog, POINT in_band, int dx, int dy) {
        drag(at(dialog, in_band), at(dialog, POINT{in_band.x + dx, in_band.y + dy}));
        XRectangle moved{};
        EXPECT_TRUE(run_until([&] { return x().find_window(title, &moved) != 0 && moved.x == dialog.x + dx; }, 10000ms))
            << moved.x;
        EXPECT_EQ(moved.y, dialog.y + dy);
        EXPECT_EQ(moved.width, dialog.width);
        return moved;
    }

    // The share of one processor that the program uses over `interval` (its threads' user and
    // system time as /proc counts it), with the test's loop running meanwhile.
    double processor_share(std::chrono::milliseconds interval) {
        const long before = run_->cpu_ticks();
        const auto started = std::chrono::steady_clock::now();
        run_for(interval);
        const long after = run_->cpu_ticks();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_GE(before, 0);
        EXPECT_GE(after, before);
        return static_cast<double>(after - before) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
    }

    // Where the program's message box stands: centred over the main window.
    XRectangle message_box_place() const {
        const int width = 450, height = 230;
        return XRectangle{static_cast<short>(window_.x + (window_.width - width) / 2),
                          static_cast<short>(window_.y + (window_.height - height) / 2), width, height};
    }

    testing_support::TempDir home_{"dorvex-closing"};
    ScopedEnv audio_{"DORVEX_AUDIO", "sim"};
    ScopedEnv output_{"DORVEX_BASS_OUTPUT", "null"};
    testing_support::MainWindowBoxes boxes_{};
    std::unique_ptr<ProgramRun> run_;
    XRectangle window_{};
};

TEST_F(ProgramClosingTest, TheMainWindowShowsTheWaveformsGridAndItsCloseBoxEndsTheProgramKeepingItsPlace) {
    start();
    const RECT& monitor = boxes_.monitor;
    const POINT midline = at(window_, testing_support::waveform_midline(monitor));
    EXPECT_EQ(pixel_when(midline.x, midline.y, testing_support::waveform_midline_colour),
              testing_support::waveform_midline_colour);
    // The frame around the strip, and a column of its grid (every 37 pixels from the left).
    EXPECT_EQ(pixel_when(at(window_, POINT{monitor.left, monitor.top + 10}).x,
                         at(window_, POINT{monitor.left, monitor.top + 10}).y, 0xB7C6D0),
              0xB7C6D0ul);
    EXPECT_EQ(pixel_when(at(window_, POINT{monitor.left + 38, monitor.top + 10}).x,
                         at(window_, POINT{monitor.left + 38, monitor.top + 10}).y, 0xE8EEF2),
              0xE8EEF2ul);
    screenshot(window_, "main-window-at-start");

    // Moved by its caption band, then closed by its close box.
    drag(at(window_, POINT{300, 20}), at(window_, POINT{300 - 70, 20 + 50}));
    XRectangle moved{};
    ASSERT_TRUE(run_until([&] { return x().find_window(main_title, &moved) != 0 && moved.x == window_.x - 70; }, 10000ms));
    click(moved, boxes_.close_box);
    ASSERT_NO_FATAL_FAILURE(expect_clean_end());
    const POINT stored = stored_place();
    EXPECT_EQ(stored.x, moved.x);
    EXPECT_EQ(stored.y, moved.y);
    EXPECT_TRUE(std::filesystem::exists(data_folder() + "/config/default.cfg")) << "the profile's settings";
}

TEST_F(ProgramClosingTest, AWindowClosedWhileMinimisedOpensWhereItWasBeforeItWasMinimised) {
    start({"--winx=300", "--winy=200"});
    ASSERT_EQ(window_.x, 300);
    ASSERT_EQ(window_.y, 200);
    const Window shown = x().find_window(main_title);
    click(window_, boxes_.min_box);
    // Without a window manager a minimised window leaves the screen.
    ASSERT_TRUE(run_until([&] { return x().find_window(main_title) == 0; }, 10000ms));
    x().close_window(shown);
    ASSERT_NO_FATAL_FAILURE(expect_clean_end());
    const POINT stored = stored_place();
    EXPECT_EQ(stored.x, 300);
    EXPECT_EQ(stored.y, 200);

    start();
    EXPECT_EQ(window_.x, 300);
    EXPECT_EQ(window_.y, 200);
    click(window_, boxes_.close_box);
    ASSERT_NO_FATAL_FAILURE(expect_clean_end());
}

TEST_F(ProgramClosingTest, TheSettingsDialogMovesByItsCaptionAndClosesByItsCloseBoxItsButtonsAndEscape) {
    start();
    XRectangle dialog = open_settings();
    const std::vector<RECT> settings = page_boxes("SettingBox", dialog.width, dialog.height,
                                                  {"caption", "caption_title", "close_box", "ok-button", "cancel-button"});
    // The caption band with its title and close box, to the right of the title.
    const POINT band = at(dialog, POINT{settings[1].right + 20, settings[0].top + 3});
    EXPECT_EQ(pixel_when(band.x, band.y, caption_band_colour), caption_band_colour);
    screenshot(dialog, "settings-caption");
    dialog = drag_by_caption("Settings", dialog, POINT{settings[1].right + 20, settings[0].top + 10}, 50, 30);

    // Closed each way a user closes it (a box of its page clicked, or Escape), the main window
    // answering again each time.
    const std::vector<std::pair<const char*, std::optional<std::size_t>>> ways = {
        {"close box", 2}, {"Cancel", 4}, {"OK", 3}, {"Escape", std::nullopt}};
    for (std::size_t i = 0; i < ways.size(); ++i) {
        if (i > 0) dialog = open_settings();
        if (ways[i].second)
            click(dialog, settings[*ways[i].second]);
        else
            escape_over(dialog);
        EXPECT_TRUE(run_until([&] { return x().find_window("Settings") == 0; }, 10000ms)) << ways[i].first;
    }
    click(window_, boxes_.close_box);
    ASSERT_NO_FATAL_FAILURE(expect_clean_end());
}

TEST_F(ProgramClosingTest, TheMessageBoxMovesByItsCaptionAndItsCloseBoxOrEscapeEndsIt) {
    for (const bool by_escape : {false, true}) {
        SCOPED_TRACE(by_escape ? "Escape" : "close box");
        // A command-line option that the settings do not know ends the start in the message box.
        run_ = std::make_unique<ProgramRun>(home_, std::vector<std::string>{"--no-such-option"}, true);
        XRectangle box{};
        ASSERT_TRUE(run_until([&] { return x().find_window(main_title, &box) != 0; }, program_start_guard))
            << run_->errors();
        ASSERT_EQ(box.width, 450);
        if (by_escape) {
            escape_over(box);
        } else {
            const std::vector<RECT> page =
                page_boxes("messagebox", box.width, box.height, {"caption", "caption_title", "close_box"});
            const POINT band = at(box, POINT{page[1].right + 20, page[0].top + 3});
            EXPECT_EQ(pixel_when(band.x, band.y, caption_band_colour), caption_band_colour);
            screenshot(box, "message-box-caption");
            box = drag_by_caption(main_title, box, POINT{page[1].right + 20, page[0].top + 10}, -60, 40);
            click(box, page[2]);
        }
        ASSERT_NO_FATAL_FAILURE(expect_clean_end());
        const std::string log = testing_support::read_bytes(data_folder() + "/log.txt");
        EXPECT_NE(log.find("Main::InitInstance() - std::exception( "), std::string::npos) << log;
    }
}

}  // namespace
}  // namespace gtk_tests

namespace gtk_tests {
namespace {

enum class Modal { file_chooser, question_box, message_box, settings_dialog, options_menu };

struct ModalCase {
    const char* name;
    Modal modal;
    int signal;
};
void PrintTo(const ModalCase& c, std::ostream* out) { *out << c.name << " SIG" << sigabbrev_np(c.signal); }

// Each kind of modal, with each signal that a service manager or a log-out sends.
std::vector<ModalCase> modal_cases() {
    std::vector<ModalCase> cases;
    for (const auto& [name, modal] :
         {std::pair{"file-chooser", Modal::file_chooser}, std::pair{"question-box", Modal::question_box},
          std::pair{"message-box", Modal::message_box}, std::pair{"settings-dialog", Modal::settings_dialog},
          std::pair{"options-menu", Modal::options_menu}})
        for (const int signal : {SIGTERM, SIGHUP}) cases.push_back(ModalCase{name, modal, signal});
    return cases;
}

class ProgramClosingSignalTest : public ProgramClosingTest, public ::testing::WithParamInterface<ModalCase> {};

// A stop signal while a modal dialog or menu waits for input ends the program as its close box
// does: the dialog answered as cancelled, the settings saved and the closing line logged; and
// while it waits, no loop spins on a processor. One test a case: ctest spreads them over the cores.
TEST_P(ProgramClosingSignalTest, AStopSignalWhileAModalWaitsEndsTheProgramAndNothingSpinsMeanwhile) {
    const ModalCase& c = GetParam();
    const int signal = c.signal;
    const std::string recordings = home_ / "rec";
    std::filesystem::create_directories(recordings);
    // The file that the overwrite question asks about, and one that no player reads.
    const std::string take = recordings + "/take.wav";
    ASSERT_EQ(testing_support::shell("sox -n -r 8000 -c 1 '" + take + "' trim 0 0.5"), 0);
    const std::string take_before = testing_support::read_bytes(take);
    const std::string broken = recordings + "/broken.wav";
    testing_support::write_bytes(broken, "not a sound file");
    ASSERT_NO_FATAL_FAILURE(start({"--default_dir=" + recordings}));
    switch (c.modal) {
    case Modal::file_chooser: {
        click(window_, boxes_.file);
        // GTK's first own window in the program, built as slowly as the program's first window.
        ASSERT_TRUE(run_until([&] { return x().find_window("Open") != 0; }, program_start_guard)) << run_->errors();
        break;
    }
    case Modal::question_box:
    case Modal::message_box: {
        // A file dropped on the window: one that exists is the next recording's, which the
        // record button asks about; one that cannot be read is reported.
        {
            DragSource source({"file://" + (c.modal == Modal::question_box ? take : broken)});
            ASSERT_TRUE(run_until([&] { return source.mapped(); }));
            drag_from_source(x(), at(window_, middle(boxes_.monitor)));
            ASSERT_TRUE(run_until([&] { return source.ended(); }));
        }
        if (c.modal == Modal::question_box) {
            run_for(500ms);
            click(window_, boxes_.record);
        }
        // The box is painted over the main window as a capture of the whole screen shows
        // it, its caption band and its page.
        const XRectangle box = message_box_place();
        const std::vector<RECT> page = page_boxes("messagebox", box.width, box.height, {"caption", "caption_title"});
        const POINT band = at(box, POINT{page[1].right + 20, page[0].top + 3});
        EXPECT_EQ(pixel_when(band.x, band.y, caption_band_colour), caption_band_colour) << run_->errors();
        // The white of its message area, not the black of a window that was never painted.
        EXPECT_EQ(x().pixel(box.x + 200, box.y + 150), 0xFFFFFFul);
        run_for(200ms);
        x().screenshot(window_.x, window_.y, window_.width, window_.height,
                       std::string(DORVEX_BINARY_DIR "/gtk-closing-") + c.name + "-over-the-window.png");
        break;
    }
    case Modal::settings_dialog: open_settings(); break;
    case Modal::options_menu: {
        const RECT& item = boxes_.settings_item;
        const POINT corner = at(window_, POINT{item.left, item.top});
        const int w = item.right - item.left, h = item.bottom - item.top;
        const std::vector<unsigned long> closed = x().pixels(corner.x, corner.y, w, h);
        click(window_, boxes_.options);
        ASSERT_TRUE(run_until([&] { return x().pixels(corner.x, corner.y, w, h) != closed; }, 10000ms));
        break;
    }
    }
    // Waiting for input once it has settled (a file chooser reads its folder first), the
    // program uses next to no processor (a blinking cursor's and the meters' few percent,
    // more in the sanitizer build): nothing spins, which took 56 % of a core and more.
    run_for(2000ms);
    EXPECT_LT(processor_share(2000ms), 0.2);

    run_->send_signal(signal);
    ASSERT_NO_FATAL_FAILURE(expect_clean_end());
    const std::string log = testing_support::read_bytes(data_folder() + "/log.txt");
    const std::size_t signalled = log.find(std::string("SIG") + sigabbrev_np(signal) + ": the program closes.");
    ASSERT_NE(signalled, std::string::npos) << log;
    EXPECT_NE(log.find("Karvelin Dorvex: Closed. ", signalled), std::string::npos) << log;
    EXPECT_TRUE(std::filesystem::is_regular_file(data_folder() + "/config/misc.cfg"));
    EXPECT_TRUE(std::filesystem::is_regular_file(data_folder() + "/config/default.cfg"));
    // The question answered as cancelled: the file it asked about is as it was.
    EXPECT_TRUE(testing_support::read_bytes(take) == take_before) << std::filesystem::file_size(take);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramClosingSignalTest, ::testing::ValuesIn(modal_cases()), case_name<ModalCase>);

}  // namespace
}  // namespace gtk_tests
