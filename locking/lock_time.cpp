// The time text of a lock file; see lock_time.h.
#include "locking/lock_time.h"

#include "platform/platform.h"

namespace tandrel {
namespace {

// Digits are collected from the last to the first, then written in reverse behind the padding: 5
// at width 2 with a blank gives " 5". The width is only a minimum, and a negative value is written
// as 0. No terminator is added; the returned pointer is where the next piece goes.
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

// The value of the count digits at text, or -1 when one of them is no digit.
int digits_at(const char* text, int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Days from 1970-01-01 to a civil date (Howard Hinnant's days_from_civil).
int64_t days_from_civil(int64_t year, int month, int day) {
    // January and February count as the end of the year before, which puts the leap day last.
    // 2023-11-01 gives era 5, year 23 of it and day 245, hence 730485 + 8645 - 719468 = 19662
    // days.
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t of_era = year - era * 400;
    const int64_t of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t days = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
    return era * 146097 + days - 719468;
}

} // namespace

bool read_lock_time(const char* text, int64_t* wall) {
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    if (text == nullptr || wall == nullptr) return false;
    // All 24 characters must be there before the fixed positions below are read; this also makes
    // text[24] at worst the terminator.
    for (int i = 0; i < 24; ++i)
        if (text[i] == '\0' || text[i] == '\n') return false;
    if (text[3] != ' ' || text[7] != ' ' || text[10] != ' ' || text[13] != ':' || text[16] != ':' ||
        text[19] != ' ' || (text[24] != '\0' && text[24] != '\n'))
        return false;
    int month = -1;
    for (int m = 0; m < 12; ++m)
        if (text[4] == kMonths[3 * m] && text[5] == kMonths[3 * m + 1] &&
            text[6] == kMonths[3 * m + 2])
            month = m + 1;
    // A day padded with a blank has one digit to read; one padded with a zero is accepted too.
    const int day = text[8] == ' ' ? digits_at(text + 9, 1) : digits_at(text + 8, 2);
    const int hour = digits_at(text + 11, 2), minute = digits_at(text + 14, 2);
    const int second = digits_at(text + 17, 2), year = digits_at(text + 20, 4);
    // A field that holds a non-digit arrives as -1 and fails its lower bound here. Second 60 is
    // let through as a leap second.
    if (month < 0 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 60 || year < 0)
        return false;
    *wall = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return true;
}

void format_lock_time(int64_t seconds, char (&text)[kLockTimeCapacity]) {
    static const char kWeekdays[] = "SunMonTueWedThuFriSat";
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    text[0] = '\0';
    platform::LocalTime t;
    // These bounds keep the name tables from being read outside their ends and the text within its
    // buffer: a six-digit year makes 26 characters, plus the newline and the terminator.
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
