// A probe of a folder's letter case, on Windows.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "tools/tandrel/folder.h"

namespace tandrel::cli {

std::string probe_letter_case(const std::string& folder) {
    const std::string lower = folder + "\\.tandrel-case-" + std::to_string(GetCurrentProcessId());
    std::string upper = lower;
    // Only the name behind the backslash is changed; the folder keeps its spelling. Subtracting 32
    // turns an ASCII small letter into its capital.
    for (size_t i = folder.size() + 1; i < upper.size(); ++i)
        if (upper[i] >= 'a' && upper[i] <= 'z') upper[i] = static_cast<char>(upper[i] - 32);
    // CREATE_NEW fails on an existing name, so the deletion on close can only hit a file made
    // here.
    HANDLE file = CreateFileA(lower.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "unknown (no file can be made here: error " + std::to_string(GetLastError()) + ")";
    // Asked while the handle is open, because closing it deletes the probe and the other spelling
    // would then be missing on any folder.
    const bool distinguished = GetFileAttributesA(upper.c_str()) == INVALID_FILE_ATTRIBUTES;
    CloseHandle(file); // deletes it
    return distinguished ? "distinguished" : "ignored";
}

} // namespace tandrel::cli
