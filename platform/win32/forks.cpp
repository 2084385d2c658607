// Windows has no fork: a new process starts with none of this one's state.
#include "platform/backend.h"

namespace tandrel::platform::backend {

void watch_forks(void (*)(), void (*)(), void (*)()) {}

} // namespace tandrel::platform::backend
