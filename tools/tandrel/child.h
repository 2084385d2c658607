// Running the command of an editing session: no shell, its arguments as given. While it runs, an
// interrupt (Ctrl-C) reaches the command and leaves the session alive, so that the session can
// roll back and unlock afterwards.
#ifndef TANDREL_TOOLS_TANDREL_CHILD_H
#define TANDREL_TOOLS_TANDREL_CHILD_H

#include <functional>
#include <string>
#include <vector>

namespace tandrel::cli {

constexpr int kCannotRun = 127;

// Called with true just before the command starts and with false right after it has, so that
// what the session hands on (its lock file) reaches the command and no other program.
using HandOn = std::function<void(bool)>;

// The command's exit status; 128 plus the signal number when a signal ended it (POSIX);
// kCannotRun, with a message on standard error, when it could not be started.
//
// POSIX: it returns only once the command and every process that it started have ended, since
// each of them may hold the session's lock file open and go on editing. Signals that this process
// gets (SIGINT, SIGTERM, SIGHUP, SIGQUIT) are passed to the command's process group; once the
// command itself has ended, an interrupt ends the rest (SIGTERM, then SIGKILL). Windows: what the
// command started ends with it, or with this process.
int run_command(const std::vector<std::string>& command, const HandOn& hand_on);

// While held, the signals that would end this process (SIGINT, SIGTERM, SIGHUP, SIGQUIT) wait:
// from the lock to the command's start they then reach the command instead, and the session
// ends as it should. Released, what waited takes effect. POSIX; nothing on Windows.
void hold_signals(bool hold);

// Opens the null device on each of the standard descriptors 0, 1 and 2 that is closed, so that no
// file that the tool opens (a lock file, a copy, the journal) takes the place of one, and no
// message is ever written into it. First thing in main, before anything is opened.
void keep_standard_descriptors();

} // namespace tandrel::cli

#endif
