// Running the session's command on POSIX: fork and exec, in a process group of its own that gets
// the terminal while it runs. The command inherits the session's lock file, whose mark stays held
// while any process of the session keeps it open; so the session waits for every one of them: as
// the child subreaper, it is the parent of every orphan of the session, and the session ends only
// once waitpid has nothing left to reap. The command gets SIGHUP when this process ends before it,
// however it ends (PR_SET_PDEATHSIG), as if its terminal had closed.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "tools/tandrel/child.h"

namespace tandrel::cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kForwarded[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kCount = sizeof kForwarded / sizeof kForwarded[0];
constexpr auto kGrace = std::chrono::seconds(3); // from SIGTERM to SIGKILL of what remains
constexpr auto kPoll = std::chrono::milliseconds(250);

void unused_handler(int) {}

// The processes below this one, grandchildren included, from /proc: the ones that an interrupt
// ends and that the session waits for. Zombies are left out: they no longer run.
std::vector<pid_t> descendants() {
    std::map<pid_t, std::vector<pid_t>> children;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return {};
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        char path[64];
        snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        FILE* stat = fopen(path, "re");
        if (stat == nullptr) continue;
        char line[1024];
        const bool read = fgets(line, sizeof line, stat) != nullptr;
        fclose(stat);
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        const char* after = read ? strrchr(line, ')') : nullptr;
        char state = 0;
        long parent = 0;
        if (after == nullptr || sscanf(after + 1, " %c %ld", &state, &parent) != 2 || state == 'Z')
            continue;
        children[static_cast<pid_t>(parent)].push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    std::vector<pid_t> found;
    std::vector<pid_t> next = {getpid()};
    while (!next.empty()) {
        const pid_t pid = next.back();
        next.pop_back();
        for (const pid_t child : children[pid]) {
            found.push_back(child);
            next.push_back(child);
        }
    }
    return found;
}

// To the command's group and to every process of the session that this one knows of, which
// includes those that left the group. Stopped ones are woken so that the signal takes effect.
void signal_all(pid_t group, int signal) {
    kill(-group, signal);
    for (const pid_t pid : descendants())
        kill(pid, signal);
    if (signal != SIGKILL) {
        kill(-group, SIGCONT);
        for (const pid_t pid : descendants())
            kill(pid, SIGCONT);
    }
}

// SIGTTOU is ignored around this (for the whole run), or a process outside the foreground would
// stop itself by asking.
void give_terminal(int tty, pid_t group) {
    if (tty < 0) return;
    while (tcsetpgrp(tty, group) < 0 && errno == EINTR) {
    }
}

// In the child, between fork and exec: only async-signal-safe calls. An exec that fails reports
// its errno through the pipe, which a successful exec closes. The signals get back what this
// process had before the session, the way the user started it.
[[noreturn]] void become_command(char* const* argv, pid_t session, const sigset_t& mask, int report,
                                 int tty, const struct sigaction* saved,
                                 const struct sigaction& saved_ttou) {
    prctl(PR_SET_PDEATHSIG, SIGHUP);
    if (getppid() != session) _exit(kCannotRun); // the session ended before that took hold
    setpgid(0, 0);
    // Both sides set the group and the terminal, so that the command never reads the terminal
    // before it is its own, whichever of the two runs first.
    give_terminal(tty, getpid());
    for (int i = 0; i < kCount; ++i)
        sigaction(kForwarded[i], &saved[i], nullptr);
    sigaction(SIGCHLD, &saved[kCount], nullptr);
    sigaction(SIGTTOU, &saved_ttou, nullptr);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    execvp(argv[0], argv);
    const int error = errno;
    if (write(report, &error, sizeof error) < 0) {
    }
    _exit(kCannotRun);
}

// Ctrl-Z stopped the command: this process stops too, so that the shell sees its job stopped and
// gets its terminal back, and when it goes on, the command goes on with it.
void stop_with(pid_t group, int tty, bool* foreground) {
    give_terminal(tty, getpgrp());
    kill(getpid(), SIGSTOP);
    *foreground = tcgetpgrp(tty) == getpgrp();
    if (*foreground) give_terminal(tty, group);
    kill(-group, SIGCONT);
}

} // namespace

void hold_signals(bool hold) {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kForwarded)
        sigaddset(&set, signal);
    sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

