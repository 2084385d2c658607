// The settings stand-in's store on Windows: the registry below HKEY_CURRENT_USER, in the key
// Software\Halvex\Vizuvor or the one that VIZUVOR_STORE names; a group is a subkey of it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <stdlib.h>

#include "store.h"

namespace vizuvor {

// Maps each group to a registry key and each value to a string in it, going to the registry on
// every call with nothing kept in memory. Reading and writing build the key's path the same way,
// so a value set under a group is found under that group.
void watch_forks(void (*)(), void (*)(), void (*)()) {}
namespace {

// The group "Quorant\InstallDir" gives "Software\Halvex\Vizuvor\Quorant\InstallDir" by default; an
// empty group gives the root key itself.
std::string key_of(const std::string& group) {
    const char* root = getenv("VIZUVOR_STORE");
    std::string key = root != nullptr && root[0] != '\0' ? root : "Software\\Halvex\\Vizuvor";
    return group.empty() ? key : key + "\\" + group;
}

} // namespace

bool store_get(const std::string& group, const std::string& name, std::string* value) {
    char buffer[1024];
    DWORD size = sizeof buffer;
    // Another type than a string, or a value too long for the buffer with its terminator, counts
    // as not stored.
    if (RegGetValueA(HKEY_CURRENT_USER, key_of(group).c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr,
                     buffer, &size) != ERROR_SUCCESS)
        return false;
    *value = buffer;
    return true;
}

bool store_set(const std::string& group, const std::string& name, const std::string& value) {
    // The size includes the terminating zero, as REG_SZ data requires.
    return RegSetKeyValueA(HKEY_CURRENT_USER, key_of(group).c_str(), name.c_str(), REG_SZ,
                           value.c_str(), static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
}

bool default_copy_folder(std::string* folder) {
    const char* base = getenv("LOCALAPPDATA");
    if (base == nullptr || base[0] == '\0') base = getenv("TEMP");
    if (base == nullptr || base[0] == '\0') return false;
    std::string path = std::string(base) + "\\Halvex";
    // One call makes one level, so the parent comes first. Results are ignored because an existing
    // folder also reports failure; the check at the end decides.
    CreateDirectoryA(path.c_str(), nullptr);
    path += "\\Copies";
    CreateDirectoryA(path.c_str(), nullptr);
    *folder = path;
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace vizuvor
