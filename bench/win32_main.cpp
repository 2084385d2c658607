// tandrel_bench.exe [--quick]: the Windows build's Lock+Unlock beside a Win32 floor of the same
// file work (CreateFile with CREATE_NEW, WriteFile, CloseHandle, DeleteFile), the names a lock
// records (GetUserNameA and GetComputerNameA), and the floor with the holder's mark.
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

bool identity() {
    char user[257], computer[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD user_size = sizeof user, computer_size = sizeof computer;
    return GetUserNameA(user, &user_size) && GetComputerNameA(computer, &computer_size);
}

} // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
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
    const std::string peer = "Win32 floor + identity";
    Table table{"The Windows DLL under Wine: Lock and Unlock beside a Win32 floor", {}};
    table.cases = {
        {"Win32 floor: CreateFile, WriteFile, CloseHandle, DeleteFile",
         [&] { return floor_cycle(lock, false); }},
        {"GetUserNameA + GetComputerNameA", identity},
        {peer, [&] { return identity() && floor_cycle(lock, false); }},
        {"Win32 floor with the mark + identity",
         [&] { return identity() && floor_cycle(lock, true); }, peer},
        {"Lock+Unlock", [&] { return file.Lock() && file.Unlock(); }, peer},
    };
    if (quick) {
        table.rounds = 3;
        table.operations = 10;
    }
    const bool ok = tandrel::bench::run_table(table, stdout);
    DeleteFileA(guarded.c_str());
    RemoveDirectoryA(folder.c_str());
    return ok ? 0 : 1;
}
