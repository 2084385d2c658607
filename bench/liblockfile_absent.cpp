// Built where liblockfile is not installed: its row says why it is missing.
#include "bench/peers.h"

namespace tandrel::bench {

const char* liblockfile_missing() {
    return "liblockfile is not installed (apt-get install liblockfile-dev)";
}

bool liblockfile_cycle(const std::string&) {
    return false;
}

} // namespace tandrel::bench
