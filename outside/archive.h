// The library's only way to the archive library Brenta32.
#ifndef TANDREL_OUTSIDE_ARCHIVE_H
#define TANDREL_OUTSIDE_ARCHIVE_H

namespace tandrel::outside {

// ftOpenZipFile(path), then Store(true, true) on what it gives: afterwards the archive's file on
// disk is complete, so a plain file copy of it may follow. False when it cannot be opened.
bool store_archive(const char* path);

// ftHardClose(): every archive the archive library holds open is closed, so that its files may
// be deleted or replaced.
void close_all_archives();

// ftClearFile(path): the archive library drops what it holds of that file.
void forget_archive(const char* path);

// ftGetObjectMap(path): whether the archive library knows the path.
bool archive_knows(const char* path);

} // namespace tandrel::outside

#endif
