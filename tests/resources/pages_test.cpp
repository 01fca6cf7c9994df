// The three pages hold every element, attribute and text that the program looks up or shows,
// in the places the program relies on, as the page engine reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/resources/program_page.h"
#include "tests/support/main_page.h"
#include "tests/support/program_resources.h"

namespace {

using program_page::Page;
using Element = HELEMENT;

// The pages at their windows' sizes, loaded for each test: a page's end closes its window with
// the thread's others, so a test holds one page at a time.
class MainPage : public ::testing::Test {
protected:
    // Each fixture builds its page when the test starts and drops it when the test ends, so every
    // test reads a freshly loaded page and never shares one with another test.
    const Page& main_page() const { return page_; }

private:
    // The same page name and window size that the image tests use for the main page, so both sets
    // of tests see the same layout.
    Page page_{"Default", 482, 333};
};

class MessageBox : public ::testing::Test {
protected:
    const Page& message_box() const { return page_; }

private:
    Page page_{"messagebox", 450, 230};
};

class SettingsPage : public ::testing::Test {
protected:
    const Page& settings() const { return page_; }

private:
    Page page_{"SettingBox", 420, 420};
};

// Looks up an id and records a non-fatal failure when it is absent, then still returns the null
// element so the caller can skip its remaining checks and keep testing the other rows.
Element require(const Page& page, const std::string& id) {
    Element e = page.by_id(id);
    EXPECT_NE(e, nullptr) << "no element " << id;
    return e;
}

// Maps program_page::text over the elements, keeping their order, so whole lists of words can be
// compared in one expectation.
std::vector<std::string> texts(const std::vector<Element>& elements) {
    std::vector<std::string> out;
    for (Element e : elements) out.push_back(program_page::text(e));
    return out;
}

// Each page is tried under its written name and again in capitals, and both must find text, load
// and parse without repairs.
TEST(Pages, ParseWithoutRepairs) {
    // Pages are looked up by name without regard to case, as the views load them.
    for (const char* name : {"Default", "DEFAULT", "messagebox", "MESSAGEBOX", "SettingBox", "SETTINGBOX"}) {
        const std::string html = program_page::text_of(name);
        ASSERT_FALSE(html.empty()) << name;
        EXPECT_TRUE(Page(name).loaded()) << name;
        // Zero repairs means the page is well formed as written, so the engine and the test read
        // the same tree.
        EXPECT_EQ(program_page::parse_repairs(html), 0u) << name;
    }
    // A page name asked for under another resource type finds nothing, so the lookup depends on
    // the type as well as the name.
    EXPECT_TRUE(testing_support::program_resource("Default", "PNG").empty());
    // An unknown page name yields an empty string rather than a failure, which is why the loop
    // above asserts non-empty text first.
    EXPECT_TRUE(program_page::text_of("no-such-page").empty());
}

TEST(Pages, IdsAreUnique) {
    for (const char* name : {"Default", "messagebox", "SettingBox"}) {
        // Only one page is alive at a time: each iteration's page is destroyed before the next one
        // loads.
        const Page loaded(name);
        const Page* page = &loaded;
        std::vector<std::string> seen;
        for (Element e : page->all()) {
            auto id = program_page::attribute(e, "id");
            // Elements without an id are skipped, so only ids that are actually written must be
            // unique.
            if (!id) continue;
            // A repeated id fails once for each later copy and names the id, e.g. a second
            // "close_box" gives a count of 1.
            EXPECT_EQ(std::count(seen.begin(), seen.end(), *id), 0) << *id;
            seen.push_back(*id);
        }
    }
}

// One row of a table of required elements; the id and tag are always checked.
struct Expected {
    const char* id;
    const char* tag;
    // An empty string is still checked, and means the element must have no text (the close box
    // rows use this).
    const char* text;  // null: not looked at
};

// Each element of the table is on the page with its tag and, where given, its text.
void expect_elements(const Page& page, const std::vector<Expected>& table) {
    // A missing element has already failed inside require, so its tag and text checks are skipped
    // instead of reading through null.
    for (const auto& row : table) {
        Element e = require(page, row.id);
        if (!e) continue;
        EXPECT_EQ(program_page::tag(e), row.tag) << row.id;
        if (row.text) {
            EXPECT_EQ(program_page::text(e), row.text) << row.id;
        }
    }
}

TEST_F(MainPage, ElementsTheViewUses) {
    std::vector<Expected> table;
    // The table is copied from main_page::elements_used, so adding an element there makes this
    // test require it on the page.
    for (const main_page::ElementUsed& e : main_page::elements_used) table.push_back({e.id, e.tag, e.text});
    expect_elements(main_page(), table);
    EXPECT_EQ(program_page::attribute(main_page().by_id("min_box"), "title"), "Minimize");
    EXPECT_EQ(program_page::attribute(main_page().by_id("max_box"), "title"), "Maximize");
    EXPECT_EQ(program_page::attribute(main_page().by_id("close_box"), "title"), "Close");
    for (const char* id : {"min_box", "max_box", "close_box"})
        EXPECT_TRUE(program_page::is_inside(main_page().by_id(id), main_page().by_id("sys_boxes"))) << id;
}

TEST_F(MainPage, ImportsTheCommonStyleSheet) {
    // The import must appear exactly as written, unquoted, in the page's style text.
    EXPECT_NE(main_page().style_text().find("@import url(res-kv:COMMON-STYLES.HTML)"), std::string::npos);
}

TEST_F(MainPage, LabelsTheReaderSees) {
    // Folding white space lets phrases that break across source lines still match; at(0) throws,
    // and fails the test, if the page has no body.
    std::string all = program_page::text(main_page().by_tag("body").at(0));
    for (const char* words : {"Status: Ready", "00:00 / 00:00", "Save as:"})
        EXPECT_NE(all.find(words), std::string::npos) << words;
}

TEST_F(MainPage, LevelMeters) {
    std::vector<std::string> names;
    // Order counts: the speaker meter must come before the mic meter in document order, and a
    // meter without a name shows up as "".
    for (Element e : main_page().by_class("peakvolume")) names.push_back(program_page::attribute(e, "name").value_or(""));
    EXPECT_EQ(names, (std::vector<std::string>{"speaker", "mic"}));
}

TEST_F(MainPage, WaveformWidget) {
    std::vector<Element> monitors;
    // Only widgets whose type is monitor are counted, and there must be exactly one.
    for (Element e : main_page().by_tag("widget"))
        if (program_page::attribute(e, "type") == "monitor") monitors.push_back(e);
    ASSERT_EQ(monitors.size(), 1u);
    // Compared as strings; the image tests check that monitor_back.png has these same dimensions.
    EXPECT_EQ(program_page::attribute(monitors[0], "width"), "446");
    EXPECT_EQ(program_page::attribute(monitors[0], "height"), "77");
    EXPECT_EQ(program_page::attribute(monitors[0], "backsrc"), "res-kv:monitor_back.png");
}

TEST_F(MainPage, TimeSliderStartsDisabledWithItsPopup) {
    Element slider = main_page().by_id("slider0");
    ASSERT_TRUE(slider);
    EXPECT_EQ(program_page::attribute(slider, "time"), "100");
    // Only the presence of the disabled attribute is checked, and there must be no value
    // attribute, so the slider starts with no position.
    EXPECT_TRUE(program_page::attribute(slider, "disabled"));
    EXPECT_FALSE(program_page::attribute(slider, "value"));
    // The popup must be the slider's only element child.
    auto popups = program_page::element_children(slider);
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(program_page::tag(popups[0]), "popup");
}

TEST_F(MainPage, OptionsMenuItemsInOrder) {
    Element button = main_page().by_id("help-button");
    Element menu = main_page().by_id("options_menu");
    ASSERT_TRUE(button && menu);
    EXPECT_EQ(program_page::attribute(button, "type"), "menu");
    EXPECT_TRUE(program_page::is_inside(menu, button));
    // The view compares an item's whole text with these; the separator is no item.
    std::vector<std::string> items;
    // Each child is written as tag:text, so the separator shows as "hr:" with empty text and its
    // place in the order is checked too.
    for (Element child : program_page::element_children(menu)) items.push_back(program_page::tag(child) + ":" + program_page::text(child));
    EXPECT_EQ(items, (std::vector<std::string>{"li:Settings", "li:Open log file", "hr:", "li:Help"}));
}

TEST_F(MainPage, TutorialSteps) {
    const Page& page = main_page();
    Element section = page.by_id("tutorial_section");
    ASSERT_TRUE(section);
    struct Step {
        const char* id;
        const char* button;
        const char* arrow;  // the arrow image the step carries
        std::vector<const char*> words;
    };
    // Each step names its box, the button inside it, the single arrow image or none, and phrases
    // its text must contain.
    const Step steps[] = {
        {"step_zero", "tutorial_zero", nullptr,
         {"Important Notice!",
          "We strongly recommend using a headset for best audio quality experience and also to prevent echo "
          "effects."}},
        {"step_one", "tutorial_one", "res-kv:arrow_up.png", {"Step 1: Check Speakers Settings", "Optional"}},
        {"step_two", "tutorial_two", "res-kv:arrow_up.png", {"Step 2: Check Microphone Settings", "Optional"}},
        {"step_three", "tutorial_three", "res-kv:arrow_down.png",
         {"Step 3: Give a file name, e.g. test.wav, test.mp3", "It will record sounds into this file directly."}},
        {"step_final", "tutorial_finished", "res-kv:arrow_down.png", {"Step 4: Click here to start recording."}},
    };
    // As many boxes carry the tutorials class as there are steps, so an extra box would fail here.
    EXPECT_EQ(page.by_class("tutorials").size(), std::size(steps));
    for (const auto& step : steps) {
        Element box = require(page, step.id);
        if (!box) continue;
        EXPECT_TRUE(program_page::has_class(box, "tutorials")) << step.id;
        // Hiding the section hides whatever step still shows.
        EXPECT_TRUE(program_page::is_inside(box, section)) << step.id;
        EXPECT_TRUE(program_page::is_inside(page.by_id(step.button), box)) << step.button;
        std::string text = program_page::text(box);
        for (const char* words : step.words) EXPECT_NE(text.find(words), std::string::npos) << step.id << ": " << words;
        std::vector<std::string> arrows;
        // descendants includes the box itself and every img under it in order, so an unexpected
        // second arrow or a missing one both fail the comparison.
        for (Element img : program_page::descendants(box))
            if (program_page::tag(img) == "img") arrows.push_back(program_page::attribute(img, "src").value_or(""));
        std::vector<std::string> expected_arrows;
        // A step without an arrow must contain no img at all.
        if (step.arrow) expected_arrows.push_back(step.arrow);
        EXPECT_EQ(arrows, expected_arrows) << step.id;
    }
    // The microphone arrow sits inside the second step's box.
    EXPECT_TRUE(program_page::is_inside(page.by_id("mic_arrow"), page.by_id("step_two")));
    // The marked words.
    auto marked = [&](const char* id, const char* tag) {
        std::vector<std::string> words;
        for (Element e : program_page::descendants(page.by_id(id)))
            if (program_page::tag(e) == tag) words.push_back(program_page::text(e));
        return words;
    };
    EXPECT_EQ(marked("step_zero", "strong"), std::vector<std::string>{"headset"});
    EXPECT_EQ(marked("step_one", "b"), std::vector<std::string>{"Step 1:"});
    EXPECT_EQ(marked("step_two", "b"), std::vector<std::string>{"Step 2:"});
    EXPECT_EQ(marked("step_three", "b"), std::vector<std::string>{"Step 3:"});
    EXPECT_EQ(marked("step_final", "b"), std::vector<std::string>{"Step 4:"});
}

// The tutorial hides the client section and points at the device labels and at the file and
// record buttons: those must stay on the page, outside both sections.
TEST_F(MainPage, TutorialTargetsStayVisible) {
    const Page& page = main_page();
    Element client = page.by_id("client_section"), tutorial = page.by_id("tutorial_section");
    ASSERT_TRUE(client && tutorial);
    // None of these may sit in either section, nor be hidden along with one.
    for (const char* id : {"speaker_icon", "mic_icon", "file_button", "record_button"}) {
        Element e = require(page, id);
        if (!e) continue;
        EXPECT_FALSE(program_page::is_inside(e, client)) << id;
        EXPECT_FALSE(program_page::is_inside(e, tutorial)) << id;
    }
    // Neither section may contain the other, so hiding one never hides the other.
    EXPECT_FALSE(program_page::is_inside(tutorial, client));
    EXPECT_FALSE(program_page::is_inside(client, tutorial));
}

TEST_F(MessageBox, ElementsTheDialogUses) {
    const Page& page = message_box();
    // Exactly one div with the main class.
    EXPECT_EQ(page.by_class("main").size(), 1u);
    EXPECT_EQ(program_page::tag(page.by_class("main").at(0)), "div");
    auto images = page.by_tag("img");
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(program_page::attribute(images[0], "src"), "res-kv:icon_warning.png");
    Element msg = require(page, "msg");
    if (msg) {
        EXPECT_EQ(program_page::tag(msg), "em");
    }
    auto links = page.by_tag("a");
    ASSERT_EQ(links.size(), 1u);
    // The link's href is the plain word logfile, and its text must match exactly.
    EXPECT_EQ(program_page::attribute(links[0], "href"), "logfile");
    EXPECT_EQ(program_page::text(links[0]), "More information");
    expect_elements(page, {{"ok-button", "button", "OK"}, {"cancel-button", "button", "Cancel"}});
    // Both exit buttons carry the exit-buttons class.
    for (const char* id : {"ok-button", "cancel-button"}) EXPECT_TRUE(program_page::has_class(page.by_id(id), "exit-buttons")) << id;
    // Four buttons: the two above, the hidden one that holds them to the right and the caption's
    // close box.
    EXPECT_EQ(page.by_tag("button").size(), 4u);
    // Exactly one element carries the push class.
    EXPECT_EQ(page.by_class("push").size(), 1u);
}

// The dialogs draw their own caption band, as the main window does, without its style sheet: the
// title, and a close box inside the system boxes, which the view's hit test leaves clickable.
TEST(Dialogs, ShowTheirTitleAndACloseBoxInTheirCaptionBand) {
    // Each dialog is paired with the title its caption must show; one page is loaded at a time.
    for (auto [name, title] : {std::pair{"messagebox", "Karvelin Dorvex"}, std::pair{"SettingBox", "Settings"}}) {
        const Page loaded(name);
        const Page* page = &loaded;
        // The dialog's style text must not mention the common style sheet at all.
        EXPECT_EQ(page->style_text().find("COMMON-STYLES"), std::string::npos) << title;
        // The close box row uses an empty string, so the button must have no text; sys_boxes is
        // only required to exist as a div.
        expect_elements(*page, {{"caption_title", "div", title}, {"sys_boxes", "div", nullptr}, {"close_box", "button", ""}});
        EXPECT_TRUE(program_page::is_inside(page->by_id("caption_title"), page->by_id("caption"))) << title;
        EXPECT_TRUE(program_page::is_inside(page->by_id("close_box"), page->by_id("sys_boxes"))) << title;
        EXPECT_EQ(program_page::attribute(page->by_id("close_box"), "title"), "Close") << title;
    }
}

// A drop-down's id, its option values in order, and the one value marked selected.
struct DropDown {
    const char* id;
    std::vector<int> values;
    int chosen;
};

// Walks every option under the element, nesting included; an option without a value attribute
// counts as -1, e.g. value="22050" gives 22050.
std::vector<int> option_values(Element select) {
    std::vector<int> values;
    for (Element option : program_page::descendants(select))
        if (program_page::tag(option) == "option") values.push_back(std::stoi(program_page::attribute(option, "value").value_or("-1")));
    return values;
}

// Only options that carry the selected attribute are kept, so several selected options would show
// up here as several values.
std::vector<int> chosen_values(Element select) {
    std::vector<int> values;
    for (Element option : program_page::descendants(select))
        if (program_page::tag(option) == "option" && program_page::attribute(option, "selected"))
            values.push_back(std::stoi(program_page::attribute(option, "value").value_or("-1")));
    return values;
}

// Shared by the mp3 and ogg rows; the wav row lists its own rates, which leave out 32000.
const std::vector<int> mp3_rates = {8000, 11025, 22050, 32000, 44100, 48000};
const std::vector<int> bitrates = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};

