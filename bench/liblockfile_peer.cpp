// liblockfile, linked: lockfile_create makes a file of a unique name, writes it, links it under
// the lock's name and checks the link count; lockfile_remove unlinks the lock.
#include <lockfile.h>

#include "bench/peers.h"

namespace tandrel::bench {

const char* liblockfile_missing() {
    return nullptr;
}

bool liblockfile_cycle(const std::string& path) {
    return lockfile_create(path.c_str(), 0, 0) == L_SUCCESS && lockfile_remove(path.c_str()) == 0;
}

} // namespace tandrel::bench
