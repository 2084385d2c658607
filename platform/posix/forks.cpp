// Fork handlers on POSIX. Registered from the library itself, they go with it when it unloads.
#include "platform/backend.h"

#include <pthread.h>

namespace tandrel::platform::backend {

void watch_forks(void (*before)(), void (*in_parent)(), void (*in_child)()) {
    pthread_atfork(before, in_parent, in_child);
}

} // namespace tandrel::platform::backend
