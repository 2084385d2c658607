// Whether a lock file's mark is held through this computer, on Windows: nothing lists the
// byte-range locks that a computer took, so it cannot tell.
#include "platform/backend.h"

namespace tandrel::platform::backend {

int mark_held_here(HANDLE) {
    return -1;
}

} // namespace tandrel::platform::backend
