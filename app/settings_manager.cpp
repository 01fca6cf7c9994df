#include "app/settings_manager.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include <boost/program_options.hpp>

#include "common/conversions.h"
#include "common/kv_error.h"
#include "common/logging.h"
#include "common/text_file.h"
#include "platform/win32/command_line.h"
#include "platform/win32/text.h"

namespace po = boost::program_options;

namespace {

bool is_control(wchar_t c) { return c < 0x20 || c == 0x7F; }

// Text values in the files. A value is written as it stands unless reading it back would change
// it: the reader ends a line at a line break, drops everything from '#' on and trims blanks at both
// ends. Such a value, and one that itself stands in double quotes, is written in double quotes
// with backslash escapes: \\, \n, \r, \t and \xHH for '#' and the other control characters.
bool needs_quotes(const std::wstring& value) {
    if (value.empty()) return false;
    if (value.front() == L' ' || value.back() == L' ') return true;
    if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"') return true;
    return std::any_of(value.begin(), value.end(), [](wchar_t c) { return c == L'#' || is_control(c); });
}

std::wstring file_form(const std::wstring& value) {
    if (!needs_quotes(value)) return value;
    std::wstring out = L"\"";
    for (wchar_t c : value) {
        if (c == L'\\') out += L"\\\\";
        else if (c == L'\n') out += L"\\n";
        else if (c == L'\r') out += L"\\r";
        else if (c == L'\t') out += L"\\t";
        else if (c == L'#' || is_control(c)) {
            wchar_t hex[8];
            std::swprintf(hex, 8, L"\\x%02X", static_cast<unsigned>(c));
            out += hex;
        } else {
            out += c;
        }
    }
    return out + L"\"";
}

int hex_digit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// The value that a file's text stands for; nothing for a quoted text with a broken escape.
std::optional<std::wstring> from_file_form(const std::wstring& text) {
    if (text.size() < 2 || text.front() != L'"' || text.back() != L'"') return text;
    std::wstring value;
    const std::size_t end = text.size() - 1;  // the closing quote
    for (std::size_t i = 1; i < end; ++i) {
        if (text[i] != L'\\') {
            value += text[i];
            continue;
        }
        if (++i == end) return std::nullopt;
        switch (text[i]) {
            case L'\\': value += L'\\'; break;
            case L'n': value += L'\n'; break;
            case L'r': value += L'\r'; break;
            case L't': value += L'\t'; break;
            case L'x': {
                int high = i + 1 < end ? hex_digit(text[i + 1]) : -1;
                int low = i + 2 < end ? hex_digit(text[i + 2]) : -1;
                if (high < 0 || low < 0) return std::nullopt;
                value += static_cast<wchar_t>(high * 16 + low);
                i += 2;
                break;
            }
            default: return std::nullopt;
        }
    }
    return value;
}

// A text option as the files hold it.
class FileText : public po::typed_value<std::wstring, wchar_t> {
public:
    explicit FileText(std::wstring* field) : po::typed_value<std::wstring, wchar_t>(field) {}

    void xparse(boost::any& store, const std::vector<std::wstring>& tokens) const override {
        po::typed_value<std::wstring, wchar_t>::xparse(store, tokens);
        std::wstring& text = boost::any_cast<std::wstring&>(store);
        std::optional<std::wstring> value = from_file_form(text);
        if (!value) throw po::invalid_option_value(win32::to_utf8(text));
        text = *value;
    }
};

// An unsigned option whose values outside [low, high] would make no sense to the recorder or the
// engine. A minus sign is refused before the conversion, which would wrap "-1" to 4294967295.
class BoundedUnsigned : public po::typed_value<unsigned int, wchar_t> {
public:
    BoundedUnsigned(unsigned int* field, unsigned int low, unsigned int high)
        : po::typed_value<unsigned int, wchar_t>(field), low_(low), high_(high) {}

