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

// An absolute path as std::filesystem and the C library reach it, beyond Windows' 260 characters
// too: there with the prefix that takes a path as it is.
inline std::string reachable(const std::string& path) {
#if defined(_WIN32)
    return "\\\\?\\" + path;
#else
    return path;
#endif
}

// A path of length characters below folder whose last name, "nnn...n.bak", has base characters;
// the folders in between have names of at most 200. Empty when folder leaves no room for it.
inline std::string long_path(const std::string& folder, size_t length, size_t base) {
    if (base < 5 || folder.size() + 1 + base > length) return "";
    std::string path = folder;
    size_t between = length - folder.size() - 1 - base; // folder names and their separators
    while (between > 0) {
        size_t name = between - 1 > 200 ? 200 : between - 1;
        if (between - (name + 1) == 1) --name; // leaves room for one more name and separator
        if (name == 0) return "";
        path += separator() + std::string(name, 'f');
        between -= name + 1;
    }
    return path + separator() + std::string(base - 4, 'n') + ".bak";
}

} // namespace tandrel::test

#endif
