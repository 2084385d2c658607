// The other process of multi-process tests that must share the shared library or DLL itself,
// linked through the public header alone.
//
//   api_helper cookie-advance N   advances the DLL's copy counter N times, saying the last value
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tandrel/tandrel.h"

namespace {

struct Counter : CzuTandrel {
    static DWORD& value() { return m_dwNextCookie; }
};

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "cookie-advance") == 0) {
        for (int i = atoi(argv[2]); i > 0; --i)
            ++Counter::value();
        printf("%u\n", static_cast<unsigned>(Counter::value()));
        return 0;
    }
    fprintf(stderr, "usage: api_helper cookie-advance N\n");
    return 2;
}
