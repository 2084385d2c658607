// The one spelling of a path that every spelling of the same file shares, for the lock path
// formed from it. Win32 takes "f.dat.", "f.dat. .", "sub.\\f.dat" and the 8.3 name of f.dat all
// for f.dat, so each would otherwise form a lock file of its own, and two holders would each hold
// one. A name that Win32 opens as a device (NUL, CON.txt) or a path with a stream in it
// (f:stream) names no file whose lock could lie beside it, and is refused.
#include <string.h>

#include "platform/backend.h"
#include "platform/win32/failure.h"
#include "platform/win32/wide_path.h"
#include "platform/win32/windows_support.h"

namespace tandrel::platform::backend {
namespace {

constexpr uint32_t kSpelt = 1024; // a long form, which may have been made absolute

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether the name [begin, end) is one that Win32 takes for a device, with any extension: the
// part before the first dot, less trailing spaces, compared without case.
bool names_device(const char* begin, const char* end) {
    const char* stem_end = begin;
    while (stem_end < end && *stem_end != '.')
        ++stem_end;
    while (stem_end > begin && stem_end[-1] == ' ')
        --stem_end;
    const size_t length = static_cast<size_t>(stem_end - begin);
    char stem[5] = "";
    if (length != 3 && length != 4) return false;
    for (size_t i = 0; i < length; ++i)
        stem[i] = upper(begin[i]);
    if (length == 3)
        return strcmp(stem, "CON") == 0 || strcmp(stem, "PRN") == 0 || strcmp(stem, "AUX") == 0 ||
               strcmp(stem, "NUL") == 0;
    return (memcmp(stem, "COM", 3) == 0 || memcmp(stem, "LPT", 3) == 0) && stem[3] >= '1' &&
           stem[3] <= '9';
}

// The next character of the code page: a lead byte and the byte after it are one.
const char* next(const char* c) {
    if (IsDBCSLeadByteEx(CP_ACP, static_cast<unsigned char>(*c)) && c[1] != '\0') return c + 2;
    return c + 1;
}

// Copies path into out as Win32 normalises its names: a name that a separator follows loses one
// trailing dot, the last name loses all its trailing dots and spaces; "." and "..", and names of
// dots alone, stay as they are, as does a name that would be left empty. False for a device, a
// stream or a result that does not fit. literal: a \\?\ path, whose names Win32 takes as they
// are.
bool strip(const char* path, char* out, uint32_t capacity, bool literal) {
    const char* c = path;
    if (literal) {
        // The prefix, and the drive behind it, whose colon is no stream.
        c += 4;
        if (c[0] != '\0' && c[1] == ':') c += 2;
    } else if (c[0] != '\0' && c[1] == ':') {
        c += 2;
    }
    size_t length = static_cast<size_t>(c - path);
    if (length >= capacity) return false;
    memcpy(out, path, length);
    for (;;) {
        const char* name = c;
        bool only_dots = true;
        while (*c != '\0' && !is_separator(*c)) {
            if (*c == ':') return false;
            only_dots = only_dots && *c == '.';
            c = next(c);
        }
        const char* end = c;
        if (!literal && !only_dots) {
            if (*c != '\0') {
                if (end[-1] == '.') --end;
            } else {
                while (end > name && (end[-1] == '.' || end[-1] == ' '))
                    --end;
                if (end == name) end = c;
            }
        }
        if (*c == '\0' && names_device(name, end)) return false;
        const size_t count = static_cast<size_t>(end - name);
        if (length + count >= capacity) return false;
        memcpy(out + length, name, count);
        length += count;
        if (*c == '\0') break;
        if (length + 1 >= capacity) return false;
        out[length++] = *c++; // the separator
    }
    out[length] = '\0';
    return true;
}

// The long form of the longest part of path that exists, with the rest behind it as it is; 0
// when no part has one (nothing of it exists) or it cannot be written in the code page.
uint32_t long_form(char* path, uint32_t capacity) {
    const size_t length = strlen(path);
    size_t cut = length;
    for (;;) {
        const char saved = path[cut];
        path[cut] = '\0';
        char found[kSpelt];
        wchar_t wide[win32::kWideCapacity];
        const DWORD n = GetLongPathNameW(win32::WidePath(path).c_str(), wide, win32::kWideCapacity);
        path[cut] = saved;
        if (n != 0 && n < win32::kWideCapacity) {
            const uint32_t head = win32::narrow_path(wide, found, sizeof found);
            const size_t rest = length - cut;
            if (head == 0 || head + rest + 1 > capacity || head + rest + 1 > sizeof found) return 0;
            // A path that had to be made absolute on its way (a long one) comes back absolute:
            // when none of its names changed, it stays as the host wrote it.
            if (head >= cut &&
                CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, found + head - cut,
                               static_cast<int>(cut), path, static_cast<int>(cut)) == CSTR_EQUAL)
                return static_cast<uint32_t>(length);
            memcpy(found + head, path + cut, rest + 1);
            memcpy(path, found, head + rest + 1);
            return static_cast<uint32_t>(head + rest);
        }
        // Back to the separator before the last name; a root or a drive is where it stops.
        while (cut > 0 && !is_separator(path[cut - 1]))
            --cut;
        while (cut > 0 && is_separator(path[cut - 1]))
            --cut;
        if (cut == 0 || (cut <= 2 && path[1] == ':')) return 0;
    }
}

} // namespace

uint32_t lock_spelling(const char* path, char* out, uint32_t capacity) {
    if (path == nullptr || out == nullptr || capacity == 0)
        return win32::failed_as(Cause::kInvalidArgument, 0u, path);
    out[0] = '\0';
    if (path[0] == '\0') return win32::failed_as(Cause::kInvalidArgument, 0u, path);
    // \\.\ is the device space itself.
    const bool prefixed = is_separator(path[0]) && is_separator(path[1]) &&
                          (path[2] == '?' || path[2] == '.') && is_separator(path[3]);
    if (prefixed && path[2] == '.') return win32::failed_as(Cause::kInvalidArgument, 0u, path);
    if (!strip(path, out, capacity, prefixed)) {
        out[0] = '\0';
        // A device name, a stream, or a spelling that does not fit.
        return win32::failed_as(Cause::kInvalidArgument, 0u, path, ERROR_INVALID_NAME);
    }
    const uint32_t spelt = long_form(out, capacity);
    return spelt != 0 ? spelt : static_cast<uint32_t>(strlen(out));
}

} // namespace tandrel::platform::backend

namespace tandrel::platform::backend {

// The file systems of Windows ignore letter case, and lock_spelling has given the long form of
// what exists: the path is as the file system holds it.
uint32_t found_spelling(const char* path, char* out, uint32_t capacity) {
    if (path == nullptr || out == nullptr || capacity == 0)
        return win32::failed_as(Cause::kInvalidArgument, 0u, path);
    out[0] = '\0';
    const size_t length = strlen(path);
    if (length >= capacity) return win32::failed_as(Cause::kNameTooLong, 0u, path);
    memcpy(out, path, length + 1);
    return static_cast<uint32_t>(length);
}

} // namespace tandrel::platform::backend
