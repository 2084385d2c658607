// The other process of multi-process tests, linked with the library's objects.
//
//   helper hold-mutex NAME MS     takes the named mutex, says "held", holds it MS ms, releases it
//   helper abandon-mutex NAME     takes the named mutex, says "held", ends without releasing it
//   helper counter-advance N      advances the copy counter N times, saying each value it took
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <thread>

#include "platform/platform.h"
#include "tandrel/tandrel.h"

using tandrel::platform::os;
using tandrel::platform::WaitResult;

namespace {

struct Counter : CzuTandrel {
    static volatile DWORD* storage() { return &m_dwNextCookie; }
};

void say(const char* text) {
    printf("%s\n", text);
    fflush(stdout);
}

int take(const char* name, HANDLE* mutex) {
    *mutex = os().open_mutex(name);
    const WaitResult result = os().wait_mutex(*mutex, 0xFFFFFFFFu);
    if (result != WaitResult::kObtained && result != WaitResult::kAbandoned) {
        say("failed");
        return 0;
    }
    say("held");
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "hold-mutex") == 0) {
        HANDLE mutex;
        if (!take(argv[2], &mutex)) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(atoi(argv[3])));
        os().release_mutex(mutex);
        os().close_mutex(mutex);
        say("released");
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "abandon-mutex") == 0) {
        HANDLE mutex;
        if (!take(argv[2], &mutex)) return 1;
        _Exit(0);
    }
    if (argc == 3 && strcmp(argv[1], "counter-advance") == 0) {
        for (int i = atoi(argv[2]); i > 0; --i)
            printf("%u\n", static_cast<unsigned>(os().counter_fetch_add(Counter::storage())));
        fflush(stdout);
        return 0;
    }
    fprintf(stderr, "usage: helper hold-mutex NAME MS | abandon-mutex NAME | counter-advance N\n");
    return 2;
}
