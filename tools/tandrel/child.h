// Running the command of an editing session: no shell, its arguments as given. While it runs, an
// interrupt (Ctrl-C) reaches the command and leaves the session alive, so that the session can
// roll back and unlock afterwards.
#ifndef TANDREL_TOOLS_TANDREL_CHILD_H
#define TANDREL_TOOLS_TANDREL_CHILD_H

#include <string>
#include <vector>

namespace tandrel::cli {

constexpr int kCannotRun = 127;

// The command's exit status; 128 plus the signal number when a signal ended it (POSIX);
// kCannotRun, with a message on standard error, when it could not be started.
int run_command(const std::vector<std::string>& command);

} // namespace tandrel::cli

#endif
