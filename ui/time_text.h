// The clock texts of the main page: its time labels and the time slider's popup.
#pragma once

#include <string>

// Whole seconds as "H:MM:SS" from an hour on, else "MM:SS"; a negative count reads 00:00.
std::wstring clock_text(long long seconds);

// The texts of the playback and recording time labels: the seconds rounded down. A time that
// cannot be one (negative, not a number, beyond a lifetime) reads 00:00.
std::wstring format_time_label(double seconds);
