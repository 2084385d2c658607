// The entry points of the settings stand-in, over its store.
#include "vizuvor.h"

#include <string.h>

#include <mutex>
#include <string>

#include "../guard.h"
#include "store.h"

namespace {

stand_ins::Guard g_guard;
std::string g_product;

// A host may fork while another of its threads is in here: the guard is taken before the fork
// and let go on both sides after it, so that the child, which has the forking thread alone, never
// finds it taken by a thread it does not have.
[[maybe_unused]] const bool g_watching = [] {
    vizuvor::watch_forks([] { g_guard.lock(); }, [] { g_guard.unlock(); },
                         [] { g_guard.unlock(); });
    return true;
}();

int give(const std::string& value, char* out, int capacity) {
    if (out == nullptr || capacity <= 0 || value.size() >= static_cast<size_t>(capacity)) return 0;
    memcpy(out, value.c_str(), value.size() + 1);
    return 1;
}

std::string group_of(const char* key) {
    return g_product + "\\" + (key != nullptr ? key : "");
}

} // namespace

extern "C" int ZuRegGetProductInfo(HKEY hRoot, const char* pszSubKey, const char* pszName,
                                   char* pszValue, int nCapacity) {
    if (hRoot != VIZUVOR_HKEY_CURRENT_USER || pszSubKey != nullptr || pszName == nullptr) return 0;
    std::lock_guard<stand_ins::Guard> hold(g_guard);
    std::string value;
    return vizuvor::store_get("", pszName, &value) && give(value, pszValue, nCapacity);
}

extern "C" int ZuRegInitializeProduct(const char* pszProduct, int) {
    if (pszProduct == nullptr) return 0;
    std::lock_guard<stand_ins::Guard> hold(g_guard);
    g_product = pszProduct;
    return 1;
}

extern "C" int ZuRegGetUserInfo(const char* pszKey, const char* pszName, char* pszValue,
                                int nCapacity) {
    if (pszKey == nullptr || pszName == nullptr) return 0;
    std::lock_guard<stand_ins::Guard> hold(g_guard);
    std::string value;
    if (vizuvor::store_get(group_of(pszKey), pszName, &value))
        return give(value, pszValue, nCapacity);
    if (strcmp(pszKey, "InstallDir") == 0 && strcmp(pszName, "ClipboardDir") == 0 &&
        vizuvor::default_copy_folder(&value))
        return give(value, pszValue, nCapacity);
    return 0;
}

extern "C" int ZuRegSetProductInfo(const char* pszName, const char* pszValue) {
    if (pszName == nullptr || pszValue == nullptr) return 0;
    std::lock_guard<stand_ins::Guard> hold(g_guard);
    return vizuvor::store_set("", pszName, pszValue);
}

extern "C" int ZuRegSetUserInfo(const char* pszKey, const char* pszName, const char* pszValue) {
    if (pszKey == nullptr || pszName == nullptr || pszValue == nullptr) return 0;
    std::lock_guard<stand_ins::Guard> hold(g_guard);
    return vizuvor::store_set(group_of(pszKey), pszName, pszValue);
}

extern "C" int ZuRegGetSelectedProduct(char* pszValue, int nCapacity) {
    std::lock_guard<stand_ins::Guard> hold(g_guard);
    return give(g_product, pszValue, nCapacity);
}