const std::vector<DropDown>& drop_downs() {
    // Built once on first call and reused by every later call.
    static const std::vector<DropDown> table = {
        {"wav_frq", {8000, 11025, 22050, 44100, 48000}, 22050},
        {"wav_chn", {1, 2}, 1},
        {"mp3_frq", mp3_rates, 32000},
        {"mp3_chn", {1, 2}, 1},
        {"mp3_normal_bitrate", bitrates, 128},
        {"mp3_vbr_quality", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0},
        {"ogg_frq", mp3_rates, 32000},
        {"ogg_chn", {1, 2}, 1},
        {"ogg_select", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0},
    };
    return table;
}

TEST_F(SettingsPage, DropDownsAndTheirOptions) {
    for (const auto& row : drop_downs()) {
        Element select = require(settings(), row.id);
        if (!select) continue;
        EXPECT_EQ(program_page::tag(select), "select") << row.id;
        EXPECT_EQ(option_values(select), row.values) << row.id;
        // Exactly one option may be selected, and it must be the row's chosen value.
        EXPECT_EQ(chosen_values(select), std::vector<int>{row.chosen}) << row.id;
    }
}

TEST_F(SettingsPage, OptionTexts) {
    // descendants starts with the select itself, so the first text is every option's words run
    // together.
    auto option_texts = [this](const char* id) { return texts(program_page::descendants(settings().by_id(id))); };
    // descendants() starts with the select itself: drop its own text.
    auto options = [&](const char* id) {
        auto all = option_texts(id);
        all.erase(all.begin());
        return all;
    };
    EXPECT_EQ(options("wav_frq"),
              (std::vector<std::string>{"8000 Hz", "11025 Hz", "22050 Hz", "44100 Hz", "48000 Hz"}));
    EXPECT_EQ(options("mp3_chn"), (std::vector<std::string>{"Mono", "Stereo"}));
    EXPECT_EQ(options("ogg_frq"),
              (std::vector<std::string>{"8000 Hz", "11025 Hz", "22050 Hz", "32000 Hz", "44100 Hz", "48000 Hz"}));
    auto kbps = options("mp3_normal_bitrate");
    ASSERT_EQ(kbps.size(), bitrates.size());
    // Each bitrate label is the number followed by " kbps", e.g. 128 gives "128 kbps".
    for (size_t i = 0; i < bitrates.size(); ++i) EXPECT_EQ(kbps[i], std::to_string(bitrates[i]) + " kbps");
    // The value, a comma, two non-breaking spaces, the rate.
    const std::string nbsp2 = "\u00a0\u00a0";
    const char* vbr[] = {"220-260 kps - Highest", "200-250 kps", "170-210 kps", "155-195 kps", "145-185 kps",
                         "110-150 kps",           "95-135 kps",  "80-120 kps",  "65-105 kps",  "45-85 kps - Poor"};
    auto mp3_quality = options("mp3_vbr_quality");
    ASSERT_EQ(mp3_quality.size(), std::size(vbr));
    // The expected text is the index, a comma, the two spaces and the rate, e.g. index 0 gives
    // "0," + nbsp2 + "220-260 kps - Highest".
    for (size_t i = 0; i < std::size(vbr); ++i) EXPECT_EQ(mp3_quality[i], std::to_string(i) + "," + nbsp2 + vbr[i]);
    const char* ogg[] = {"64 kps - Poor", "80 kps",  "96 kps",  "112 kps", "128 kps",          "160 kps",
                         "192 kps",       "224 kps", "256 kps", "320 kps", "400 kps - Highest"};
    auto ogg_quality = options("ogg_select");
    ASSERT_EQ(ogg_quality.size(), std::size(ogg));
    for (size_t i = 0; i < std::size(ogg); ++i) EXPECT_EQ(ogg_quality[i], std::to_string(i) + "," + nbsp2 + ogg[i]);
}

