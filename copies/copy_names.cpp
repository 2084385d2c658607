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

bool partial_name(const char* name, int attempt, char* out) {
    if (!copy_text(out, kPathCapacity, name)) return false;
    if (attempt > 0) {
        const TempName number(static_cast<uint32_t>(attempt));
        if (!append_text(out, kPathCapacity, ".") ||
            !append_text(out, kPathCapacity, number.text + 4)) // the digits alone
            return false;
    }
    return append_text(out, kPathCapacity, kPartialSuffix);
}

bool folder_of(const char* path, char* out) {
    PathParts parts;
    return split_path(path, &parts) &&
           make_path(out, kPathCapacity, parts.drive, parts.folder, nullptr, nullptr);
}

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
    PathParts guarded;
    if (!name_file_set(guarded_path, kind, &names->sources) ||
        !split_path(guarded_path, &guarded) || !copy_text(names->folder, kPathCapacity, folder))
        return false;
    if (explicit_path != nullptr ? !copy_text(names->recorded, kPathCapacity, explicit_path)
                                 : !join(names->recorded, folder, base, guarded.ext))
        return false;
    if (kind == FILE_TYPE_SINGLE)
        return copy_text(names->targets[0], kPathCapacity, names->recorded);
    // Member i of the copy, or the archive, bears the extension of its source.
    for (int i = 0; i < names->sources.count; ++i) {
        const MemberExt member(i + 1);
        const char* ext = kind == FILE_TYPE_MULTIPART ? member.text : kArchiveExt;
        if (!join(names->targets[i], folder, base, ext)) return false;
    }
    return true;
}

} // namespace tandrel
