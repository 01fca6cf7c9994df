// The playback library's interface: our own library (libbass.so, built from this folder) with the
// entry points that the player takes by name, and the types, flags, error codes and return
// conventions they answer with.
//
// Channels are 32-bit handles (never 0). Lengths and positions are counted in bytes of the decoded
// format: 4 bytes a sample with BASS_SAMPLE_FLOAT, else 2 (16-bit), times the channel count.
// A failing call answers FALSE, 0 (a handle), (QWORD)-1 (a length or position), -1 (a level word or
// seconds) and leaves its reason for BASS_ErrorGetCode, per thread; a call that succeeds leaves
// BASS_OK there.
//
// The device: BASS_Init with device -1 (or 1) opens the default output, which is the default
// PulseAudio sink unless the environment variable DORVEX_BASS_OUTPUT is "null"; device 0 is the
// null output, which plays nothing and takes its samples as the clock passes. Every channel
// belongs to the device it was made on; BASS_Free releases them all and stops the output.
#pragma once

#include <cstdint>

#include "platform/win32/win_types.h"

using QWORD = std::uint64_t;
using HSTREAM = DWORD;

#define BASSAPI extern "C" __attribute__((visibility("default")))

// BASS_StreamCreate's stream procedure; the library takes only a null one (endless silence).
using STREAMPROC = DWORD(HSTREAM handle, void* buffer, DWORD length, void* user);

// Flags.
inline constexpr DWORD BASS_SAMPLE_FLOAT = 0x100;      // samples are 32-bit float (else 16-bit)
inline constexpr DWORD BASS_UNICODE = 0x80000000u;     // the file name is a wide text

// BASS_ChannelGetLength, BASS_ChannelGetPosition and BASS_ChannelSetPosition modes.
inline constexpr DWORD BASS_POS_BYTE = 0;

// Attributes.
inline constexpr DWORD BASS_ATTRIB_VOL = 2;  // 0.0 (silent) to 1.0 (as decoded)

// BASS_ChannelIsActive answers.
inline constexpr DWORD BASS_ACTIVE_STOPPED = 0;
inline constexpr DWORD BASS_ACTIVE_PLAYING = 1;
inline constexpr DWORD BASS_ACTIVE_STALLED = 2;
inline constexpr DWORD BASS_ACTIVE_PAUSED = 3;
// The output went away under the playing channel (the sound server ended, or dropped its stream):
// it plays no more until it is played again or stopped.
inline constexpr DWORD BASS_ACTIVE_PAUSED_DEVICE = 4;

// Channel types (BASS_CHANNELINFO::ctype).
inline constexpr DWORD BASS_CTYPE_STREAM = 0x10000;       // made by BASS_StreamCreate
inline constexpr DWORD BASS_CTYPE_STREAM_FILE = 0x10001;  // made by BASS_StreamCreateFile

// Error codes (BASS_ErrorGetCode).
inline constexpr int BASS_OK = 0;
inline constexpr int BASS_ERROR_MEM = 1;        // out of memory
inline constexpr int BASS_ERROR_FILEOPEN = 2;   // the file cannot be opened (missing, no access)
inline constexpr int BASS_ERROR_DRIVER = 3;     // the sound server cannot be reached
inline constexpr int BASS_ERROR_HANDLE = 5;     // not a live handle
inline constexpr int BASS_ERROR_FORMAT = 6;     // the device does not take that rate or format
inline constexpr int BASS_ERROR_POSITION = 7;   // a position outside the channel
inline constexpr int BASS_ERROR_INIT = 8;       // BASS_Init has not succeeded
inline constexpr int BASS_ERROR_ALREADY = 14;   // already initialised / already paused
inline constexpr int BASS_ERROR_ILLTYPE = 19;   // an attribute or mode that does not exist
inline constexpr int BASS_ERROR_ILLPARAM = 20;  // an argument that makes no sense
inline constexpr int BASS_ERROR_DEVICE = 23;    // no such device
inline constexpr int BASS_ERROR_NOPLAY = 24;    // the channel is not playing
inline constexpr int BASS_ERROR_NOTAVAIL = 37;  // not available (an unknown length, a stream procedure)
inline constexpr int BASS_ERROR_FILEFORM = 41;  // the file holds no audio that can be read
inline constexpr int BASS_ERROR_CODEC = 44;     // no decoder for the file's audio
inline constexpr int BASS_ERROR_UNKNOWN = -1;

