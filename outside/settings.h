// The library's only way to the settings library vizuvor. It reads two values: the current
// product, which construction selects, and the current user's copy folder.
#ifndef TANDREL_OUTSIDE_SETTINGS_H
#define TANDREL_OUTSIDE_SETTINGS_H

namespace tandrel::outside {

constexpr int kProductCapacity = 256;
constexpr int kCopyFolderCapacity = 512;

// Reads the current product ("Current Product" below HKEY_CURRENT_USER) and, when it was read,
// selects it in the settings library. Nothing is reported either way.
void select_current_product();

// Reads the current user's copy folder into folder (kCopyFolderCapacity bytes); false when none.
bool read_copy_folder(char* folder);

} // namespace tandrel::outside

#endif
