// Times as the tool shows them: the lock file's own text read back as a moment, ISO 8601 with the
// zone offset for JSON, and a duration in words.
#ifndef TANDREL_TOOLS_TANDREL_TIME_TEXT_H
#define TANDREL_TOOLS_TANDREL_TIME_TEXT_H

#include <time.h>

#include <string>

namespace tandrel::cli {

// The moment that a lock file's local time text ("Wed Nov  1 22:13:20 2023") names; false when
// the text has another form.
bool parse_lock_time(const std::string& text, time_t* moment);

// "2023-11-01T22:13:20+01:00", in this computer's zone.
std::string iso_time(time_t moment);

// "3 h 12 min", "5 min 3 s", "40 s".
std::string duration_text(long long seconds);

} // namespace tandrel::cli

#endif
