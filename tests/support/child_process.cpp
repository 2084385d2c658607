// Starting helper processes, on POSIX with fork and exec, on Windows with CreateProcessA.
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <filesystem>

#include <stdlib.h>

#include <algorithm>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tandrel::test {

#if defined(_WIN32)

// Runs a child program with its standard output redirected to the parent, once for Windows and
// once for POSIX behind the same methods. The constructor starts the child, the read methods
// consume its output, and wait, wait_for or kill collects its end. Collecting clears the running
// mark (the pid on POSIX), so a later wait returns -1 and a later kill does nothing. The
// destructor kills a child that was not collected. The path functions translate between Windows
// and Unix names under Wine, and change nothing on POSIX.
struct ChildProcess::State {
    PROCESS_INFORMATION process = {};
    HANDLE output = nullptr;
    std::string output_file; // a Linux program's output (see below)
    bool running = false;
};

namespace {

// Keeps the last separator, so a file name can be appended directly. Without a separator, npos + 1
// wraps to 0 and the result is empty.
std::string folder_of_this_program() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string text(path, n);
    return text.substr(0, text.find_last_of("\\/") + 1);
}

// Keeps an argument with spaces in one piece on the command line: say "hi" becomes "say \"hi\"".
std::string quoted(const std::string& arg) {
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

// A Unix path names a Linux program, which Wine runs from its command line alone. Wine does not
// connect such a program to a pipe reliably, so its output goes to a file, which read_line polls.
ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           bool with_errors)
    : state_(new State) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    const std::string path = program_path(program);
    const bool native = path[0] == '/';
    HANDLE read_end = nullptr, write_end = nullptr;
    if (native) {
        // Together with the process id, the count gives each child of this process an output file
        // of its own.
        static int count = 0;
        char folder[MAX_PATH];
        GetTempPathA(sizeof folder, folder);
        state_->output_file = std::string(folder) + "tandrel-native-" +
                              std::to_string(GetCurrentProcessId()) + "-" +
                              std::to_string(++count) + ".out";
        // Both ends are open at once, so each must allow the other's access, or the second open
        // fails.
        constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        write_end = CreateFileA(state_->output_file.c_str(), GENERIC_WRITE, kShare, &inherit,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        read_end = CreateFileA(state_->output_file.c_str(), GENERIC_READ, kShare, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (write_end == INVALID_HANDLE_VALUE || read_end == INVALID_HANDLE_VALUE) return;
    } else {
        if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return;
        // CreatePipe made both ends inheritable; the child must get only the write end.
        SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    }
    std::string command = quoted(path);
    for (const std::string& arg : args)
        command += " " + quoted(arg);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = with_errors ? write_end : GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    // Handle inheritance must be on (TRUE), or the child could not use write_end. The command is
    // passed as a writable buffer, as CreateProcessA requires.
    state_->running = CreateProcessA(native ? nullptr : path.c_str(), &command[0], nullptr, nullptr,
                                     TRUE, 0, nullptr, nullptr, &startup, &state_->process) != 0;
    // The child has its own copy. While the parent kept this one open, a pipe would never report
    // its end and read_all would block.
    CloseHandle(write_end);
    state_->output = read_end;
}

std::string program_path(const std::string& program) {
    return program[0] == '/' ? program : folder_of_this_program() + program + ".exe";
}

void ChildProcess::interrupt() {}

// The process handle is closed only after kill has used it, and the output file is deleted after
// the parent's handle to it is closed.
ChildProcess::~ChildProcess() {
    if (state_->running) kill();
    if (state_->output != nullptr) CloseHandle(state_->output);
    if (!state_->output_file.empty()) DeleteFileA(state_->output_file.c_str());
    if (state_->process.hProcess != nullptr) CloseHandle(state_->process.hProcess);
    if (state_->process.hThread != nullptr) CloseHandle(state_->process.hThread);
    delete state_;
}

bool ChildProcess::started() const {
    return state_->running;
}

unsigned long ChildProcess::pid() const {
    return state_->process.dwProcessId;
}

// Reads one byte at a time, so what follows the line stays for the next read. A file gives no sign
// that its writer has ended, so there the wait for more output stops 60 seconds after the call;
// the part read so far is returned.
std::string ChildProcess::read_line() {
    std::string line;
    char c;
    DWORD n = 0;
    const ULONGLONG until = GetTickCount64() + 60000;
    while (ReadFile(state_->output, &c, 1, &n, nullptr)) {
        if (n == 0) { // the end of a pipe, or no more output in the file yet
            if (state_->output_file.empty() || GetTickCount64() >= until) break;
            Sleep(1);
            continue;
        }
        if (c == '\n') break;
        if (c != '\r') line += c;
    }
    return line;
}

std::string ChildProcess::read_all() {
    std::string text;
    char chunk[4096];
    DWORD n = 0;
    while (ReadFile(state_->output, chunk, sizeof chunk, &n, nullptr) && n > 0)
        text.append(chunk, n);
    return text;
}

int ChildProcess::wait() {
    if (!state_->running) return -1;
    WaitForSingleObject(state_->process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(state_->process.hProcess, &code);
    state_->running = false;
    return static_cast<int>(code);
}

// Once the process has ended, wait returns at once with its exit code.
int ChildProcess::wait_for(unsigned ms) {
    if (!state_->running) return -1;
    if (WaitForSingleObject(state_->process.hProcess, ms) != WAIT_OBJECT_0) return kStillRunning;
    return wait();
}

void ChildProcess::kill() {
    if (!state_->running) return;
    // 137 is 128 + 9, the status that the POSIX wait reports for a child ended by SIGKILL.
    TerminateProcess(state_->process.hProcess, 137);
    // TerminateProcess only starts the termination; after this wait the process has really ended.
    WaitForSingleObject(state_->process.hProcess, INFINITE);
    state_->running = false;
}

std::string linux_helper() {
    const char* path = getenv("TANDREL_NATIVE_HELPER");
    return path != nullptr && unix_path("C:\\").size() > 0 ? path : "";
}

std::string unix_path(const std::string& path) {
    using ToUnix = char*(CDECL*)(const WCHAR*);
    const auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32"), "wine_get_unix_file_name")));
    WCHAR wide[MAX_PATH];
    if (to_unix == nullptr || !MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH))
        return "";
    char* converted = to_unix(wide);
    if (converted == nullptr) return "";
    const std::string result = converted;
    // Wine allocates the name on the process heap and leaves freeing it to the caller; the text
    // was copied above.
    HeapFree(GetProcessHeap(), 0, converted);
    return result;
}

// Relies on Wine's usual mapping of Z: to the root: /proc/self/stat becomes Z:\proc\self\stat.
std::string from_unix_path(const std::string& unix_path) {
    std::string path = "Z:" + unix_path;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

#else

// A pid of -1 means not started or already collected; an output of -1 means that there is nothing
// to close.
struct ChildProcess::State {
    pid_t pid = -1;
    int output = -1;
};

std::string program_path(const std::string& program) {
    if (program[0] == '/') return program;
    char self[PATH_MAX];
    // readlink adds no terminating null, so the text is built from the returned length. On failure
    // it is empty and the bare program name is returned.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
    return path.substr(0, path.rfind('/') + 1) + program;
}

void ChildProcess::interrupt() {
    // The check matters: kill with a pid of -1 would signal every process that the user may
    // signal. The child is not collected here, so wait is still needed.
    if (state_->pid > 0) ::kill(state_->pid, SIGINT);
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           bool with_errors)
    : state_(new State) {
    std::string path = program_path(program);
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return;
    std::vector<char*> argv;
    argv.push_back(&path[0]);
    // execv takes pointers to writable text, so argv points into these copies, which must not be
    // resized once their addresses are taken.
    std::vector<std::string> copies = args;
    for (std::string& arg : copies)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_ends[1], STDOUT_FILENO);
        if (with_errors) dup2(pipe_ends[1], STDERR_FILENO);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        execv(path.c_str(), argv.data());
        // Reached only when execv failed. The child then counts as started and its wait gives 127;
        // _exit leaves without flushing output buffers copied from the parent.
        _exit(127);
    }
    // With this end open in the parent, reads would never see the end of the output.
    close(pipe_ends[1]);
    state_->pid = pid;
    state_->output = pipe_ends[0];
}

