// Text files as the program keeps them on disk.
//
// Written: UTF-16 little-endian with a byte-order mark, every line ended by CR LF.
// Read: a mark chooses UTF-16LE, UTF-16BE or UTF-8; a file without one is taken for UTF-16LE only
// when it looks like it (an even length and zero high bytes in its first line, as ASCII characters
// give), else for UTF-8, the usual form of a hand-edited file. CR LF becomes LF. wchar_t holds whole code
// points here, so characters above U+FFFF travel as surrogate pairs in UTF-16 only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

enum class TextEncoding { utf16le, utf16be, utf8 };

struct TextFormat {
    TextEncoding encoding;
    std::size_t mark_size;  // bytes of the byte-order mark, 0 when there is none
};

// How a file's bytes are read.
TextFormat detect_text_format(std::string_view bytes);

// The text of a whole file; nothing when the bytes are not valid in the encoding they are read in
// (an odd number of UTF-16 bytes, a lone surrogate, a malformed UTF-8 sequence).
std::optional<std::wstring> decode_text(std::string_view bytes);

// The bytes of a file holding `text` (lines ended by LF). A value that is no Unicode character
// (a surrogate, or above U+10FFFF) is written as U+FFFD, so that every written file reads back.
std::string encode_text(std::wstring_view text);

// The decoded text of the file at `path`; nothing when there is no such file. kv_error when it
// exists but cannot be read ("can not open {1}.", "can not read {1}."; so too a file that is not a
// regular file, which is never waited for (a FIFO) nor read without end (/dev/zero), and one larger
// than 1 MiB) or is not valid text ("{1} is not valid {2} text.", {2} the encoding it was read in).
std::optional<std::wstring> read_text_file(const std::wstring& path);

// A new version of the file at `path`, written and synced under a temporary name in the same
// folder and put in place only by commit(), so that a failed or interrupted write leaves the old
// file as it was. Several replacements can be prepared first and committed together. A path that
// is a symbolic link keeps its link: the file it leads to is replaced. The new version keeps the
// old file's permissions (and, where the user may give it, its owner).
class ReplacementFile {
public:
    // kv_error "can not open {1}." when the temporary file cannot be made, "can not write {1}."
    // when a write or the sync fails; {1} is `path`.
    ReplacementFile(std::wstring path, std::string_view bytes);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Renames the new version over `path` and syncs the folder; kv_error "can not write {1}.".
    void commit();

private:
    std::wstring path_;
    std::string target_;     // the file replaced: the path's own bytes, its links followed
    std::string temporary_;  // empty once committed or removed
};
