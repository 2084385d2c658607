// The calling thread's last failure, and the names and sentences of causes; the storage itself is
// the back end's (a thread_local on POSIX, the DLL's own TLS slot on Windows).
#include "platform/cause.h"

#include <string.h>

#include "platform/backend.h"

namespace tandrel::platform {
namespace {

// Null text counts as empty, and a capacity of zero writes nothing, since there is then no room
// even for the terminator.
void copy_bounded(char* out, size_t capacity, const char* text) {
    if (capacity == 0) return;
    size_t length = text == nullptr ? 0 : strlen(text);
    // The cut keeps one byte for the terminator: with capacity 4, "abcdef" has length 6, is cut to
    // 3, and the terminator goes to out[3].
    if (length >= capacity) length = capacity - 1;
    // Skipped for length 0 because text may be null here, which memcpy does not accept even for no
    // bytes.
    if (length > 0) memcpy(out, text, length);
    out[length] = '\0';
}

// out must already be terminated, as strlen finds where to go on; a full buffer has one byte left,
// which just gets its terminator again.
void append_bounded(char* out, size_t capacity, const char* text) {
    const size_t used = strlen(out);
    if (used < capacity) copy_bounded(out + used, capacity - used, text);
}

} // namespace

void set_failure(Cause cause, int64_t system_error, const char* path) {
    backend::ThreadFailure* kept = backend::thread_failure(true);
    if (kept == nullptr) return;
    kept->failure.cause = cause;
    kept->failure.system_error = system_error;
    copy_bounded(kept->failure.path, sizeof kept->failure.path, path);
    kept->present = true;
    ++kept->count;
}

void fail_system(int64_t system_error, const char* path) {
    backend::fail(system_error, path);
}

Cause cause_of_system_error(int64_t system_error) {
    return backend::cause_of(system_error);
}

bool get_failure(Failure* out) {
    // Asks with false, where set_failure asks with true; a null record reads as no failure.
    const backend::ThreadFailure* kept = backend::thread_failure(false);
    const bool had = kept != nullptr && kept->present;
    if (out != nullptr) {
        if (had) {
            *out = kept->failure;
        } else {
            out->cause = Cause::kNone;
            out->system_error = 0;
            out->path[0] = '\0';
        }
    }
    return had;
}

uint64_t failure_count() {
    const backend::ThreadFailure* kept = backend::thread_failure(false);
    return kept == nullptr ? 0 : kept->count;
}

void restore_failure(const Failure& failure, bool had) {
    backend::ThreadFailure* kept = backend::thread_failure(had);
    if (kept == nullptr) return;
    kept->failure = failure;
    // With had false the record may exist but get_failure answers false again, whatever failure
    // holds.
    kept->present = had;
    // The count goes on, so that an enclosing scope still sees that something failed inside it.
    ++kept->count;
}

const char* cause_name(Cause cause) {
    switch (cause) {
// Without a default case, a compiler can warn of an enumerator that the list lacks; a value
// outside the list falls through to the return below the switch.
#define TANDREL_CAUSE_NAME(value, name, text)                                                      \
    case Cause::value:                                                                             \
        return name;
        TANDREL_CAUSE_TEXTS(TANDREL_CAUSE_NAME)
#undef TANDREL_CAUSE_NAME
    }
    return "unknown";
}

const char* cause_text(Cause cause) {
    switch (cause) {
#define TANDREL_CAUSE_SENTENCE(value, name, sentence)                                              \
    case Cause::value:                                                                             \
        return sentence;
        TANDREL_CAUSE_TEXTS(TANDREL_CAUSE_SENTENCE)
#undef TANDREL_CAUSE_SENTENCE
    }
    return "unknown cause";
}

// Each append starts at the terminator left before it, so a cut stays terminated: "not found" with
// capacity 12 takes ": " to 11 characters, and the path then adds nothing.
void describe_failure(const Failure& failure, char* out, size_t capacity) {
    if (out == nullptr || capacity == 0) return;
    const char* text = cause_text(failure.cause);
    copy_bounded(out, capacity, text);
    if (failure.path[0] != '\0') {
        append_bounded(out, capacity, ": ");
        append_bounded(out, capacity, failure.path);
    }
}

} // namespace tandrel::platform
