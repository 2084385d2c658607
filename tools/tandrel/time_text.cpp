// See time_text.h. The zone offset is worked out from the local broken-down time, since the
// Windows run-time library's %z gives the zone's name instead.
#include "tools/tandrel/time_text.h"

#include <stdio.h>

namespace tandrel::cli {
namespace {

// Seconds since 1970 of a broken-down time read as UTC (days from the civil date, after Howard
// Hinnant's algorithm).
long long as_utc(const tm& t) {
    long long y = t.tm_year + 1900LL;
    const long long m = t.tm_mon + 1;
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the year's end.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    // Day of the March-based year, 0 for 1 March: 1 May gives (153 * 2 + 2) / 5 = 61, the days of
    // March and April.
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + t.tm_mday - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long long days = era * 146097 + doe - 719468;
    return days * 86400 + t.tm_hour * 3600LL + t.tm_min * 60LL + t.tm_sec;
}

} // namespace

std::string iso_time(time_t moment) {
    const tm* local = localtime(&moment);
    if (local == nullptr) return "";
    // Copied at once, because localtime may return a shared buffer that a later call overwrites.
    const tm t = *local;
    // Local 22:13:20 read as UTC, less the true 21:13:20, leaves 3600 s, so 60 minutes east.
    const long long offset = (as_utc(t) - static_cast<long long>(moment)) / 60;
    // The sign is taken off before the split, so -210 minutes becomes 3 and 30 and prints as
    // -03:30.
    const long long hours = (offset < 0 ? -offset : offset) / 60;
    const long long minutes = (offset < 0 ? -offset : offset) % 60;
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02lld:%02lld",
             t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
             offset < 0 ? '-' : '+', hours, minutes);
    return text;
}

std::string utc_time(long long moment) {
    // Rounds down, also before 1970: -1 gives day -1 and second 86399, which is 23:59:59.
    const long long days = (moment >= 0 ? moment : moment - 86399) / 86400;
    const long long of_day = moment - days * 86400;
    // The civil date of a day count (Howard Hinnant's civil_from_days).
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long of_era = z - era * 146097;
    // Takes out the leap days before dividing, so the era's last day, 146096, still gives year 399
    // and not 400.
    const long long year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
    const long long of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const long long mp = (5 * of_year + 2) / 153;
    const long long day = of_year - (153 * mp + 2) / 5 + 1;
    // mp counts from March as 0; 10 and 11 are January and February, which the next line moves
    // into the following year.
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = year_of_era + era * 400 + (month <= 2);
    char text[64];
    snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02dZ", year,
             static_cast<int>(month), static_cast<int>(day), static_cast<int>(of_day / 3600),
             static_cast<int>(of_day % 3600 / 60), static_cast<int>(of_day % 60));
    return text;
}

// Shows the largest unit and the next one, cutting off the rest: 11579 s gives "3 h 12 min". A
// negative duration shows as "0 s".
std::string duration_text(long long seconds) {
    if (seconds < 0) seconds = 0;
    char text[48];
    if (seconds >= 86400)
        snprintf(text, sizeof text, "%lld d %lld h", seconds / 86400, seconds % 86400 / 3600);
    else if (seconds >= 3600)
        snprintf(text, sizeof text, "%lld h %lld min", seconds / 3600, seconds % 3600 / 60);
    else if (seconds >= 60)
        snprintf(text, sizeof text, "%lld min %lld s", seconds / 60, seconds % 60);
    else
        snprintf(text, sizeof text, "%lld s", seconds);
    return text;
}

} // namespace tandrel::cli
