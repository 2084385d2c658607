// The other process of multi-process tests that must share the shared library or DLL itself,
// linked through the public header alone.
//
//   api_helper cookie-advance N   advances the DLL's copy counter N times, saying the last value
//   api_helper copies FILE N      makes N temporary copies of FILE one after the other, saying
//                                 each one's number, and commits each
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tandrel/tandrel.h"

namespace {

struct Counter : CzuTandrel {
    static tandrel::win::DWORD& value() { return m_dwNextCookie; }
};

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "cookie-advance") == 0) {
        for (int i = atoi(argv[2]); i > 0; --i)
            ++Counter::value();
        printf("%u\n", static_cast<unsigned>(Counter::value()));
        return 0;
    }
    if (argc == 4 && strcmp(argv[1], "copies") == 0) {
        CzuTandrel file(argv[2], FILE_TYPE_SINGLE, "lck");
        for (int i = atoi(argv[3]); i > 0; --i) {
            char path[512] = "";
            if (file.CreateCopy(nullptr)) file.GetCopyFileNameNoExt(path);
            printf("%s\n", path[0] != '\0' ? path + 4 : "failed"); // the number behind "Temp"
            file.Commit();
        }
        return 0;
    }
    fprintf(stderr, "usage: api_helper cookie-advance N | copies FILE N\n");
    return 2;
}
