// Where the library's messages go: the handler that the host set with TRSetMessageHandler, or the
// platform's message box (a modal box on Windows, a line on standard error on POSIX).
#include "locking/messages.h"

#include <mutex>

#include "platform/platform.h"
#include "platform/process_lock.h"
#include "tandrel/tandrel.h"

namespace {

// The handler and its context, always read and written together.
struct Route {
    TRMessageHandler handler = nullptr;
    void* context = nullptr;
};

// A host may fork while another thread reads the route: the lock is one that a fork never
// leaves taken in the child.
tandrel::platform::ProcessLock g_mutex;
Route g_route;

} // namespace

extern "C" void TRSetMessageHandler(TRMessageHandler handler, void* context) {
    const std::lock_guard<tandrel::platform::ProcessLock> hold(g_mutex);
    g_route = Route{handler, handler != nullptr ? context : nullptr};
}

namespace tandrel {

void show_message(const char* text, const char* caption) {
    Route route;
    {
        const std::lock_guard<tandrel::platform::ProcessLock> hold(g_mutex);
        route = g_route;
    }
    // Called outside the mutex: a handler may set another handler, or take its time.
    if (route.handler != nullptr)
        route.handler(text, caption, route.context);
    else
        platform::os().message_box(text, caption);
}

} // namespace tandrel
