// Case resolution of POSIX names: see case_resolution.h.
#include "platform/posix/case_resolution.h"

#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

namespace tandrel::platform::posix {
namespace {

char fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_ignoring_case(const char* a, const char* b, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return b[length] == '\0';
}

bool entry_exists(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

// Resolves buffer[0, end) in place. buffer[end] is a terminator for the length of the call.
// Components are resolved from the deepest existing folder down, so a path whose folder exists
// costs one failed lstat, one lstat of the folder and one scan of it.
void resolve_prefix(char* buffer, size_t end) {
    const char saved = buffer[end];
    buffer[end] = '\0';
    if (entry_exists(buffer)) {
        buffer[end] = saved;
        return;
    }
    size_t name_end = end;
    while (name_end > 0 && buffer[name_end - 1] == '/')
        --name_end;
    size_t name_start = name_end;
    while (name_start > 0 && buffer[name_start - 1] != '/')
        --name_start;
    const size_t name_length = name_end - name_start;
    if (name_length == 0) {
        buffer[end] = saved;
        return;
    }
    if (name_start > 0) resolve_prefix(buffer, name_start);

    const char folder_end = buffer[name_start];
    buffer[name_start] = '\0';
    DIR* folder = opendir(name_start > 0 ? buffer : ".");
    buffer[name_start] = folder_end;
    if (folder != nullptr) {
        const char* name = buffer + name_start;
        char match[NAME_MAX + 1];
        int matches = 0;
        while (const dirent* entry = readdir(folder)) {
            if (strncmp(entry->d_name, name, name_length) == 0 &&
                entry->d_name[name_length] == '\0') {
                matches = 0; // the exact name wins
                break;
            }
            if (same_ignoring_case(name, entry->d_name, name_length) && ++matches == 1)
                memcpy(match, entry->d_name, name_length);
        }
        closedir(folder);
        if (matches == 1) memcpy(buffer + name_start, match, name_length);
    }
    buffer[end] = saved;
}

} // namespace

ResolvedPath::ResolvedPath(const char* path) : path_(path) {
    if (path == nullptr || path[0] == '\0') return;
    const size_t length = strlen(path);
    if (length >= sizeof buffer_) return;
    memcpy(buffer_, path, length + 1);
    resolve_prefix(buffer_, length);
    path_ = buffer_;
}

} // namespace tandrel::platform::posix
