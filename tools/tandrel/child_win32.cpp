// Running the session's command on Windows: CreateProcessA with a command line quoted as the C
// run-time library splits it. Ctrl-C reaches every process of the console; this one ignores it
// while the command runs. The command runs in a job that ends with this process, however it
// ends: once the session's lock is gone, nothing may edit on unguarded. The command gets the lock
// file's handle too, but the mark on it ends with this process all the same.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>

#include "tools/tandrel/child.h"

namespace tandrel::cli {
namespace {

BOOL WINAPI stay_alive(DWORD event) {
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

// An argument as CommandLineToArgvW and the C run-time read it back: quotes around, backslashes
// doubled where a quote follows them.
std::string quoted(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, '\\');
    return out + "\"";
}

} // namespace

// The library opens its files as Win32 handles, which never take the place of the C run-time
// library's standard descriptors: nothing to do.
void keep_standard_descriptors() {}

// Ctrl-C is ignored while the command runs (stay_alive); there is nothing else to hold.
void hold_signals(bool) {}

int run_command(const std::vector<std::string>& command, const HandOn& hand_on) {
    std::string line;
    for (const std::string& arg : command)
        line += (line.empty() ? "" : " ") + quoted(arg);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // Closing the job's last handle ends what still runs in it: at the end of the session here,
    // or with this process when it ends first.
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job != nullptr)
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    SetConsoleCtrlHandler(stay_alive, TRUE);
    hand_on(true);
    const BOOL started = CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                                        nullptr, nullptr, &startup, &process);
    hand_on(false);
    if (!started) {
        SetConsoleCtrlHandler(stay_alive, FALSE);
        fprintf(stderr, "tandrel: cannot run %s: error %lu\n", command[0].c_str(), GetLastError());
        if (job != nullptr) CloseHandle(job);
        return kCannotRun;
    }
    if (job != nullptr) AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (job != nullptr) CloseHandle(job);
    SetConsoleCtrlHandler(stay_alive, FALSE);
    return static_cast<int>(code);
}

} // namespace tandrel::cli
