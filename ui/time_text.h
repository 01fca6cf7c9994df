// The times that the main page shows.
#pragma once

// The texts of the playback and recording time labels: "H:MM:SS" from an hour on, else "MM:SS".
// The answer is one of 16 buffers used in turn: valid until 16 further calls.
const wchar_t* format_time_label(double seconds);
