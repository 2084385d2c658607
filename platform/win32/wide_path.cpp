// Wide paths for the Win32 calls; see wide_path.h.
#include "platform/win32/wide_path.h"

namespace tandrel::platform::win32 {
namespace {

constexpr DWORD kShortPath = MAX_PATH - 12;

bool is_separator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// A drive and a separator, or two separators (UNC, or a prefix of its own).
bool is_absolute(const wchar_t* path) {
    return (path[0] != L'\0' && path[1] == L':' && is_separator(path[2])) ||
           (is_separator(path[0]) && is_separator(path[1]));
}

bool has_prefix(const wchar_t* path) {
    return path[0] == L'\\' && path[1] == L'\\' && (path[2] == L'?' || path[2] == L'.') &&
           path[3] == L'\\';
}

} // namespace

WidePath::WidePath(const char* path) : path_(L"") {
    given_[0] = L'\0';
    if (path == nullptr) return;
    const int converted = MultiByteToWideChar(CP_ACP, 0, path, -1, given_, kWideCapacity);
    if (converted <= 0) {
        given_[0] = L'\0';
        return;
    }
    if (has_prefix(given_) ||
        (static_cast<DWORD>(converted) <= kShortPath && is_absolute(given_))) {
        path_ = given_;
        return;
    }
    // The prefix turns off the name rules of Win32 (\\?\ takes each name as it is, "." and ".."
    // too), so the full path is made first, with those rules; 8 characters are kept free for the
    // longest prefix, \\?\UNC\.
    constexpr DWORD kRoom = 8;
    wchar_t* const full = full_ + kRoom;
    const DWORD length = GetFullPathNameW(given_, kWideCapacity - kRoom, full, nullptr);
    if (length == 0 || length >= kWideCapacity - kRoom) return;
    if (length < kShortPath) {
        path_ = full;
    } else if (full[0] == L'\\' && full[1] == L'\\') {
        // \\server\share becomes \\?\UNC\server\share: "\\?\UNC" ends just before the second
        // of the two separators.
        wchar_t* const start = full + 1 - 7;
        const wchar_t kUnc[] = L"\\\\?\\UNC";
        for (int i = 0; i < 7; ++i)
            start[i] = kUnc[i];
        path_ = start;
    } else {
        wchar_t* const start = full - 4;
        start[0] = L'\\';
        start[1] = L'\\';
        start[2] = L'?';
        start[3] = L'\\';
        path_ = start;
    }
}

uint32_t narrow_path(const wchar_t* path, char* out, uint32_t capacity) {
    if (out == nullptr || capacity == 0) return 0;
    out[0] = '\0';
    if (path == nullptr) return 0;
    const wchar_t* from = path;
    bool unc = false;
    if (path[0] == L'\\' && path[1] == L'\\' && path[2] == L'?' && path[3] == L'\\') {
        from = path + 4;
        if ((from[0] == L'U' || from[0] == L'u') && (from[1] == L'N' || from[1] == L'n') &&
            (from[2] == L'C' || from[2] == L'c') && from[3] == L'\\') {
            from += 3; // onto the separator, which the second of the two becomes
            unc = true;
        }
    }
    char* const into = out + (unc ? 1 : 0);
    const int room = static_cast<int>(capacity) - (unc ? 1 : 0);
    if (room <= 0) return 0;
    BOOL lossy = FALSE;
    const int written =
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, from, -1, into, room, nullptr, &lossy);
    if (written <= 0 || lossy) {
        out[0] = '\0';
        return 0;
    }
    if (unc) out[0] = '\\';
    return static_cast<uint32_t>(written - 1 + (unc ? 1 : 0));
}

} // namespace tandrel::platform::win32