ChildProcess::~ChildProcess() {
    kill();
    if (state_->output >= 0) close(state_->output);
    delete state_;
}

bool ChildProcess::started() const {
    return state_->pid > 0;
}

// Valid only until the child is collected, since wait and kill reset the pid to -1.
unsigned long ChildProcess::pid() const {
    return static_cast<unsigned long>(state_->pid);
}

// Has no time limit: it blocks until a newline or until the last write end is closed.
std::string ChildProcess::read_line() {
    std::string line;
    char c;
    while (read(state_->output, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

std::string ChildProcess::read_all() {
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = read(state_->output, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(n));
    return text;
}

int ChildProcess::wait() {
    if (state_->pid <= 0) return -1;
    int status = 0;
    waitpid(state_->pid, &status, 0);
    // The system may reuse the number from now on, so a later kill must not find it here.
    state_->pid = -1;
    // A child ended by a signal gives 128 plus its number, so SIGINT (2) gives 130.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int ChildProcess::wait_for(unsigned ms) {
    if (state_->pid <= 0) return -1;
    // Checks before it sleeps, so 0 ms means a single look. With 25 ms it looks at 0, 10, 20 and
    // 30, then reports the child as still running.
    for (unsigned waited = 0;; waited += 10) {
        int status = 0;
        const pid_t ended = waitpid(state_->pid, &status, WNOHANG);
        if (ended == state_->pid) {
            state_->pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (ended < 0 || waited >= ms) return ended < 0 ? -1 : kStillRunning;
        usleep(10000);
    }
}

void ChildProcess::kill() {
    if (state_->pid <= 0) return;
    ::kill(state_->pid, SIGKILL);
    // Collects the child, which would otherwise remain as a zombie.
    wait();
}

std::string linux_helper() {
    return program_path("tandrel_helper");
}

std::string unix_path(const std::string& path) {
    return path;
}

std::string from_unix_path(const std::string& unix_path) {
    return unix_path;
}

#endif

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       bool with_errors) {
    ChildProcess child(program, args, with_errors);
    ProgramRun run;
    // Output is read to its end before the wait: a child that fills the pipe would block, and
    // waiting for it first would never finish.
    run.out = child.read_all();
    run.status = child.wait();
    // Windows writes text with CR LF line ends.
    run.out.erase(std::remove(run.out.begin(), run.out.end(), '\r'), run.out.end());
    return run;
}

} // namespace tandrel::test

namespace tandrel::test {

// The kernel ends comm with a newline, so full names are compared with one, while rfind at
// position 0 tests a prefix and also accepts names that go on after smbd or ksmbd. Without a /proc
// the error is swallowed, the loop is empty and the answer is false.
bool file_server_runs_here() {
    std::error_code ignored;
    for (const auto& process : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string name = read_file((process.path() / "comm").string());
        if (name == "nfsd\n" || name.rfind("smbd", 0) == 0 || name.rfind("ksmbd", 0) == 0 ||
            name == "ganesha.nfsd\n")
            return true;
    }
    return false;
}

} // namespace tandrel::test
