// tandrel_bench.exe [--quick] [--fuse DIR]: the Windows build's Lock+Unlock beside a Win32 floor of
// the same file work (CreateFile with CREATE_NEW, WriteFile, CloseHandle, DeleteFile), the names a
// lock records (GetUserNameA; GetComputerNameA, which the library asks once per process, is shown
// alone), and the floor with the holder's mark; each ratio against the floor alone and the floor +
// GetUserNameA. Then the state of a lock left behind beside a bare open and close of it, also on a
// FUSE folder DIR.
#include <string.h>

#include <string>

#include "bench/rounds.h"
#include "platform/platform.h"
#include "tandrel/tandrel.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

using tandrel::bench::Case;
using tandrel::bench::Table;

constexpr char kText[61] = "UserName:ann$PC1\nLockTime:Wed Nov  1 22:13:20 2023\n........";

bool floor_cycle(const std::string& path, bool mark) {
    HANDLE file =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(file, kText, 60, &written, nullptr) && written == 60;
    if (ok && mark) {
        OVERLAPPED at = {};
        at.OffsetHigh = static_cast<DWORD>(tandrel::platform::kMarkOffset >> 32);
        ok = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
    }
    CloseHandle(file);
    return DeleteFileA(path.c_str()) && ok;
}

bool user_name() {
    char user[257];
    DWORD size = sizeof user;
    return GetUserNameA(user, &size) != 0;
}

// Asked once per process by the library, so only shown beside the rest.
bool computer_name() {
    char computer[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = sizeof computer;
    return GetComputerNameA(computer, &size) != 0;
}

// A lock file left behind in folder, made afresh: the text of a lock, no mark, nobody holding it.
bool leave_lock(const std::string& lock) {
    HANDLE file = CreateFileA(lock.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    const bool ok = file != INVALID_HANDLE_VALUE && WriteFile(file, kText, 60, &written, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return ok;
}

bool open_close(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

// The state of a lock left behind, on a local folder and, when one is given, on a FUSE folder
// (which reads unknown), each beside a bare CreateFile and CloseHandle of the same file.
bool left_behind_table(const std::string& local, const char* fuse, bool quick) {
    Table table{"The state of a lock left behind, under Wine", {}};
    const std::string local_lock = local + "\\left.lck";
    const std::string fuse_lock = fuse != nullptr ? std::string(fuse) + "\\left.lck" : "";
    if (!leave_lock(local_lock) || (fuse != nullptr && !leave_lock(fuse_lock))) return false;
    const std::string local_floor = "CreateFile + CloseHandle, a local folder";
    table.cases = {
        {local_floor, [&] { return open_close(local_lock); }},
        {"GetLockState, a local folder: left behind",
         [&] { return TRGetLockState(local_lock.c_str()) == LS_LEFT_BEHIND; }, local_floor},
    };
    // The Wine check alone, on a handle kept open.
    HANDLE local_file = tandrel::platform::os().open_to_read(local_lock.c_str());
    HANDLE fuse_file =
        fuse != nullptr ? tandrel::platform::os().open_to_read(fuse_lock.c_str()) : nullptr;
    table.cases.push_back({"the file system's verdict alone, a local folder",
                           [&] {
                               return tandrel::platform::os().locks_reach_all(
                                          local_file, local_lock.c_str()) == 1;
                           },
                           local_floor});
    const std::string fuse_floor = "CreateFile + CloseHandle, a FUSE folder";
    if (fuse != nullptr) {
        table.cases.push_back({"the file system's verdict alone, a FUSE folder",
                               [&] {
                                   return tandrel::platform::os().locks_reach_all(
                                              fuse_file, fuse_lock.c_str()) == 0;
                               },
                               fuse_floor});
        table.cases.push_back({fuse_floor, [&] { return open_close(fuse_lock); }});
        table.cases.push_back({"GetLockState, a FUSE folder: unknown",
                               [&] { return TRGetLockState(fuse_lock.c_str()) == LS_UNKNOWN; },
                               fuse_floor});
    }
    table.rounds = quick ? 3 : 7;
    table.operations = quick ? 3 : 10;
    const bool ok = tandrel::bench::run_table(table, stdout);
    tandrel::platform::os().close_file(local_file);
    tandrel::platform::os().close_file(fuse_file);
    DeleteFileA(local_lock.c_str());
    if (fuse != nullptr) DeleteFileA(fuse_lock.c_str());
    return ok;
}

} // namespace

// tandrel_bench.exe [--quick] [--fuse DIR]: DIR is a folder on a FUSE file system (bindfs, say).
int main(int argc, char** argv) {
    bool quick = false;
    const char* fuse = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--quick") == 0) quick = true;
        if (strcmp(argv[i], "--fuse") == 0 && i + 1 < argc) fuse = argv[++i];
    }
    tandrel::platform::os().message_box = [](const char*, const char*) {};
    char here[MAX_PATH];
    GetCurrentDirectoryA(sizeof here, here);
    const std::string folder =
        std::string(here) + "\\tandrel-bench-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string guarded = folder + "\\proj.dat", lock = folder + "\\proj.lck";
    HANDLE data = CreateFileA(guarded.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    CloseHandle(data);
    CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    const std::string bare = "Win32 floor: CreateFile, WriteFile, CloseHandle, DeleteFile";
    const std::string peer = "Win32 floor + GetUserNameA";
    Table table{"The Windows DLL under Wine: Lock and Unlock beside a Win32 floor", {}};
    Case cycle{"Lock+Unlock", [&] { return file.Lock() && file.Unlock(); }, bare};
    cycle.also = {peer};
    Case marked{"Win32 floor with the mark + GetUserNameA",
                [&] { return user_name() && floor_cycle(lock, true); }, bare};
    marked.also = {peer};
    table.cases = {
        {bare, [&] { return floor_cycle(lock, false); }},
        {"GetUserNameA", user_name},
        {"GetComputerNameA", computer_name},
        {peer, [&] { return user_name() && floor_cycle(lock, false); }, bare},
        marked,
        cycle,
    };
    if (quick) {
        table.rounds = 3;
        table.operations = 10;
    }
    const bool ok =
        tandrel::bench::run_table(table, stdout) && left_behind_table(folder, fuse, quick);
    DeleteFileA(guarded.c_str());
    RemoveDirectoryA(folder.c_str());
    return ok ? 0 : 1;
}
