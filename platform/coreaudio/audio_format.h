// Wave format descriptions with the exact byte layout of the Windows ones: a format is compared
// byte for byte over 18 + cbSize bytes, so the structures are packed.
#pragma once

#include <cstddef>

#include "platform/win32/com.h"
#include "platform/win32/win_types.h"

inline constexpr WORD WAVE_FORMAT_PCM = 0x0001;
inline constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 0x0003;
inline constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

#pragma pack(push, 1)
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};

struct WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    union {
        WORD wValidBitsPerSample;
        WORD wSamplesPerBlock;
        WORD wReserved;
    } Samples;
    DWORD dwChannelMask;
    GUID SubFormat;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);
static_assert(offsetof(WAVEFORMATEXTENSIBLE, SubFormat) == 24);

using PWAVEFORMATEX = WAVEFORMATEX*;
using PWAVEFORMATEXTENSIBLE = WAVEFORMATEXTENSIBLE*;

inline constexpr GUID KSDATAFORMAT_SUBTYPE_PCM = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
inline constexpr GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

inline constexpr DWORD SPEAKER_FRONT_LEFT = 0x1;
inline constexpr DWORD SPEAKER_FRONT_RIGHT = 0x2;
inline constexpr DWORD SPEAKER_FRONT_CENTER = 0x4;
inline constexpr DWORD SPEAKER_LOW_FREQUENCY = 0x8;
inline constexpr DWORD SPEAKER_BACK_LEFT = 0x10;
inline constexpr DWORD SPEAKER_BACK_RIGHT = 0x20;
inline constexpr DWORD SPEAKER_SIDE_LEFT = 0x200;
inline constexpr DWORD SPEAKER_SIDE_RIGHT = 0x400;
inline constexpr DWORD KSAUDIO_SPEAKER_MONO = SPEAKER_FRONT_CENTER;
inline constexpr DWORD KSAUDIO_SPEAKER_STEREO = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;

// Helpers of our own (not Windows API) for the backends and tests.
namespace wavefmt {

enum class SampleType { pcm16, pcm24, pcm32, float32 };

// The usual channel mask for a channel count (stereo, 5.1, ...).
DWORD default_channel_mask(unsigned channels);
// An extensible format (cbSize 22) or a plain one (cbSize 0) with consistent block align and rate.
WAVEFORMATEXTENSIBLE make_extensible(SampleType type, unsigned rate, unsigned channels, DWORD mask = 0);
WAVEFORMATEX make_plain(SampleType type, unsigned rate, unsigned channels);
// A CoTaskMemAlloc'ed copy of 18 + cbSize bytes (what GetMixFormat hands out).
WAVEFORMATEX* clone(const WAVEFORMATEX* format);
std::size_t total_size(const WAVEFORMATEX* format);
// The sample type of a PCM or float format, plain or extensible; false for anything else or
// for inconsistent fields (block align, bytes per second, cbSize).
bool sample_type_of(const WAVEFORMATEX* format, SampleType* type);
// Byte-wise equality over 18 + cbSize bytes (cbSize of both must agree).
bool same_bytes(const WAVEFORMATEX* a, const WAVEFORMATEX* b);

}  // namespace wavefmt
