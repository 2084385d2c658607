// The time text of a lock file; see lock_time.h.
#include "locking/lock_time.h"

#include "platform/platform.h"

namespace tandrel {
namespace {

char* put_number(char* out, int value, int width, char pad) {
    char digits[12];
    int count = 0;
    unsigned rest = value < 0 ? 0u : static_cast<unsigned>(value);
    do {
        digits[count++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0 && count < 10);
    for (int i = count; i < width; ++i)
        *out++ = pad;
    while (count > 0)
        *out++ = digits[--count];
    return out;
}

char* put_name(char* out, const char* name) {
    for (int i = 0; i < 3; ++i)
        *out++ = name[i];
    return out;
}

} // namespace

void format_lock_time(int64_t seconds, char (&text)[kLockTimeCapacity]) {
    static const char kWeekdays[] = "SunMonTueWedThuFriSat";
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    text[0] = '\0';
    platform::LocalTime t;
    const bool in_range = platform::os().local_time(seconds, &t) && t.weekday >= 0 &&
                          t.weekday <= 6 && t.month >= 0 && t.month <= 11 && t.day >= 1 &&
                          t.day <= 31 && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 &&
                          t.minute <= 59 && t.second >= 0 && t.second <= 60 && t.year >= 0 &&
                          t.year <= 999999;
    if (!in_range) return;
    char* out = put_name(text, kWeekdays + 3 * t.weekday);
    *out++ = ' ';
    out = put_name(out, kMonths + 3 * t.month);
    *out++ = ' ';
    out = put_number(out, t.day, 2, ' ');
    *out++ = ' ';
    out = put_number(out, t.hour, 2, '0');
    *out++ = ':';
    out = put_number(out, t.minute, 2, '0');
    *out++ = ':';
    out = put_number(out, t.second, 2, '0');
    *out++ = ' ';
    out = put_number(out, t.year, 4, '0');
    *out++ = '\n';
    *out = '\0';
}

} // namespace tandrel
