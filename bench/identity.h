// What a lock needs to know of its holder, asked of the system as a floor asks it: the user's
// entry and the computer's name, every time (the library asks once per process). POSIX only.
#ifndef TANDREL_BENCH_IDENTITY_H
#define TANDREL_BENCH_IDENTITY_H

#include <pwd.h>
#include <unistd.h>

namespace tandrel::bench {

inline bool identity() {
    char scratch[1024], host[256];
    struct passwd entry;
    struct passwd* found = nullptr;
    return getpwuid_r(geteuid(), &entry, scratch, sizeof scratch, &found) == 0 &&
           found != nullptr && gethostname(host, sizeof host) == 0;
}

} // namespace tandrel::bench

#endif
