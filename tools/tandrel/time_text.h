// Times as the tool shows them: ISO 8601 in UTC or with the zone offset for JSON, and a duration
// in words.
#ifndef TANDREL_TOOLS_TANDREL_TIME_TEXT_H
#define TANDREL_TOOLS_TANDREL_TIME_TEXT_H

#include <time.h>

#include <string>

namespace tandrel::cli {

// "2023-11-01T22:13:20+01:00", in this computer's zone.
std::string iso_time(time_t moment);

// "2023-11-01T21:13:20Z": the same text for the same moment wherever it is shown.
std::string utc_time(long long moment);

// "3 h 12 min", "5 min 3 s", "40 s".
std::string duration_text(long long seconds);

} // namespace tandrel::cli

#endif