// A value the settings start with that no option has would show as nothing chosen.
TEST_F(SettingsPage, TheSettingsDefaultsAreAmongTheOptions) {
    // Values the settings start with, which can differ from what the page preselects (mp3_chn
    // starts at 2 while the page selects 1), so only membership is checked.
    const std::pair<const char*, int> defaults[] = {
        {"mp3_frq", 32000}, {"mp3_chn", 2}, {"mp3_normal_bitrate", 96}, {"mp3_vbr_quality", 5},
        {"ogg_frq", 32000}, {"ogg_chn", 2}, {"ogg_select", 3},          {"wav_frq", 22050},
        {"wav_chn", 2},
    };
    for (auto [id, value] : defaults) {
        Element select = require(settings(), id);
        if (!select) continue;
        auto values = option_values(select);
        EXPECT_NE(std::find(values.begin(), values.end(), value), values.end()) << id << " " << value;
    }
}

TEST_F(SettingsPage, ModeRadiosAndTheirRows) {
    const Page& page = settings();
    Element mode0 = require(page, "mode0"), mode1 = require(page, "mode1");
    ASSERT_TRUE(mode0 && mode1);
    // Both radios share the name mode, so they form one group.
    for (auto [e, text] : {std::pair{mode0, "Normal"}, std::pair{mode1, "VBR"}}) {
        EXPECT_EQ(program_page::tag(e), "input");
        EXPECT_EQ(program_page::attribute(e, "type"), "radio");
        EXPECT_EQ(program_page::attribute(e, "name"), "mode");
        // Its words are the label that names it.
        std::vector<std::string> labels;
        for (Element label : page.by_tag("label"))
            if (program_page::attribute(label, "for") == program_page::attribute(e, "id")) labels.push_back(program_page::text(label));
        EXPECT_EQ(labels, std::vector<std::string>{text});
    }
    // The fixed bitrate sits in the normal_mode row and the VBR quality in the vbr_mode row.
    EXPECT_TRUE(program_page::is_inside(page.by_id("mp3_normal_bitrate"), require(page, "normal_mode")));
    EXPECT_TRUE(program_page::is_inside(page.by_id("mp3_vbr_quality"), require(page, "vbr_mode")));
}

