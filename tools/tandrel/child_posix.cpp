// Running the session's command on POSIX: posix_spawnp, with the signals that this process
// catches set back to their defaults in the command.
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>

#include "tools/tandrel/child.h"

extern char** environ;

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
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int i = 0; i < 4; ++i) {
        sigaction(kForwarded[i], &catching, &saved[i]);
        sigaddset(&defaults, kForwarded[i]);
    }
    // The signals wait until the child's pid is known, so that none is lost to an early
    // interrupt; the child starts with none of them blocked.
    sigset_t previous, unblocked;
    sigprocmask(SIG_BLOCK, &defaults, &previous);
    unblocked = previous;
    for (const int signal : kForwarded)
        sigdelset(&unblocked, signal);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &unblocked);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned == 0) g_child = pid;
    sigprocmask(SIG_SETMASK, &previous, nullptr);

    int result = kCannotRun;
    if (spawned != 0) {
        fprintf(stderr, "tandrel: cannot run %s: %s\n", command[0].c_str(), strerror(spawned));
    } else {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        g_child = 0;
        result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    for (int i = 0; i < 4; ++i)
        sigaction(kForwarded[i], &saved[i], nullptr);
    return result;
}

} // namespace tandrel::cli
