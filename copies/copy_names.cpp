// The names of a working copy; see copy_names.h.
#include "copies/copy_names.h"

#include "core/text.h"
#include "platform/platform.h"
#include "tandrel/tandrel.h"

namespace tandrel {
namespace {

// "%s<separator>%s%s": the copy's folder, its base name and an extension, joined with one
// separator whatever the folder ends in.
bool join(char* out, const char* folder, const char* base, const char* ext) {
    const char separator[2] = {platform::path_separator(), '\0'};
    return copy_text(out, kPathCapacity, folder) && append_text(out, kPathCapacity, separator) &&
           append_text(out, kPathCapacity, base) && append_text(out, kPathCapacity, ext);
}

} // namespace

TempName::TempName(uint32_t number) : text{'T', 'e', 'm', 'p'} {
    char digits[11];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    int at = 4;
    while (count > 0)
        text[at++] = digits[--count];
    text[at] = '\0';
}

bool name_copy(const char* guarded_path, int kind, const char* folder, const char* base,
               const char* explicit_path, CopyNames* names) {
    names->count = 0;
    names->first_copied = kind == FILE_TYPE_MULTIPART || kind == FILE_TYPE_ARCHIVE;
    PathParts guarded;
    if (!split_path(guarded_path, &guarded)) return false;
    if (explicit_path != nullptr ? !copy_text(names->recorded, kPathCapacity, explicit_path)
                                 : !join(names->recorded, folder, base, guarded.ext))
        return false;

    switch (kind) {
    case FILE_TYPE_SINGLE:
        names->count = 1;
        return copy_text(names->sources[0], kPathCapacity, guarded_path) &&
               copy_text(names->targets[0], kPathCapacity, names->recorded);
    case FILE_TYPE_MULTIPART:
    case FILE_TYPE_ARCHIVE: {
        const int count = kind == FILE_TYPE_MULTIPART ? kMemberCount : 1;
        for (int i = 0; i < count; ++i) {
            const MemberExt member(i + 1);
            const char* ext = kind == FILE_TYPE_MULTIPART ? member.text : kArchiveExt;
            if (!make_path(names->sources[i], kPathCapacity, guarded, ext) ||
                !join(names->targets[i], folder, base, ext))
                return false;
        }
        names->count = count;
        return true;
    }
    default:
        return true;
    }
}

} // namespace tandrel
