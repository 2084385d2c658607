// The settings stand-in's store, one implementation per platform.
#ifndef VIZUVOR_STORE_H
#define VIZUVOR_STORE_H

#include <string>

namespace vizuvor {

// Reads the value name of group (empty: the root); false when it is not stored.
bool store_get(const std::string& group, const std::string& name, std::string* value);
bool store_set(const std::string& group, const std::string& name, const std::string& value);
// The per-user copy folder that answers when none is stored, created with its parents.
bool default_copy_folder(std::string* folder);
// Has before run ahead of every fork, and in_parent and in_child after it (nothing on Windows,
// which has no fork).
void watch_forks(void (*before)(), void (*in_parent)(), void (*in_child)());

} // namespace vizuvor

#endif
