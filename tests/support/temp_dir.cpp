// Temporary folders and file helpers for the tests.
#include "tests/support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <stdlib.h>
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace tandrel::test {

// The name joins a clock reading with a counter shared by the whole process: the third folder,
// made at stamp 5000, is tandrel-test-5000-3. The counter keeps apart two folders made within one
// clock tick.
TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    fs::path base = fs::temp_directory_path() /
                    ("tandrel-test-" + std::to_string(stamp) + "-" + std::to_string(++counter));
    // This overload throws on failure, so no object exists with an empty path_ that the destructor
    // would then remove.
    fs::create_directories(base);
    path_ = base.string();
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have taken its own rights to the folder away, and without them its entries could
    // not be listed or deleted. Errors are dropped because a destructor must not throw.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    remove_tree(path_);
}

std::string TempDir::operator/(const std::string& name) const {
    return path_ + separator() + name;
}

char separator() {
#if defined(_WIN32)
    return '\\';
#else
    return '/';
#endif
}

#if defined(_WIN32)
namespace {

// std::filesystem cannot remove what lies deeper than 260 characters there: the wide calls can,
// with the prefix that takes a path as it is.
void remove_wide(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            // Following these two would recurse into the folder itself and its parent.
            if (name == L"." || name == L"..") continue;
            const std::wstring inner = path + L"\\" + name;
            // A junction or directory link is not entered, so what it points at keeps its
            // contents.
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                remove_wide(inner);
            } else {
                // DeleteFileW refuses a read-only file, so the attribute goes first.
                SetFileAttributesW(inner.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(inner.c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    // Only an empty folder can be removed, so this comes after its contents and after the search
    // handle on it is closed.
    RemoveDirectoryW(path.c_str());
}

} // namespace
#endif

void remove_tree(const std::string& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
#if defined(_WIN32)
    if (!fs::exists(path, ignored)) return;
    wchar_t wide[1024];
    // The prefix turns off path normalisation, hence the need for an absolute path with
    // backslashes. A path that does not fit the buffer converts to 0 and is left where it is.
    if (MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, 1024) > 0)
        remove_wide(L"\\\\?\\" + std::wstring(wide));
#endif
}

void write_file(const std::string& path, const std::string& content) {
    // Binary mode keeps a line feed from becoming two bytes on Windows, so tests can compare exact
    // contents.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool file_exists(const std::string& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

namespace {

// The settings stand-in keeps its values per user; tests keep theirs apart from the user's.
struct IsolatedSettings {
    // Runs before main, as the object is a global, so the variable is set before any test starts.
    // The process id gives test programs that run at once separate stores.
    IsolatedSettings() {
#if defined(_WIN32)
        key_ = "Software\\Halvex\\Vizuvor Tests\\" + std::to_string(GetCurrentProcessId());
        _putenv_s("VIZUVOR_STORE", key_.c_str());
#else
        const std::string store = (fs::temp_directory_path() / "tandrel-tests-settings" /
                                   ("store-" + std::to_string(getpid()) + ".conf"))
                                      .string();
        setenv("VIZUVOR_STORE", store.c_str(), 1);
        store_ = store;
#endif
    }
    ~IsolatedSettings() {
#if defined(_WIN32)
        RegDeleteTreeA(HKEY_CURRENT_USER, key_.c_str());
#endif
        std::error_code ignored;
        // store_ is filled on POSIX alone; on Windows the registry key above is the whole store.
        if (!store_.empty()) fs::remove(store_, ignored);
    }
    std::string store_, key_;
} g_isolated_settings;

} // namespace

#if !defined(_WIN32)
// The closing dot of the prefix and the comparison of the folder's whole name keep user 100 from
// matching objects of user 1001. Where /dev/shm cannot be listed, the loop has no entries.
void remove_shared_objects_of(unsigned uid) {
    const std::string old_prefix = "tandrel." + std::to_string(uid) + ".";
    const std::string folder = "tandrel-" + std::to_string(uid);
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/dev/shm", ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(old_prefix, 0) == 0 || name == folder) fs::remove_all(entry.path(), ignored);
    }
}
#endif

} // namespace tandrel::test