TEST_F(SettingsPage, FormatListAndTabs) {
    const Page& page = settings();
    Element list = require(page, "menu-list");
    ASSERT_TRUE(list);
    EXPECT_EQ(program_page::tag(list), "widget");
    EXPECT_EQ(program_page::attribute(list, "type"), "select");
    auto groups = program_page::element_children(list);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(program_page::tag(groups[0]), "optgroup");
    EXPECT_EQ(program_page::attribute(groups[0], "label"), "File Settings");
    // option_values reaches through the optgroup, so the list's values are 1, 2 and 3, with 1
    // preselected.
    EXPECT_EQ(option_values(list), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(chosen_values(list), std::vector<int>{1});
    EXPECT_EQ(texts(program_page::element_children(groups[0])),
              (std::vector<std::string>{"WAV Files", "MP3 Files", "OGG Files"}));

    // One tab per list value, in the list's order, each holding its format's controls.
    Element right = require(page, "right-section");
    ASSERT_TRUE(right);
    auto tabs = page.by_class("option-tab");
    std::vector<std::string> names;
    for (Element tab : tabs) {
        // Each tab must be a direct child of right-section, not merely inside it.
        EXPECT_EQ(program_page::parent(tab), right);
        names.push_back(program_page::attribute(tab, "name").value_or(""));
    }
    // Asserting the three names first makes sure there are exactly three tabs, so the loop below
    // can index controls by tab position.
    ASSERT_EQ(names, (std::vector<std::string>{"wav-option", "mp3-option", "ogg-option"}));
    const std::vector<const char*> controls[] = {
        {"wav_frq", "wav_chn"},
        {"mp3_frq", "mp3_chn", "mode0", "mode1", "mp3_normal_bitrate", "mp3_vbr_quality"},
        {"ogg_frq", "ogg_chn", "ogg_select"},
    };
    // Tab i must hold the controls of the format at list value i + 1, e.g. the second tab holds
    // the mp3 controls.
    for (size_t i = 0; i < tabs.size(); ++i)
        for (const char* id : controls[i]) EXPECT_TRUE(program_page::is_inside(page.by_id(id), tabs[i])) << id;
    // The last element child of the ogg tab must be the sentence describing the format.
    Element last = program_page::element_children(tabs[2]).back();
    EXPECT_EQ(program_page::text(last), "OGG is an audio format which is similar to MP3.");
}

TEST_F(SettingsPage, CommandButtons) {
    const Page& page = settings();
    expect_elements(page, {{"ok-button", "button", "OK"}, {"cancel-button", "button", "Cancel"}, {"apply-button", "button", "Apply"}});
    // Apply starts disabled while OK starts enabled.
    EXPECT_TRUE(program_page::attribute(page.by_id("apply-button"), "disabled"));
    EXPECT_FALSE(program_page::attribute(page.by_id("ok-button"), "disabled"));
}

}  // namespace
