// The volume of a folder on Windows: its drive type, its file system's name and flags, and a
// probe of its letter case.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "tools/tandrel/folder.h"

namespace tandrel::cli {

MountFacts mount_of(const std::string& folder) {
    MountFacts facts;
    char full[MAX_PATH], root[MAX_PATH];
    // The volume of a path is found whether or not the path exists.
    if (GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES) {
        facts.error =
            folder + ": it cannot be found (error " + std::to_string(GetLastError()) + ")";
        return facts;
    }
    if (GetFullPathNameA(folder.c_str(), MAX_PATH, full, nullptr) == 0 ||
        !GetVolumePathNameA(full, root, MAX_PATH)) {
        facts.error =
            folder + ": no volume holds it (error " + std::to_string(GetLastError()) + ")";
        return facts;
    }
    char name[MAX_PATH + 1] = "", type[MAX_PATH + 1] = "";
    DWORD serial = 0, longest = 0, flags = 0;
    if (!GetVolumeInformationA(root, name, sizeof name, &serial, &longest, &flags, type,
                               sizeof type)) {
        facts.error = std::string(root) + ": the volume cannot be read (error " +
                      std::to_string(GetLastError()) + ")";
        return facts;
    }
    const UINT drive = GetDriveTypeA(root);
    facts.found = true;
    facts.mount_point = root;
    facts.type = type;
    facts.source = name;
    facts.network_drive = drive == DRIVE_REMOTE;
    facts.local_disk = drive == DRIVE_FIXED || drive == DRIVE_REMOVABLE || drive == DRIVE_RAMDISK;
    facts.options = drive == DRIVE_REMOTE ? "remote" : "local";
    if (flags & FILE_CASE_SENSITIVE_SEARCH) facts.options += ",case_sensitive_search";
    if (flags & FILE_PERSISTENT_ACLS) facts.options += ",persistent_acls";
    return facts;
}

std::string probe_letter_case(const std::string& folder) {
    const std::string lower = folder + "\\.tandrel-case-" + std::to_string(GetCurrentProcessId());
    std::string upper = lower;
    for (size_t i = folder.size() + 1; i < upper.size(); ++i)
        if (upper[i] >= 'a' && upper[i] <= 'z') upper[i] = static_cast<char>(upper[i] - 32);
    HANDLE file = CreateFileA(lower.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "unknown (no file can be made here: error " + std::to_string(GetLastError()) + ")";
    const bool distinguished = GetFileAttributesA(upper.c_str()) == INVALID_FILE_ATTRIBUTES;
    CloseHandle(file); // deletes it
    return distinguished ? "distinguished" : "ignored";
}

} // namespace tandrel::cli
