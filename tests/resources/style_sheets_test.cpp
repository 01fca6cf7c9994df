// The style sheets and the pages' own styles read cleanly, use only properties the page engine
// knows, and give the main window's frame its layout values, as the page engine applies them.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/resources/program_page.h"
#include "tests/support/main_page.h"

namespace {

struct Rule {
    std::string selector;
    std::vector<std::pair<std::string, std::string>> declarations;
};

struct Sheet {
    std::vector<std::string> imports;
    std::vector<Rule> rules;
    std::vector<std::string> problems;  // what a reader could not make sense of
};

std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Reads the plain form the pages use: @import lines and "selector { name: value; ... }" rules.
Sheet read_sheet(std::string text) {
    Sheet sheet;
    for (auto at = text.find("/*"); at != std::string::npos; at = text.find("/*", at)) {
        auto end = text.find("*/", at + 2);
        if (end == std::string::npos) {
            sheet.problems.push_back("unclosed comment");
            text.erase(at);
            break;
        }
        text.replace(at, end + 2 - at, " ");
    }
    const std::regex name(R"(-?[a-z_][a-z0-9_-]*)");
    // A declaration that swallowed the next one for want of a semicolon.
    const std::regex run_on(R"((^|\s)-?[a-z][a-z-]*\s*:(\s|$))");
    size_t at = 0;
    while ((at = text.find_first_not_of(" \t\r\n", at)) != std::string::npos) {
        if (text[at] == '@') {
            auto end = text.find(';', at);
            std::string rule = trim(text.substr(at, end - at));
            std::smatch m;
            if (std::regex_match(rule, m, std::regex(R"(@import url\(([^)]+)\))")))
                sheet.imports.push_back(m[1]);
            else
                sheet.problems.push_back("at-rule: " + rule);
            if (end == std::string::npos) break;
            at = end + 1;
            continue;
        }
        auto open = text.find('{', at), close = text.find('}', at);
        if (open == std::string::npos || close == std::string::npos || close < open) {
            sheet.problems.push_back("stray text: " + trim(text.substr(at, 40)));
            break;
        }
        Rule rule{trim(text.substr(at, open - at)), {}};
        std::string body = text.substr(open + 1, close - open - 1);
        if (rule.selector.empty() || rule.selector.find_first_of(";}") != std::string::npos)
            sheet.problems.push_back("selector: " + rule.selector);
        if (body.find('{') != std::string::npos) sheet.problems.push_back("nested block in " + rule.selector);
        size_t from = 0;
        while (from <= body.size()) {
            auto semicolon = body.find(';', from);
            std::string declaration = trim(body.substr(from, semicolon == std::string::npos ? std::string::npos : semicolon - from));
            if (!declaration.empty()) {
                auto colon = declaration.find(':');
                std::string property = colon == std::string::npos ? "" : trim(declaration.substr(0, colon));
                std::string value = colon == std::string::npos ? "" : trim(declaration.substr(colon + 1));
                if (!std::regex_match(property, name) || value.empty() || std::regex_search(value, run_on))
                    sheet.problems.push_back(rule.selector + ": " + declaration);
                else
                    rule.declarations.emplace_back(property, value);
            }
            if (semicolon == std::string::npos) break;
            from = semicolon + 1;
        }
        sheet.rules.push_back(std::move(rule));
        at = close + 1;
    }
    return sheet;
}

// Every sheet of the program: the style sheet resources and each page's own styles.
std::map<std::string, Sheet> all_sheets() {
    std::map<std::string, Sheet> sheets;
    for (const char* name : {"COMMON-STYLES", "DIALOG-STYLES"}) sheets[name] = read_sheet(program_page::text_of(name));
    for (const char* page : {"Default", "messagebox", "SettingBox"})
        sheets[page] = read_sheet(program_page::Page(page).style_text());
    return sheets;
}

struct Declaration {
    std::string sheet, selector, property, value;
};

// Every declaration of every sheet, in order.
std::vector<Declaration> all_declarations() {
    std::vector<Declaration> all;
    for (const auto& [name, sheet] : all_sheets())
        for (const auto& rule : sheet.rules)
            for (const auto& [property, value] : rule.declarations) all.push_back({name, rule.selector, property, value});
    return all;
}

// What the page engine lays out and paints, plus its own properties and the frame's values.
const std::set<std::string>& known_properties() {
    static const std::set<std::string> known = {
        "display", "position", "left", "top", "right", "bottom", "width", "height", "min-width", "min-height",
        "max-width", "max-height", "box-sizing", "float", "clear", "overflow", "visibility", "z-index",
        "margin", "margin-top", "margin-right", "margin-bottom", "margin-left",
        "padding", "padding-top", "padding-right", "padding-bottom", "padding-left",
        "border", "border-top", "border-right", "border-bottom", "border-left", "border-color", "border-width",
        "border-style", "border-radius", "border-collapse", "border-spacing",
        "background", "background-color", "background-image", "background-repeat", "background-position",
        "background-clip", "color", "font-family", "font-size", "font-weight", "font-style", "line-height",
        "text-align", "text-decoration", "text-overflow", "white-space", "vertical-align", "list-style-type",
        "cursor", "content",
        "behavior", "-on-change", "-on-check", "-thumbwidth", "foreground-image", "foreground-repeat", "foreground-position-left",
        "foreground-position-top",
        "-client_min_width", "-client_max_width", "-client_min_height", "-client_max_height", "-xp_frame_delta",
        "-xp_caption_height", "-xp_round_corner", "-dwn_bottom_height"};
    return known;
}

bool is_frame_value(const std::string& property) {
    return property.rfind("-client_", 0) == 0 || property.rfind("-xp_", 0) == 0 || property.rfind("-dwn_", 0) == 0;
}

struct Styled {
    const char* selector;
    const char* property;
    const char* value;  // as the cascade leaves it; "" for none
};

void expect_styles(const program_page::Page& page, const std::vector<Styled>& table) {
    for (const auto& row : table) EXPECT_EQ(page.style(row.selector, row.property), row.value) << row.selector << " " << row.property;
}

TEST(StyleSheets, ReadCleanlyWithKnownProperties) {
    for (const auto& [name, sheet] : all_sheets()) {
        EXPECT_TRUE(sheet.problems.empty()) << name << ": " << (sheet.problems.empty() ? "" : sheet.problems[0]);
        EXPECT_FALSE(sheet.rules.empty() && sheet.imports.empty()) << name;
        for (const auto& address : sheet.imports)
            EXPECT_FALSE(testing_support::program_resource_at(address).empty()) << name << ": " << address;
    }
    for (const auto& d : all_declarations())
        EXPECT_TRUE(known_properties().count(d.property)) << d.sheet << ": " << d.selector << " { " << d.property << " }";
}

TEST(StyleSheets, TheReaderSeesFaults) {
    EXPECT_TRUE(read_sheet("a { color: red; }").problems.empty());
    EXPECT_FALSE(read_sheet("a { color: red\n  width: 2px; }").problems.empty());
    EXPECT_FALSE(read_sheet("a { color red; }").problems.empty());
    EXPECT_FALSE(read_sheet("a { color: red; ").problems.empty());
    EXPECT_FALSE(read_sheet("a { b { color: red; } }").problems.empty());
    EXPECT_FALSE(read_sheet("/* open").problems.empty());
    EXPECT_FALSE(read_sheet("@media print { a { color: red; } }").problems.empty());
    EXPECT_TRUE(read_sheet("a { background: url(res-kv:a.png) no-repeat 0 0; }").problems.empty());
}

// The main window sizes and shapes its frame from these (the style attribute reader takes the
// value's leading digits).
TEST(StyleSheets, TheMainPageGivesTheFrameItsValues) {
    program_page::Page page("Default", 482, 333);
    for (const main_page::FrameValue& v : main_page::frame_values)
        EXPECT_EQ(page.style("html", v.property), main_page::style_text(v)) << v.property;
    expect_styles(page, {
        // The body's padding is the caption band and the edges: what falls outside its content
        // box drags and sizes the window.
        {"body", "padding-top", "41px"},
        {"body", "padding-right", "1px"},
        {"body", "padding-bottom", "1px"},
        {"body", "padding-left", "1px"},
        {"body", "font-family", "\"Segoe UI\", \"DejaVu Sans\", sans-serif"},
        {"#sys_boxes", "top", "0"},
        {"#caption_status", "left", "17px"},
        {"#caption_status", "top", "34px"},
        {"#caption_status", "width", "34px"},
        {"#caption_status", "height", "7px"},
    });
}

// The main page's sheet declares the frame values; the dialogs' sheet only the height of their
// caption band, which their frames move them by (they are neither sized nor maximised).
TEST(StyleSheets, FrameValuesAreTheMainWindowsAndTheDialogsCaptionHeight) {
    for (const auto& d : all_declarations()) {
        if (!is_frame_value(d.property)) continue;
        EXPECT_EQ(d.selector, "html") << d.property;
        if (d.sheet != "COMMON-STYLES") {
            EXPECT_EQ(d.sheet, "DIALOG-STYLES") << d.property;
            EXPECT_EQ(d.property, "-xp_caption_height");
        }
    }
    for (auto [page, width, height] : {std::tuple{"messagebox", 450, 230}, std::tuple{"SettingBox", 420, 420}}) {
        program_page::Page dialog(page, width, height);
        EXPECT_EQ(dialog.style("html", "-xp_caption_height"), "28") << page;
        EXPECT_EQ(dialog.style("body", "padding-top"), "28px") << page << ": the band is outside the body's content";
        EXPECT_EQ(dialog.style("#caption", "height"), "28px") << page;
        EXPECT_EQ(dialog.style("html", "background-color"), "transparent") << page;
    }
}

TEST(StyleSheets, BehaviorsThePagesAttach) {
    program_page::Page page("Default", 482, 333);
    expect_styles(page, {{".peakvolume", "behavior", "peakvolume"},
                         {"#slider0", "behavior", "kv-progress"},
                         {"#help-button", "behavior", "popup-menu"}});
    std::set<std::string> names;
    for (const auto& d : all_declarations())
        if (d.property == "behavior") names.insert(d.value);
    EXPECT_EQ(names, (std::set<std::string>{"peakvolume", "kv-progress", "popup-menu", "select"}));
}

// The settings page's own actions: the list shows its value's tab, the controls report changes
// and each mode shows its row.
TEST(StyleSheets, TheSettingsPageScripts) {
    program_page::Page page("SettingBox", 420, 420);
    expect_styles(page, {{"#menu-list", "behavior", "select"},
                         {"#menu-list", "-on-change", "tab(#right-section > .option-tab)"}});
    for (const char* id : {"#wav_frq", "#wav_chn", "#mp3_frq", "#mp3_chn", "#mp3_normal_bitrate", "#mp3_vbr_quality",
                           "#ogg_frq", "#ogg_chn", "#ogg_select"})
        EXPECT_EQ(page.style(id, "-on-change"), "call(setting_changed)") << id;
    expect_styles(page, {
        {"#mode0", "-on-check", "show(#normal_mode) hide(#vbr_mode) call(setting_changed)"},
        {"#mode1", "-on-check", "show(#vbr_mode) hide(#normal_mode) call(setting_changed)"},
        // The page starts as the program fills it: the first tab and the normal mode's row.
        {".option-tab[name=\"wav-option\"]", "display", "block"},
        {".option-tab[name=\"mp3-option\"]", "display", "none"},
        {"#vbr_mode", "display", "none"},
    });
}

// The message box's hidden button takes the command bar's spare width without being seen.
TEST(StyleSheets, TheMessageBoxPushesItsButtonsRight) {
    program_page::Page page("messagebox", 450, 230);
    EXPECT_EQ(page.style("button.push", "visibility"), "hidden");
    EXPECT_EQ(page.style("button.push", "width"), "100%");
    HELEMENT push = page.first("button.push"), ok = page.first("#ok-button"), cancel = page.first("#cancel-button");
    ASSERT_TRUE(push && ok && cancel);
    EXPECT_LT(program_page::box(push).right, program_page::box(ok).left);
    EXPECT_LT(program_page::box(ok).right, program_page::box(cancel).left);
    EXPECT_GT(program_page::box(cancel).right, 450 - 20);
}

}  // namespace
