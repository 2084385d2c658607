// When a lock was taken, as one moment for every reader in every zone: the lock file's own
// making, as its file system records it. The LockTime text is the holder's wall clock without
// its zone, which no reader elsewhere can place; it is only checked against here.
#include <string.h>

#include "core/failure_scope.h"
#include "locking/lock_file_format.h"
#include "locking/lock_reader.h"
#include "locking/lock_text.h"
#include "locking/lock_time.h"
#include "platform/platform.h"
#include "tandrel/tandrel.h"

using tandrel::platform::os;

namespace {

constexpr uint32_t kReadLimit = 1000; // what a reader takes of a lock file

// Zones lie a whole number of quarter hours from UTC, at most 14 h. A change time that the
// making set is as far from the holder's wall clock at locking, give or take a holder's clock
// that runs a little off; a rewrite since (a CreateCopy appends its entry, a Commit or Rollback
// cuts it away) moves the change time to some other moment, which seldom falls on that grid.
bool wall_clock_agrees(const char* text, int64_t changed) {
    constexpr int64_t kQuarter = 15 * 60, kWidest = 14 * 3600, kSlack = 30;
    int64_t wall = 0;
    size_t length = 0;
    const char* lock_time = tandrel::lock_value(text, tandrel::kLockTimeKey, &length);
    if (lock_time == nullptr || !tandrel::read_lock_time(lock_time, &wall)) return false;
    const int64_t offset = wall - changed;
    const int64_t nearest =
        (offset >= 0 ? offset + kQuarter / 2 : offset - kQuarter / 2) / kQuarter * kQuarter;
    const int64_t off_grid = offset - nearest;
    return nearest >= -kWidest && nearest <= kWidest && off_grid >= -kSlack && off_grid <= kSlack;
}

} // namespace

namespace tandrel {

int lock_made_of(HANDLE file, const char* text, int64_t* seconds) {
    int64_t made = 0;
    const int kind = os().creation_time(file, nullptr, &made);
    // Without a birth time, the change time tells the making only while nothing has rewritten
    // the file since: never once it carries a copy entry.
    size_t length = 0;
    if (kind == 2 && (text == nullptr || lock_value(text, kCopyFileKey, &length) != nullptr ||
                      !wall_clock_agrees(text, made)))
        return 0;
    if (kind != 1 && kind != 2) return 0;
    *seconds = made;
    return kind;
}

} // namespace tandrel

// The file is opened once, and its time and its text are read through that one handle, so that
// both are of the same file.
extern "C" int TRGetLockFileMade(const char* pszLockFilePath, long long* pSeconds) {
    tandrel::FailureScope scope;
    using tandrel::platform::Cause;
    if (pszLockFilePath == nullptr || pszLockFilePath[0] == '\0' || pSeconds == nullptr)
        return scope.failed(Cause::kInvalidArgument, pszLockFilePath);
    HANDLE file = os().open_to_read(pszLockFilePath);
    if (file == nullptr) return scope.failed(pszLockFilePath);
    char text[kReadLimit + 1] = {};
    uint32_t got = 0;
    const bool read = os().read_at(file, 0, text, kReadLimit, &got) != 0;
    int64_t seconds = 0;
    const uint64_t since = tandrel::FailureScope::mark();
    const int kind = tandrel::lock_made_of(file, read ? text : nullptr, &seconds);
    os().close_file(file);
    // A time that cannot tell the making (a change time that a rewrite may have moved) is no
    // platform failure: the library's own "unsupported".
    if (kind == 0)
        return tandrel::FailureScope::recorded_since(since) || !read
                   ? scope.failed(pszLockFilePath)
                   : scope.failed(Cause::kUnsupported, pszLockFilePath);
    *pSeconds = static_cast<long long>(seconds);
    return scope.succeeded(kind);
}
