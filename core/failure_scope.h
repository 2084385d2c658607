// The last failure of the calling thread as the public operations keep it: an operation that
// fails leaves the cause of its failure, an operation that succeeds leaves the caller's last
// failure as it found it, whatever its own steps met on the way (a lookup of a name that is not
// there, say).
//
//     int CzuTandrel::Commit() {
//         tandrel::FailureScope scope;
//         if (!edit_on_disk(...)) return scope.failed();                 // the platform's cause
//         if (...) return scope.failed(Cause::kNoCopy, at.file);         // the library's own
//         return scope.succeeded(1);
//     }
#ifndef TANDREL_CORE_FAILURE_SCOPE_H
#define TANDREL_CORE_FAILURE_SCOPE_H

#include <stdint.h>

#include "platform/cause.h"

namespace tandrel {

class FailureScope {
public:
    FailureScope();
    FailureScope(const FailureScope&) = delete;
    FailureScope& operator=(const FailureScope&) = delete;

    // Success: the caller's last failure as it was.
    template <class T> T succeeded(T result) {
        platform::restore_failure(saved_, had_);
        return result;
    }
    // Failure with the cause that the failed step recorded; one that recorded none (a step that
    // is no platform call) is "other", with path.
    int failed(const char* path = nullptr);
    // Failure with a cause of the library's own in place of the step's; the step's system error
    // number stays with it when the step recorded one since mark (see mark()).
    int failed(platform::Cause cause, const char* path, uint64_t since = UINT64_MAX);
    // Failure with a cause of the library's own and the system error of a step that it kept.
    int failed_with(platform::Cause cause, const char* path, int64_t system_error) {
        platform::set_failure(cause, system_error, path);
        return 0;
    }
    // Where a step begins, for whether it recorded a failure of its own.
    static uint64_t mark() { return platform::failure_count(); }
    static bool recorded_since(uint64_t mark) { return platform::failure_count() != mark; }

private:
    platform::Failure saved_;
    bool had_;
    uint64_t count_;
};

} // namespace tandrel

#endif
