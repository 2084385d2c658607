// The file set of a path of each kind; see file_set.h.
#include "core/file_set.h"

#include "core/text.h"
#include "tandrel/tandrel.h"

namespace tandrel {

bool name_file_set(const char* path, int kind, FileSet* set) {
    set->count = 0;
    if (path == nullptr || path[0] == '\0') return false; // names nothing, not the current folder
    if (kind == FILE_TYPE_SINGLE) {
        if (!copy_text(set->names[0], kPathCapacity, path)) return false;
        set->count = 1;
        return true;
    }
    if (kind != FILE_TYPE_MULTIPART && kind != FILE_TYPE_ARCHIVE) return true;

    PathParts parts;
    if (!split_path(path, &parts)) return false;
    const int count = kind == FILE_TYPE_MULTIPART ? kMemberCount : 1;
    for (int i = 0; i < count; ++i) {
        const MemberExt member(i + 1);
        const char* ext = kind == FILE_TYPE_MULTIPART ? member.text : kArchiveExt;
        if (!make_path(set->names[i], kPathCapacity, parts, ext)) return false;
    }
    set->count = count;
    return true;
}

} // namespace tandrel