    void xparse(boost::any& store, const std::vector<std::wstring>& tokens) const override {
        po::typed_value<unsigned int, wchar_t>::xparse(store, tokens);
        const std::wstring& token = tokens.front();
        auto first = std::find_if(token.begin(), token.end(), [](wchar_t c) { return !std::iswspace(c); });
        unsigned int value = boost::any_cast<unsigned int>(store);
        if ((first != token.end() && *first == L'-') || value < low_ || value > high_) {
            po::error_with_option_name error("the argument ('%value%') for option '%canonical_option%' is out of range (" +
                                             std::to_string(low_) + " to " + std::to_string(high_) + ")");
            error.set_substitute("value", win32::to_utf8(token));
            throw error;
        }
    }

private:
    unsigned int low_;
    unsigned int high_;
};

// The same keys are read from the command line as they stand and from the files in file form.
po::options_description option_set(main_settings& s, bool from_file) {
    auto text = [from_file](std::wstring* field) -> po::value_semantic* {
        if (from_file) return new FileText(field);
        return po::wvalue(field);
    };
    constexpr unsigned int low_rate = 8000, high_rate = 48000;
    po::options_description options("Generic options");
    options.add_options()
        ("help", "produce help message")
        ("default_index", po::wvalue(&s.default_index), "file dialog default index")
        ("default_dir", text(&s.default_dir), "file dialog default directory")
        ("profile", text(&s.profile), "profile")
        ("tutorial_loaded", po::wvalue(&s.tutorial_loaded), "tutorial loaded")
        ("winx", po::wvalue(&s.winx), "set windows x position")
        ("winy", po::wvalue(&s.winy), "set windows y position")
        ("showmode", po::wvalue(&s.showmode), "mode")
        ("mp3-vbr", new BoundedUnsigned(&s.mp3_vbr, 0, 1), "set mp3's vbr mode")
        ("mp3-frq", new BoundedUnsigned(&s.mp3_frq, low_rate, high_rate), "set mp3's frequency")
        ("mp3-chn", new BoundedUnsigned(&s.mp3_chn, 1, 2), "set mp3's channels")
        ("mp3-bitrate", new BoundedUnsigned(&s.mp3_bitrate, 8, 320), "set mp3's normal bitrate")
        ("mp3-vbrquality", new BoundedUnsigned(&s.mp3_vbrquality, 0, 9), "set mp3's vbr quality")
        ("ogg-frq", new BoundedUnsigned(&s.ogg_frq, low_rate, high_rate), "set ogg's frequency")
        ("ogg-quality", new BoundedUnsigned(&s.ogg_quality, 0, 10), "set ogg's quality")
        ("ogg-chn", new BoundedUnsigned(&s.ogg_chn, 1, 2), "set ogg's channels")
        ("m4a-frq", new BoundedUnsigned(&s.m4a_frq, low_rate, high_rate), "set m4a's frequency")
        // The M4A writer's own limits.
        ("m4a-quality", new BoundedUnsigned(&s.m4a_quality, 10, 500), "set m4a's quality")
        ("m4a-chn", new BoundedUnsigned(&s.m4a_chn, 1, 2), "set m4a's channels")
        ("wav-frq", new BoundedUnsigned(&s.wav_frq, low_rate, high_rate), "set wav's frequency")
        ("wav-chn", new BoundedUnsigned(&s.wav_chn, 1, 2), "set wav's channels");
    return options;
}

// A profile names a file in the "config" folder: nothing that reaches elsewhere or "misc.cfg".
bool plain_file_name(const std::wstring& name) {
    if (name.empty() || name == L"." || name == L"..") return false;
    if (win32::equal_no_case(name, L"misc")) return false;
    return std::none_of(name.begin(), name.end(), [](wchar_t c) { return c == L'/' || c == L'\\' || is_control(c); });
}

void check_profile_name(const std::wstring& name) {
    if (!plain_file_name(name)) KV_THROW(kv_format(L"\"{1}\" is not a valid profile name.", name));
}

std::wstring config_folder(const std::wstring& data_directory) { return data_directory + L"/config"; }

std::wstring profile_path(const std::wstring& data_directory, const std::wstring& profile) {
    return config_folder(data_directory) + L"/" + profile + L".cfg";
}

void read_settings_file(const std::wstring& path, const po::options_description& options, po::variables_map& map) {
    std::optional<std::wstring> text = read_text_file(path);
    if (!text) return;
    std::wistringstream stream(*text);
    po::store(po::parse_config_file(stream, options, true), map);
}

std::wstring line(const wchar_t* key, const std::wstring& value) { return key + (L" = " + value) + L"\n"; }
std::wstring line(const wchar_t* key, int value) { return line(key, std::to_wstring(value)); }
std::wstring line(const wchar_t* key, unsigned int value) { return line(key, std::to_wstring(value)); }
std::wstring line(const wchar_t* key, bool value) { return line(key, std::wstring(value ? L"true" : L"false")); }

}  // namespace

