// The facts of a path's file system for hosts: the platform's own answer, word for word.
#include <string.h>

#include "core/failure_scope.h"
#include "platform/platform.h"
#include "tandrel/file_system.h"

namespace {

// Any answer other than a definite yes or no becomes TR_FACT_UNKNOWN, so a host never takes an
// open question for a no.
int fact(tandrel::platform::Fact answer) {
    switch (answer) {
    case tandrel::platform::Fact::kYes:
        return TR_FACT_YES;
    case tandrel::platform::Fact::kNo:
        return TR_FACT_NO;
    default:
        return TR_FACT_UNKNOWN;
    }
}

template <size_t N, size_t M> void copy_text(char (&out)[N], const char (&text)[M]) {
    static_assert(N >= M, "the public field holds the platform's");
    // The search stops at M - 1, so a text that fills its array without a terminator is cut by one
    // character: with M = 16, at most 15 are copied and the zero lands no later than out[15],
    // which N >= M keeps in bounds.
    const size_t length = strnlen(text, M - 1);
    memcpy(out, text, length);
    out[length] = '\0';
}

} // namespace

extern "C" int TRGetFileSystemFacts(const char* pszPath, TRFileSystemFacts* pFacts) {
    tandrel::FailureScope scope;
    if (pFacts == nullptr) return scope.failed(tandrel::platform::Cause::kInvalidArgument, pszPath);
    // Zeroed first, so that a text or flag the platform leaves unset reaches the host as empty or
    // 0.
    tandrel::platform::FileSystemFacts facts{};
    const int found = tandrel::platform::os().file_system_facts(nullptr, pszPath, &facts);
    // Copied before found is looked at: a failed call overwrites the host's struct too, szWhy
    // included.
    copy_text(pFacts->szType, facts.type);
    copy_text(pFacts->szSource, facts.source);
    copy_text(pFacts->szMountPoint, facts.mount_point);
    copy_text(pFacts->szOptions, facts.options);
    copy_text(pFacts->szWhy, facts.why);
    pFacts->nLocalDisk = facts.local_disk ? 1 : 0;
    pFacts->nNetworkDrive = facts.network_drive ? 1 : 0;
    pFacts->nMarkReachesAll = fact(facts.marks_reach_all);
    pFacts->nExclusiveCreate = fact(facts.exclusive_create);
    pFacts->nIndexTrusted = facts.index_trusted ? 1 : 0;
    return found != 0 ? scope.succeeded(found) : scope.failed(pszPath);
}