void keep_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free descriptor is taken, and those below fd are open by now. Without a null
        // device, a folder fills the place: writing to it fails, which loses a message but never
        // writes it into a file.
        int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0) opened = open("/", O_RDONLY | O_DIRECTORY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

int run_command(const std::vector<std::string>& command, const HandOn& hand_on) {
    std::vector<char*> argv;
    std::vector<std::string> args = command;
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);

    // Orphans of the session come to this process, not to init: the session waits for them.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // The terminal goes to the command only when this session has it in the first place.
    int tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty >= 0 && tcgetpgrp(tty) != getpgrp()) {
        close(tty);
        tty = -1;
    }
    struct sigaction ignore = {}, saved_ttou;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTTOU, &ignore, &saved_ttou);

    // The signals stay blocked here and are taken one at a time with sigtimedwait, so that none
    // is lost between a look at the children and the wait; the handler only makes sure that none
    // is discarded. The child starts with the mask that this process had.
    struct sigaction caught = {};
    caught.sa_handler = unused_handler;
    sigemptyset(&caught.sa_mask);
    struct sigaction saved[kCount + 1];
    sigset_t taken, previous;
    sigemptyset(&taken);
    for (int i = 0; i < kCount; ++i) {
        sigaction(kForwarded[i], &caught, &saved[i]);
        sigaddset(&taken, kForwarded[i]);
    }
    sigaction(SIGCHLD, &caught, &saved[kCount]);
    sigaddset(&taken, SIGCHLD);
    sigprocmask(SIG_BLOCK, &taken, &previous);
    sigset_t unblocked = previous; // the command starts with none of them held
    for (const int signal : kForwarded)
        sigdelset(&unblocked, signal);

    // What arrived while the caller held signals is for the command, which gets it once it has a
    // group: a terminal's interrupt of that time never reached it.
    std::vector<int> early;
    const struct timespec now = {0, 0};
    for (int signal; (signal = sigtimedwait(&taken, nullptr, &now)) > 0;)
        if (signal != SIGCHLD) early.push_back(signal);

    int report[2];
    const pid_t session = getpid();
    hand_on(true);
    const pid_t pid = pipe2(report, O_CLOEXEC) == 0 ? fork() : -1;
    if (pid == 0)
        become_command(argv.data(), session, unblocked, report[1], tty, saved, saved_ttou);
    const int started = pid > 0 ? 0 : errno;
    hand_on(false);

    int result = kCannotRun;
    if (pid < 0) {
        fprintf(stderr, "tandrel: cannot run %s: %s\n", command[0].c_str(), strerror(started));
    } else {
        setpgid(pid, pid);
        bool foreground = tty >= 0;
        give_terminal(tty, pid);
        for (const int signal : early)
            kill(-pid, signal);
        close(report[1]);
        int error = 0;
        ssize_t n;
        do
            n = read(report[0], &error, sizeof error);
        while (n < 0 && errno == EINTR);
        close(report[0]);
        const bool ran = n != static_cast<ssize_t>(sizeof error);
        if (!ran)
            fprintf(stderr, "tandrel: cannot run %s: %s\n", command[0].c_str(), strerror(error));

        int status = 0;
        bool ended = false, ending = false, killed = false, told = false;
        Clock::time_point deadline;
        for (;;) {
            int reaped_status;
            pid_t reaped;
            while ((reaped = waitpid(-1, &reaped_status, WNOHANG | WUNTRACED)) > 0) {
                if (reaped != pid) continue;
                if (WIFSTOPPED(reaped_status)) {
                    if (foreground) stop_with(pid, tty, &foreground);
                    continue;
                }
                status = reaped_status;
                ended = true;
                // The rest of the session waits without the terminal: an interrupt now reaches
                // this process, which ends them.
                if (foreground) give_terminal(tty, getpgrp());
                foreground = false;
            }
            if (reaped < 0 && errno == ECHILD) break; // the session's last process has ended
            if (ended && ran && !told) {
                told = true;
                if (const size_t left = descendants().size())
                    fprintf(stderr,
                            "tandrel: the command has ended, but %zu process%s that it started "
                            "still run%s and may still edit; the session ends when they have "
                            "(an interrupt ends them)\n",
                            left, left == 1 ? "" : "es", left == 1 ? "s" : "");
            }
            if (ending && !killed && Clock::now() >= deadline) {
                signal_all(pid, SIGKILL);
                killed = true;
            }
            auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(kPoll);
            if (ending && !killed)
                wait = std::min(wait, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          deadline - Clock::now()));
            if (wait.count() < 0) wait = std::chrono::nanoseconds(0);
            const struct timespec timeout = {static_cast<time_t>(wait.count() / 1000000000),
                                             static_cast<long>(wait.count() % 1000000000)};
            siginfo_t info;
            const int signal = sigtimedwait(&taken, &info, &timeout);
            if (signal < 0 || signal == SIGCHLD) continue;
            if (ended && signal == SIGINT) {
                // Once the command itself has ended, an interrupt ends what it left running.
                if (!ending) {
                    fprintf(stderr, "tandrel: ending what the command left running\n");
                    signal_all(pid, SIGTERM);
                    ending = true;
                    deadline = Clock::now() + kGrace;
                } else if (!killed) {
                    signal_all(pid, SIGKILL);
                    killed = true;
                }
                continue;
            }
            // A terminal's signal already reached the command's group, which is its foreground.
            if (foreground && info.si_code == SI_KERNEL) continue;
            kill(-pid, signal);
        }
        if (ran) result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // What arrived after the last process ended has nobody left to reach. (A signal that arrives
    // from here on waits while the caller holds signals.)
    while (sigtimedwait(&taken, nullptr, &now) > 0) {
    }
    for (int i = 0; i < kCount; ++i)
        sigaction(kForwarded[i], &saved[i], nullptr);
    sigaction(SIGCHLD, &saved[kCount], nullptr);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    sigaction(SIGTTOU, &saved_ttou, nullptr);
    if (tty >= 0) close(tty);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    return result;
}

} // namespace tandrel::cli
