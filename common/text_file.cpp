#include "common/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <utility>

#include <boost/locale/encoding_utf.hpp>

#include "common/conversions.h"
#include "common/kv_error.h"
#include "platform/win32/shell.h"
#include "platform/win32/text.h"

namespace {

constexpr char utf16le_mark[] = "\xFF\xFE";
constexpr char utf16be_mark[] = "\xFE\xFF";
constexpr char utf8_mark[] = "\xEF\xBB\xBF";

// A settings file is a few hundred bytes: anything larger is not one.
constexpr std::size_t max_text_file_bytes = 1 << 20;

bool starts_with(std::string_view bytes, std::string_view mark) { return bytes.substr(0, mark.size()) == mark; }

// Whether bytes without a mark read as UTF-16LE: ASCII characters, such as a settings line's key,
// put zero high bytes into the first line, and no UTF-8 text holds a zero byte.
bool looks_like_utf16le(std::string_view bytes) {
    if (bytes.size() % 2 != 0) return false;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        if (bytes[i + 1] == '\0') return true;
        if (bytes[i] == '\n') break;
    }
    return false;
}

std::wstring crlf_to_lf(std::wstring text) {
    std::wstring::size_type out = 0;
    for (std::wstring::size_type in = 0; in < text.size(); ++in) {
        if (text[in] == L'\r' && in + 1 < text.size() && text[in + 1] == L'\n') continue;
        text[out++] = text[in];
    }
    text.resize(out);
    return text;
}

const wchar_t* encoding_name(TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::utf16le: return L"UTF-16LE";
        case TextEncoding::utf16be: return L"UTF-16BE";
        case TextEncoding::utf8: return L"UTF-8";
    }
    return L"";
}

// Writes everything or answers false; a short write is continued, an interrupted one retried.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The file that a name leads to through its symbolic links (a settings file kept in a dot-files
// folder): the link stays and its target is replaced. A link whose target does not exist leads to
// where the target would be. Loops end after as many links as the system itself follows.
std::string link_target(std::string path) {
    for (int links = 0; links < 40; ++links) {
        // Empty for a name that is no link, or names nothing.
        const std::string target = win32::read_link(path.c_str());
        if (target.empty()) return path;
        std::filesystem::path next(target);
        path = next.is_absolute() ? target : (std::filesystem::path(path).parent_path() / next).string();
    }
    return path;
}

}  // namespace

TextFormat detect_text_format(std::string_view bytes) {
    if (starts_with(bytes, utf8_mark)) return {TextEncoding::utf8, 3};
    if (starts_with(bytes, utf16le_mark)) return {TextEncoding::utf16le, 2};
    if (starts_with(bytes, utf16be_mark)) return {TextEncoding::utf16be, 2};
    if (looks_like_utf16le(bytes)) return {TextEncoding::utf16le, 0};
    return {TextEncoding::utf8, 0};
}

std::optional<std::wstring> decode_text(std::string_view bytes) {
    TextFormat format = detect_text_format(bytes);
    bytes.remove_prefix(format.mark_size);
    try {
        if (format.encoding == TextEncoding::utf8)
            return crlf_to_lf(boost::locale::conv::utf_to_utf<wchar_t>(bytes.data(), bytes.data() + bytes.size(),
                                                                       boost::locale::conv::stop));
        if (bytes.size() % 2 != 0) return std::nullopt;
        std::u16string units(bytes.size() / 2, u'\0');
        bool little = format.encoding == TextEncoding::utf16le;
        for (std::size_t i = 0; i < units.size(); ++i) {
            auto low = static_cast<unsigned char>(bytes[2 * i + (little ? 0 : 1)]);
            auto high = static_cast<unsigned char>(bytes[2 * i + (little ? 1 : 0)]);
            units[i] = static_cast<char16_t>(high << 8 | low);
        }
        return crlf_to_lf(boost::locale::conv::utf_to_utf<wchar_t>(units, boost::locale::conv::stop));
    } catch (const boost::locale::conv::conversion_error&) {
        return std::nullopt;
    }
}

std::string encode_text(std::wstring_view text) {
    std::string bytes(utf16le_mark, 2);
    bytes.reserve(2 + text.size() * 2);
    auto unit = [&bytes](unsigned value) {
        bytes.push_back(static_cast<char>(value & 0xFF));
        bytes.push_back(static_cast<char>(value >> 8));
    };
    for (wchar_t c : text) {
        auto code = static_cast<unsigned>(c);
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
        if (code == L'\n') unit(L'\r');
        if (code >= 0x10000) {
            code -= 0x10000;
            unit(0xD800 | (code >> 10));
            unit(0xDC00 | (code & 0x3FF));
        } else {
            unit(code);
        }
    }
    return bytes;
}

std::optional<std::wstring> read_text_file(const std::wstring& path) {
    // Not blocking: a FIFO in the file's place would wait for a writer forever. It is refused below,
    // as is anything else that is not a plain file (a device such as /dev/zero never ends).
    int fd = ::open(to_ansi_path(path.c_str()).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        KV_THROW(kv_format(L"can not open {1}.", path));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        KV_THROW(kv_format(L"can not read {1}.", path));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        KV_THROW(kv_format(L"can not read {1}.", path));
    }
    std::string bytes;
    char buffer[8192];
    for (;;) {
        // The size may change while the file is read: the limit holds for what is read.
        if (st.st_size > static_cast<off_t>(max_text_file_bytes) || bytes.size() > max_text_file_bytes) {
            ::close(fd);
            KV_THROW(kv_format(L"can not read {1}.", path));
        }
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            KV_THROW(kv_format(L"can not read {1}.", path));
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::optional<std::wstring> text = decode_text(bytes);
    if (!text) KV_THROW(kv_format(L"{1} is not valid {2} text.", path, encoding_name(detect_text_format(bytes).encoding)));
    return text;
}

ReplacementFile::ReplacementFile(std::wstring path, std::string_view bytes)
    : path_(std::move(path)), target_(link_target(to_ansi_path(path_.c_str()))) {
    static std::atomic<unsigned> counter{0};
    std::filesystem::path target(target_);
    // Hidden and unique to this process and call: two instances saving at once each replace the
    // file with a whole version of their own. Beside the file itself, so that the rename stays on
    // its file system.
    std::string prefix = (target.parent_path() / ("." + target.filename().string())).string() + "." +
                         std::to_string(::getpid()) + ".";
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        std::string name = prefix + std::to_string(counter++) + ".tmp";
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) temporary_ = name;
        else if (errno != EEXIST) break;
    }
    if (fd < 0) KV_THROW(kv_format(L"can not open {1}.", path_));
    // The file keeps its permissions (a private 0600 file stays private) and, where we may, its owner.
    bool written = true;
    struct stat old {};
    if (::stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        written = ::fchmod(fd, old.st_mode & 07777) == 0;
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
            int ignored = ::fchown(fd, old.st_uid, old.st_gid);
            (void)ignored;
        }
    }
    written = written && write_all(fd, bytes) && ::fsync(fd) == 0;
    if (::close(fd) != 0) written = false;
    if (!written) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
        KV_THROW(kv_format(L"can not write {1}.", path_));
    }
}

ReplacementFile::~ReplacementFile() {
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void ReplacementFile::commit() {
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
        KV_THROW(kv_format(L"can not write {1}.", path_));
    }
    temporary_.clear();
    // The rename itself reaches the disk only with its folder.
    std::string folder = std::filesystem::path(target_).parent_path().string();
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!synced) KV_THROW(kv_format(L"can not write {1}.", path_));
}