main_settings& main_settings::instance() {
    static main_settings settings;
    return settings;
}

void main_settings::load(const wchar_t* data_folder, const wchar_t* command_line) {
    loaded_ = false;
    if (data_directory.empty())
        data_directory = data_folder && *data_folder ? std::wstring(data_folder) : get_module_directory();
    std::wstring source = L"command line";
    try {
        std::wstring config = config_folder(data_directory);
        std::error_code ignored;
        if (!std::filesystem::is_directory(to_ansi_path(config.c_str()), ignored)) KV_THROW(kv_format(L"{1} does not exist.", config));

        po::options_description command_options = option_set(*this, false);
        po::options_description file_options = option_set(*this, true);
        po::variables_map map;
        if (command_line) {
            po::store(po::wcommand_line_parser(split_winmain(std::wstring(command_line))).options(command_options).run(),
                      map);
        }
        source = config + L"/misc.cfg";
        read_settings_file(source, file_options, map);
        if (map.count("profile")) check_profile_name(map["profile"].as<std::wstring>());
        po::notify(map);

        // Without a named profile the "default" one is read like any other: its file may hold the
        // user's values from an earlier run.
        if (profile.empty()) profile = L"default";
        source = profile_path(data_directory, profile);
        read_settings_file(source, file_options, map);
        po::notify(map);
    } catch (const kv_error& e) {
        write_log(L"main_settings::load() - " + e.message());
        throw;
    } catch (const po::error& e) {
        // An option that is not known or cannot be read, as the program's own error.
        write_log(L"main_settings::load() - " + source + L": " + to_wide(e.what()));
        KV_THROW(to_wide(e.what()));
    }
    loaded_ = true;
}

void main_settings::save() {
    if (!loaded_) {
        write_log(L"main_settings::save() - the settings did not load: the files are left as they are.");
        return;
    }
    if (profile.empty()) profile = L"default";
    check_profile_name(profile);

    std::wstring misc = line(L"default_index", default_index) + line(L"default_dir", file_form(default_dir)) +
                        line(L"profile", file_form(profile)) + line(L"tutorial_loaded", tutorial_loaded) +
                        line(L"winx", winx) + line(L"winy", winy) + line(L"showmode", showmode);
    std::wstring formats = line(L"mp3-vbr", mp3_vbr) + line(L"mp3-frq", mp3_frq) + line(L"mp3-chn", mp3_chn) +
                           line(L"mp3-bitrate", mp3_bitrate) + line(L"mp3-vbrquality", mp3_vbrquality) +
                           line(L"ogg-frq", ogg_frq) + line(L"ogg-quality", ogg_quality) + line(L"ogg-chn", ogg_chn) +
                           line(L"m4a-frq", m4a_frq) + line(L"m4a-quality", m4a_quality) + line(L"m4a-chn", m4a_chn) +
                           line(L"wav-frq", wav_frq) + line(L"wav-chn", wav_chn);

    // Both new versions are complete on disk before either replaces its old file.
    ReplacementFile misc_file(config_folder(data_directory) + L"/misc.cfg", encode_text(misc));
    ReplacementFile profile_file(profile_path(data_directory, profile), encode_text(formats));
    misc_file.commit();
    profile_file.commit();
}
