// The files that a path of each kind stands for: the path itself, the five members .d01 to .d05
// of its base name, or its archive .qrx. For kinds 1 and 2 the path's own extension is dropped,
// so it may name any member, the archive or any other file of that base name.
#ifndef TANDREL_CORE_FILE_SET_H
#define TANDREL_CORE_FILE_SET_H

#include "core/path_parts.h"

namespace tandrel {

constexpr int kMemberCount = 5;

struct FileSet {
    int count;
    char names[kMemberCount][kPathCapacity]; // members in the order 1 to 5
};

// The extension of member 1 to 5, in lower case: ".d01" to ".d05".
struct MemberExt {
    explicit MemberExt(int member) : text{'.', 'd', '0', static_cast<char>('0' + member), '\0'} {}
    char text[5];
};

constexpr const char* kArchiveExt = ".qrx";

// Names the file set of path for kind; a kind outside 0 to 2 stands for no file. Gives false, with
// an empty set, when the names cannot be formed: the path is empty or cannot be split or a name
// would not fit 511 characters. Nothing may then be acted on, since names composed from the empty
// parts of a failed split would name other files in the current folder.
bool name_file_set(const char* path, int kind, FileSet* set);

} // namespace tandrel

#endif