struct BASS_CHANNELINFO {
    DWORD freq;     // sample rate
    DWORD chans;    // channel count
    DWORD flags;    // BASS_SAMPLE_FLOAT when the samples are float
    DWORD ctype;    // BASS_CTYPE_*
    DWORD origres;  // bits per sample of the file's own samples (0 when it has none)
};

BASSAPI int BASS_ErrorGetCode();
BASSAPI BOOL BASS_Init(int device, DWORD freq, DWORD flags, HWND win, const void* clsid);
BASSAPI BOOL BASS_Free();
BASSAPI BOOL BASS_Start();
BASSAPI DWORD BASS_ChannelIsActive(DWORD handle);
BASSAPI HSTREAM BASS_StreamCreate(DWORD freq, DWORD chans, DWORD flags, STREAMPROC* proc, void* user);
BASSAPI HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags);
BASSAPI BOOL BASS_ChannelPlay(DWORD handle, BOOL restart);
BASSAPI BOOL BASS_ChannelStop(DWORD handle);
BASSAPI BOOL BASS_StreamFree(HSTREAM handle);
BASSAPI BOOL BASS_ChannelPause(DWORD handle);
BASSAPI QWORD BASS_ChannelGetLength(DWORD handle, DWORD mode);
BASSAPI BOOL BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO* info);
// The level of what is heard over the last 20 ms: the left channel's peak in the low word, the
// right's in the high word, 32768 being full scale (a mono channel gives both the same).
// -1 (all bits set) when the channel is not playing.
BASSAPI DWORD BASS_ChannelGetLevel(DWORD handle);
// What has been heard: the output's latency is taken off what has been decoded.
BASSAPI QWORD BASS_ChannelGetPosition(DWORD handle, DWORD mode);
BASSAPI BOOL BASS_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode);
BASSAPI double BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos);
// Rounded down to a whole sample frame.
BASSAPI QWORD BASS_ChannelSeconds2Bytes(DWORD handle, double pos);
BASSAPI BOOL BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value);

// The entry points in the order the player takes them.
#define BASS_ENTRY_POINTS(X)       \
    X(BASS_ErrorGetCode)           \
    X(BASS_Init)                   \
    X(BASS_Free)                   \
    X(BASS_Start)                  \
    X(BASS_ChannelIsActive)        \
    X(BASS_StreamCreate)           \
    X(BASS_StreamCreateFile)       \
    X(BASS_ChannelPlay)            \
    X(BASS_ChannelStop)            \
    X(BASS_StreamFree)             \
    X(BASS_ChannelPause)           \
    X(BASS_ChannelGetLength)       \
    X(BASS_ChannelGetInfo)         \
    X(BASS_ChannelGetLevel)        \
    X(BASS_ChannelGetPosition)     \
    X(BASS_ChannelSetPosition)     \
    X(BASS_ChannelBytes2Seconds)   \
    X(BASS_ChannelSeconds2Bytes)   \
    X(BASS_ChannelSetAttribute)

// Our own additions, which the player may use when they are there.
//
// The clock that the null output follows: monotonic, in 100 ns ticks. A program hands its own
// clock over so that the null output keeps time with it; null restores the library's own clock.
using DORVEX_BASS_CLOCKPROC = std::int64_t();
BASSAPI BOOL DORVEX_BASS_SetClock(DORVEX_BASS_CLOCKPROC* clock);
// Makes BASS_Init refuse these rates (BASS_ERROR_FORMAT), as a device that cannot run at them
// would; count 0 takes every rate again. Up to 8 rates.
BASSAPI BOOL DORVEX_BASS_RefuseRates(const DWORD* rates, DWORD count);

#define DORVEX_BASS_EXTENSIONS(X) \
    X(DORVEX_BASS_SetClock)       \
    X(DORVEX_BASS_RefuseRates)
