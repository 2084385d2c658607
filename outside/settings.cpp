// The adapter over the settings library's three calls.
#include "outside/settings.h"

#include "vizuvor.h"

namespace tandrel::outside {

void select_current_product() {
    // Zeroed, and offered to the call one byte short, so that a terminator remains behind the
    // longest name.
    char product[kProductCapacity] = {};
    if (ZuRegGetProductInfo(VIZUVOR_HKEY_CURRENT_USER, nullptr, "Current Product", product,
                            kProductCapacity - 1) != 0)
        ZuRegInitializeProduct(product, 0);
}

bool read_copy_folder(char* folder) {
    // The last byte of folder is held back here too, but nothing clears it beforehand.
    return ZuRegGetUserInfo("InstallDir", "ClipboardDir", folder, kCopyFolderCapacity - 1) != 0;
}

} // namespace tandrel::outside
