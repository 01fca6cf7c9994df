#include "app/record_command.h"

#include <algorithm>
#include <cstdint>
#include <locale>
#include <sstream>

#include <boost/locale/conversion.hpp>

#include "app/settings_manager.h"

std::wstring path_extension(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L'/');
    const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    if (name == L"." || name == L"..") return L"";
    const std::size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos ? L"" : name.substr(dot);
}

namespace {

bool is_character(wchar_t c) { return !(c >= 0xD800 && c <= 0xDFFF) && static_cast<std::uint32_t>(c) <= 0x10FFFF; }

}  // namespace

std::wstring upper_case(const std::wstring& text) {
    std::locale global;
    if (std::has_facet<boost::locale::converter<wchar_t>>(global) && std::all_of(text.begin(), text.end(), is_character))
        return boost::locale::to_upper(text, global);
    std::wstring upper = text;
    for (wchar_t& c : upper)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    return upper;
}

std::wstring record_options(const std::wstring& extension, const main_settings& settings) {
    // Numbers as the classic locale writes them: no grouping, six significant digits.
    std::wostringstream text;
    text.imbue(std::locale::classic());
    if (extension == L".WAV") {
        text << L"-r " << settings.wav_frq << L" -c " << settings.wav_chn;
    } else if (extension == L".OGG") {
        text << L"-r " << settings.ogg_frq << L" -c " << settings.ogg_chn << L" -C " << settings.ogg_quality;
    } else if (extension == L".MP3") {
        // libsox's MP3 writer: a positive value is a constant bitrate in kbit/s, a negative one a
        // variable-bitrate quality; the fraction .2 selects the encoder's quality setting 2.
        const double compression = settings.mp3_vbr == 0 ? settings.mp3_bitrate + 0.2
                                                          : -(settings.mp3_vbrquality + 0.2);
        text << L"-r " << settings.mp3_frq << L" -c " << settings.mp3_chn << L" -C " << compression;
    }
    return text.str();
}

std::wstring quote_argument(const std::wstring& word) {
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            quoted.append(2 * backslashes + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        backslashes = 0;
        quoted += c;
    }
    // Before the closing quote every backslash is doubled.
    quoted.append(2 * backslashes, L'\\');
    quoted += L'"';
    return quoted;
}

std::wstring record_command(const std::wstring& options, const std::wstring& path) {
    const std::wstring target = path.starts_with(L'-') ? L"./" + path : path;
    return L"record " + options + L" " + quote_argument(target);
}
