// Running the session's command on POSIX: fork and exec, with the signals that this process
// catches set back to their defaults in the command. The command gets SIGHUP when the session
// ends before it, however it ends (PR_SET_PDEATHSIG), as if its terminal had closed: once the
// session's lock is gone, nothing may edit on unguarded.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/tandrel/child.h"

namespace tandrel::cli {
namespace {

volatile sig_atomic_t g_child = 0;
const int kForwarded[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A Ctrl-C at the terminal reaches the whole foreground group, the command included; any other
// sender only reached us, so the signal is passed on.
void forward(int signal, siginfo_t* info, void*) {
    if (g_child > 0 && (info == nullptr || info->si_code != SI_KERNEL))
        kill(static_cast<pid_t>(g_child), signal);
}

// In the child, between fork and exec: only async-signal-safe calls. An exec that fails reports
// its errno through the pipe, which a successful exec closes.
[[noreturn]] void become_command(char* const* argv, pid_t session, const sigset_t& mask,
                                 int report) {
    prctl(PR_SET_PDEATHSIG, SIGHUP);
    if (getppid() != session) _exit(kCannotRun); // the session ended before that took hold
    for (const int signal : kForwarded)
        ::signal(signal, SIG_DFL);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    execvp(argv[0], argv);
    const int error = errno;
    if (write(report, &error, sizeof error) < 0) {
    }
    _exit(kCannotRun);
}

} // namespace

int run_command(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    std::vector<std::string> args = command;
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);

    struct sigaction catching = {};
    catching.sa_sigaction = forward;
    catching.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&catching.sa_mask);
    struct sigaction saved[4];
    sigset_t forwarded;
    sigemptyset(&forwarded);
    for (int i = 0; i < 4; ++i) {
        sigaction(kForwarded[i], &catching, &saved[i]);
        sigaddset(&forwarded, kForwarded[i]);
    }
    // The signals wait until the child's pid is known, so that none is lost to an early
    // interrupt; the child starts with none of them blocked.
    sigset_t previous, unblocked;
    sigprocmask(SIG_BLOCK, &forwarded, &previous);
    unblocked = previous;
    for (const int signal : kForwarded)
        sigdelset(&unblocked, signal);
    int report[2];
    const pid_t session = getpid();
    const pid_t pid = pipe2(report, O_CLOEXEC) == 0 ? fork() : -1;
    if (pid == 0) become_command(argv.data(), session, unblocked, report[1]);
    const int started = pid > 0 ? 0 : errno;
    if (pid > 0) g_child = pid;
    sigprocmask(SIG_SETMASK, &previous, nullptr);

    int result = kCannotRun;
    if (pid < 0) {
        fprintf(stderr, "tandrel: cannot run %s: %s\n", command[0].c_str(), strerror(started));
    } else {
        close(report[1]);
        int error = 0;
        ssize_t n;
        do
            n = read(report[0], &error, sizeof error);
        while (n < 0 && errno == EINTR);
        close(report[0]);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        g_child = 0;
        if (n == static_cast<ssize_t>(sizeof error))
            fprintf(stderr, "tandrel: cannot run %s: %s\n", command[0].c_str(), strerror(error));
        else
            result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    for (int i = 0; i < 4; ++i)
        sigaction(kForwarded[i], &saved[i], nullptr);
    return result;
}

} // namespace tandrel::cli
