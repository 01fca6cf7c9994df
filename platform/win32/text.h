// Code-page conversions with the Windows calling conventions.
// The ANSI code page (CP_ACP) of this platform is UTF-8; a test can select plain ASCII (20127)
// to exercise the paths that a narrower code page takes.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/win_types.h"

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_UTF8 = 65001;
inline constexpr UINT CP_US_ASCII = 20127;
inline constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x00000400;

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR src, int src_len, LPWSTR dst, int dst_len);
int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR src, int src_len, LPSTR dst, int dst_len,
                        LPCSTR default_char, LPBOOL used_default);

namespace win32 {

// UTF-8 and wide text whatever the code page: the one conversion between them for the whole
// program (names, paths, libsox's and FFmpeg's messages, pages). Narrow text ends at its first
// zero, as text from C functions does; malformed bytes become U+FFFD instead of vanishing.
std::string to_utf8(std::wstring_view text);
std::wstring from_utf8(std::string_view text);

// File names are bytes on this system and need not be UTF-8 text; their wide form keeps every name
// exact. UTF-8 is decoded as above, except that each byte of a malformed sequence becomes the code
// U+DC80..U+DCFF (a lone low surrogate, which no text holds), and path_to_bytes turns those codes
// back into their bytes. Other codes that no character has become '?'.
std::wstring path_from_bytes(std::string_view bytes);
std::string path_to_bytes(std::wstring_view path);

// The text in capitals, character by character (towupper): the one case folding of the program,
// by which the system's names (window classes, resources, file types) compare without regard to
// case.
std::wstring upper_case(std::wstring_view text);
// Whether the two texts are the same without regard to case.
bool equal_no_case(std::wstring_view a, std::wstring_view b);

}  // namespace win32

// The code page that CP_ACP stands for in this process (CP_UTF8 unless a test changed it).
UINT GetACP();
void SetACPForTesting(UINT code_page);
