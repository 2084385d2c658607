// Handing a handle to the programs that this process starts: its inherit flag, which takes
// effect for programs started with handle inheritance. The library opens every handle without it.
#include "platform/backend.h"
#include "platform/win32/failure.h"
#include "platform/win32/windows_support.h"

namespace tandrel::platform::backend {

int inherit_file(HANDLE file, int inherit) {
    if (file == nullptr) return win32::failed_as(Cause::kInvalidArgument, 0, nullptr);
    return SetHandleInformation(file, HANDLE_FLAG_INHERIT, inherit ? HANDLE_FLAG_INHERIT : 0)
               ? 1
               : win32::failed(0, nullptr);
}

} // namespace tandrel::platform::backend
