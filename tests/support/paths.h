// Sample paths in the target's own syntax: native("data/proj.D03") is D:\data\proj.D03 on Windows
// and /data/proj.D03 on POSIX.
#ifndef TANDREL_TESTS_SUPPORT_PATHS_H
#define TANDREL_TESTS_SUPPORT_PATHS_H

#include <string>

#include "tests/support/temp_dir.h"

namespace tandrel::test {

inline std::string with_separator(std::string path) {
    for (char& c : path)
        if (c == '/') c = separator();
    return path;
}

inline std::string native(const std::string& relative) {
#if defined(_WIN32)
    return "D:" + with_separator("/" + relative);
#else
    return "/" + relative;
#endif
}

} // namespace tandrel::test

#endif
