// The exported last failure of the calling thread (tandrel/failure.h), and the scope through
// which the public operations set it (failure_scope.h).
#include <string.h>

#include "core/failure_scope.h"
#include "platform/cause.h"
#include "tandrel/failure.h"

namespace {

using tandrel::platform::Cause;

// The exported numbers are the Cause values themselves.
static_assert(static_cast<int>(Cause::kOther) == TR_CAUSE_OTHER, "causes keep their numbers");
static_assert(static_cast<int>(Cause::kLockedByOther) == TR_CAUSE_LOCKED_BY_OTHER,
              "causes keep their numbers");
static_assert(static_cast<int>(Cause::kUnknownState) == TR_CAUSE_UNKNOWN_STATE,
              "causes keep their numbers");

// The system's number behind the sentence, as " (system error 13)".
void append_number(char* text, size_t capacity, long long value) {
    // The longest 64-bit value has 20 digits, so 24 bytes hold it with its sign; no terminator is
    // stored, as count marks the end.
    char digits[24];
    int count = 0;
    // The negation is done in unsigned arithmetic, where it cannot overflow even for the lowest
    // long long: -5 wraps to 2^64 - 5, and 0 less that is 5.
    unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value)
                                             : static_cast<unsigned long long>(value);
    // Testing after the first digit lets 0 still give "0". Digits come out lowest first, so 13 is
    // stored as '3', '1' and has to be read back from the end.
    do
        digits[count++] = static_cast<char>('0' + magnitude % 10);
    while ((magnitude /= 10) != 0);
    if (value < 0) digits[count++] = '-';
    const char prefix[] = " (system error ";
    size_t at = strlen(text);
    // Here and below, at + 1 < capacity keeps the last byte for the terminator, so a text that is
    // nearly full is cut short rather than overrun.
    for (const char* c = prefix; *c != '\0' && at + 1 < capacity; ++c)
        text[at++] = *c;
    while (count > 0 && at + 1 < capacity)
        text[at++] = digits[--count];
    if (at + 1 < capacity) text[at++] = ')';
    text[at] = '\0';
}

} // namespace

namespace tandrel {

// The mark taken here is what failed(path) later compares with, to tell whether a step inside this
// scope has recorded a failure.
FailureScope::FailureScope() : had_(platform::get_failure(&saved_)), count_(mark()) {}

// A failure recorded since the scope began is kept, since it knows more than this call does;
// kOther with path is set only when there is none. The result is 0, so that an operation can
// return it directly.
int FailureScope::failed(const char* path) {
    if (!recorded_since(count_)) platform::set_failure(Cause::kOther, 0, path);
    return 0;
}

// Unlike the other overload, this one replaces whatever was recorded. Only the system's number is
// carried over, and only from a failure recorded since the given mark; a since of UINT64_MAX asks
// for no number at all.
int FailureScope::failed(Cause cause, const char* path, uint64_t since) {
    platform::Failure step;
    // The tests run in this order, and step is filled by the last of them, so it may be read only
    // when from_step is true.
    const bool from_step =
        since != UINT64_MAX && recorded_since(since) && platform::get_failure(&step);
    platform::set_failure(cause, from_step ? step.system_error : 0, path);
    return 0;
}

} // namespace tandrel

extern "C" {

// A null out is allowed: the caller then gets the cause alone, as the result.
int TRGetLastError(TRFailure* out) {
    tandrel::platform::Failure last;
    tandrel::platform::get_failure(&last);
    if (out != nullptr) {
        memset(out, 0, sizeof *out);
        out->cause = static_cast<int>(last.cause);
        out->system_error = static_cast<long long>(last.system_error);
        memcpy(out->path, last.path, sizeof out->path);
        out->path[sizeof out->path - 1] = '\0';
        tandrel::platform::describe_failure(last, out->text, sizeof out->text);
        // This must follow describe_failure, because the number is appended at the end of the text
        // already there. Zero means that no system number belongs to the failure.
        if (last.system_error != 0) append_number(out->text, sizeof out->text, last.system_error);
    }
    return static_cast<int>(last.cause);
}

const char* TRCauseName(int cause) {
    return tandrel::platform::cause_name(static_cast<Cause>(cause));
}

const char* TRCauseText(int cause) {
    return tandrel::platform::cause_text(static_cast<Cause>(cause));
}

} // extern "C"
