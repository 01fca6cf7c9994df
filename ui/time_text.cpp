/*
 * Builds the main page's clock texts: format_time_label turns a checked double into whole seconds
 * for clock_text, which splits them into hours, minutes and seconds.
 */
#include "ui/time_text.h"

#include <cwchar>
#include <iterator>

std::wstring clock_text(long long seconds) {
    if (seconds < 0) seconds = 0;
    const long long minutes_in_all = seconds / 60;
    const long long h = minutes_in_all / 60;
    const long long m = minutes_in_all % 60;
    const long long s = seconds % 60;
    wchar_t text[32];
    if (h >= 1) std::swprintf(text, std::size(text), L"%lli:%02lli:%02lli", h, m, s);
    else std::swprintf(text, std::size(text), L"%02lli:%02lli", m, s);
    return text;
}

std::wstring format_time_label(double seconds) {
    // Written negated so that NaN, which fails every comparison, also reads 00:00.
    if (!(seconds >= 0.0 && seconds < 1e12)) return clock_text(0);
    return clock_text(static_cast<long long>(seconds));
}
