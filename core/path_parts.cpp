// Splitting and composing paths; see path_parts.h.
#include "core/path_parts.h"

#include <string.h>

#include "core/text.h"
#include "platform/platform.h"

namespace tandrel {
namespace {

// Copies the bytes from begin up to, but not including, end. The length must be below capacity to
// leave room for the terminator, so a 256-byte part takes 255 characters; out is unchanged on
// failure.
bool put(char* out, size_t capacity, const char* begin, const char* end) {
    const size_t length = static_cast<size_t>(end - begin);
    if (length >= capacity) return false;
    memcpy(out, begin, length);
    out[length] = '\0';
    return true;
}

// Appends text to out[*length], keeping room for the terminator.
bool append(char* out, size_t capacity, size_t* length, const char* text, size_t count) {
    // No terminator is written here; make_path adds one at the end, in the byte that this test
    // keeps free.
    if (*length + count >= capacity) return false;
    memcpy(out + *length, text, count);
    *length += count;
    return true;
}

} // namespace

bool split_path(const char* path, PathParts* parts) {
    parts->drive[0] = parts->folder[0] = parts->name[0] = parts->ext[0] = '\0';
    if (path == nullptr) return true;

    const char* rest = path;
    // The drive is taken off before the scan, so its colon ends up in neither folder nor name.
    if (platform::paths_have_drives() && path[0] != '\0' && path[1] == ':') {
        // The drive letter itself may be a lead byte; its two bytes are then taken as they are.
        parts->drive[0] = path[0];
        parts->drive[1] = ':';
        parts->drive[2] = '\0';
        rest = path + 2;
    }
    const char* name = rest; // just behind the last separator
    const char* last_dot = nullptr;
    const char* end = rest;
    // A separator forgets the dots before it, so a dot in a folder name starts no extension:
    // "a.b/c" gives folder "a.b/", name "c" and no extension.
    while (*end != '\0') {
        if (platform::is_path_separator(*end)) {
            name = end + 1;
            last_dot = nullptr;
        } else if (*end == '.') {
            last_dot = end;
        }
        end = next_char(end);
    }
    // Without a dot ext points at the terminator, so the name runs to the end and the extension is
    // empty.
    const char* ext = last_dot != nullptr ? last_dot : end;
    if (put(parts->folder, sizeof parts->folder, rest, name) &&
        put(parts->name, sizeof parts->name, name, ext) &&
        put(parts->ext, sizeof parts->ext, ext, end))
        return true;
    // The drive, and perhaps the folder and name, are already filled when a later part does not
    // fit, so all four are cleared again.
    parts->drive[0] = parts->folder[0] = parts->name[0] = parts->ext[0] = '\0';
    return false;
}

bool make_path(char* out, size_t capacity, const char* drive, const char* folder, const char* name,
               const char* ext) {
    // With no capacity there is not even room for the terminator written at the end.
    if (capacity == 0) return false;
    size_t length = 0;
    bool ok = true;
    if (drive != nullptr && drive[0] != '\0') {
        // Only the letter is read and the colon is supplied, so "D" and "D:" both give "D:".
        const char letter[2] = {drive[0], ':'};
        ok = append(out, capacity, &length, letter, 2);
    }
    if (ok && folder != nullptr && folder[0] != '\0') {
        // The last character is found by walking, as its final byte alone could be a trail byte
        // that looks like a separator.
        const char* last = folder;
        for (const char* c = folder; *c != '\0'; c = next_char(c))
            last = c;
        const char separator = platform::path_separator();
        ok = append(out, capacity, &length, folder, strlen(folder)) &&
             (platform::is_path_separator(*last) || append(out, capacity, &length, &separator, 1));
    }
    if (ok && name != nullptr) ok = append(out, capacity, &length, name, strlen(name));
    // "lck" and ".lck" both turn "proj" into "proj.lck"; a null or empty extension adds no dot.
    if (ok && ext != nullptr && ext[0] != '\0')
        ok = (ext[0] == '.' || append(out, capacity, &length, ".", 1)) &&
             append(out, capacity, &length, ext, strlen(ext));
    // Pieces copied before one that did not fit are hidden by ending the string at its first byte.
    out[ok ? length : 0] = '\0';
    return ok;
}

// The extension in parts is ignored: the parts of "proj.x" with "lck" give "proj.lck".
bool make_path(char* out, size_t capacity, const PathParts& parts, const char* ext) {
    return make_path(out, capacity, parts.drive, parts.folder, parts.name, ext);
}

} // namespace tandrel
