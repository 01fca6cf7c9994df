#include "ui/time_text.h"

#include <cwchar>

const wchar_t* format_time_label(double seconds) {
    static wchar_t buffers[16][50];
    static int index = 0;
    index = (index + 1) % 16;
    // A time that cannot be one (negative, not a number, beyond a lifetime) reads 00:00.
    if (!(seconds >= 0.0 && seconds < 1e12)) seconds = 0.0;
    const long long whole = static_cast<long long>(seconds);
    const long long minutes_in_all = whole / 60;
    const long long h = minutes_in_all / 60;
    const long long m = minutes_in_all - 60 * h;
    const long long s = static_cast<long long>(seconds - 60.0 * static_cast<double>(minutes_in_all));
    if (h >= 1) std::swprintf(buffers[index], 50, L"%lli:%02lli:%02lli", h, m, s);
    else std::swprintf(buffers[index], 50, L"%02lli:%02lli", m, s);
    return buffers[index];
}
