// The file server's time, and whether a folder can show a holder's heartbeat: see server_time.h
// and tandrel/file_system.h.
#include "locking/server_time.h"

#include <string.h>

#include <atomic>

#include "core/acting_paths.h"
#include "core/failure_scope.h"
#include "core/text.h"
#include "platform/platform.h"
#include "tandrel/file_system.h"

using tandrel::platform::os;

namespace tandrel {
namespace {

std::atomic<uint32_t> g_probes{0};
constexpr int kDeleteAttempts = 3;
constexpr uint32_t kDeletePauseMs = 20;

void append_number(char* out, size_t capacity, uint64_t value) {
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && n < sizeof digits);
    char text[sizeof digits + 1];
    for (size_t i = 0; i < n; ++i)
        text[i] = digits[n - 1 - i];
    text[n] = '\0';
    append_text(out, capacity, text);
}

} // namespace

bool server_now(const char* beside, int64_t* now, bool* born) {
    // A file system that does not create files exclusively (smbnetfs) may also keep a file open
    // behind its closing, so that its server refuses to delete it: no probe is left there.
    platform::FileSystemFacts facts{};
    if (os().file_system_facts(nullptr, beside, &facts) != 0 &&
        facts.exclusive_create == platform::Fact::kNo)
        return false;
    char probe[kPathCapacity];
    if (!copy_text(probe, sizeof probe, beside)) return false;
    append_text(probe, sizeof probe, ".");
    append_number(probe, sizeof probe, os().process_id());
    append_text(probe, sizeof probe, ".");
    append_number(probe, sizeof probe, g_probes.fetch_add(1));
    if (!append_text(probe, sizeof probe, ".now")) return false;
    if (os().create_new(probe) != platform::Outcome::kDone) return false;
    platform::FileInfo info;
    const bool known = os().file_info(probe, &info) != 0;
    int64_t made = 0;
    if (born != nullptr) *born = os().creation_time(nullptr, probe, &made) == 1;
    // A share may refuse the deletion for a moment while its client still closes the probe.
    for (int attempt = 0; !os().delete_file(probe) && attempt < kDeleteAttempts; ++attempt)
        os().pause(kDeletePauseMs);
    *now = info.changed;
    return known;
}

} // namespace tandrel

extern "C" int TRGetHeartbeatFacts(const char* pszFolder, TRHeartbeatFacts* pFacts) {
    tandrel::FailureScope scope;
    if (pFacts == nullptr)
        return scope.failed(tandrel::platform::Cause::kInvalidArgument, pszFolder);
    *pFacts = TRHeartbeatFacts{TR_FACT_UNKNOWN, TR_FACT_UNKNOWN, TR_FACT_UNKNOWN};
    tandrel::platform::FileSystemFacts facts{};
    if (pszFolder == nullptr || os().file_system_facts(nullptr, pszFolder, &facts) == 0)
        return scope.failed(pszFolder);
    if (facts.marks_reach_all == tandrel::platform::Fact::kYes) {
        pFacts->nNeeded = TR_FACT_NO;
        return scope.succeeded(1);
    }
    pFacts->nNeeded = TR_FACT_YES;
    // The probe is named as a reader names it beside a lock file, here beside a name that no
    // guarded file has.
    char beside[tandrel::kPathCapacity];
    if (!tandrel::copy_text(beside, sizeof beside, pszFolder)) return scope.failed(pszFolder);
    const size_t length = strlen(beside);
    if (length == 0 || !tandrel::platform::is_path_separator(beside[length - 1])) {
        const char separator[2] = {tandrel::platform::path_separator(), '\0'};
        tandrel::append_text(beside, sizeof beside, separator);
    }
    if (!tandrel::append_text(beside, sizeof beside, ".tandrel-heartbeat"))
        return scope.failed(tandrel::platform::Cause::kNameTooLong, pszFolder);
    int64_t now = 0;
    bool born = false;
    if (!tandrel::server_now(beside, &now, &born)) {
        pFacts->nServerTime = TR_FACT_NO;
        return scope.succeeded(1);
    }
    pFacts->nServerTime = TR_FACT_YES;
    pFacts->nBirthTimes = born ? TR_FACT_YES : TR_FACT_NO;
    return scope.succeeded(1);
}
