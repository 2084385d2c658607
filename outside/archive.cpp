// The adapter over the archive library's five calls.
#include "outside/archive.h"

#include "brenta32.h"

namespace tandrel::outside {

bool store_archive(const char* path) {
    FTZipFile* archive = ftOpenZipFile(path);
    if (archive == nullptr) return false;
    archive->Store(true, true);
    return true;
}

void close_all_archives() {
    ftHardClose();
}

void forget_archive(const char* path) {
    ftClearFile(path);
}

bool archive_knows(const char* path) {
    return ftGetObjectMap(path) != nullptr;
}

} // namespace tandrel::outside
