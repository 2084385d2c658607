// Outside peers linked into the bench where they are installed.
#ifndef TANDREL_BENCH_PEERS_H
#define TANDREL_BENCH_PEERS_H

#include <string>

namespace tandrel::bench {

// Why liblockfile cannot run here; null where it can.
const char* liblockfile_missing();
// lockfile_create (no retries) and lockfile_remove of path.
bool liblockfile_cycle(const std::string& path);

} // namespace tandrel::bench

#endif
