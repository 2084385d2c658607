// A peer in a process of its own: see peer_process.h.
#include "bench/peer_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tandrel::bench {

PeerProcess::PeerProcess(const std::vector<std::string>& argv) {
    int down[2], up[2];
    if (pipe2(down, O_CLOEXEC) != 0) {
        said_ = "no pipe";
        return;
    }
    if (pipe2(up, O_CLOEXEC) != 0) {
        close(down[0]);
        close(down[1]);
        said_ = "no pipe";
        return;
    }
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    child_ = fork();
    if (child_ == 0) {
        dup2(down[0], 0);
        dup2(up[1], 1);
        // The peer gets none of the library's descriptors: an inherited lock file would keep its
        // open file description, and with it the mark, alive after the library closed it.
        close_range(3, ~0U, 0);
        execvp(args[0], args.data());
        // Straight to the pipe: stdout's buffer holds the parent's unwritten output.
        dprintf(1, "skip %s cannot be started\n", args[0]);
        _exit(127);
    }
    close(down[0]);
    close(up[1]);
    if (child_ < 0) {
        close(down[1]);
        close(up[0]);
        said_ = "no process";
        return;
    }
    to_ = fdopen(down[1], "w");
    from_ = fdopen(up[0], "r");
    if (to_ == nullptr || from_ == nullptr) {
        // fdopen failed only where its stream is null: each descriptor is closed once.
        if (to_ == nullptr) close(down[1]);
        if (from_ == nullptr) close(up[0]);
        said_ = "no stream";
        return;
    }
    const std::string line = read_line();
    ready_ = line.rfind("ready", 0) == 0;
    said_ = line.rfind("ready ", 0) == 0 || line.rfind("skip ", 0) == 0
                ? line.substr(line.find(' ') + 1)
            : line.empty() ? argv[0] + " said nothing"
                           : line;
}

PeerProcess::~PeerProcess() {
    // Its input closed, the peer removes its files and ends.
    if (to_ != nullptr) fclose(to_);
    if (from_ != nullptr) fclose(from_);
    if (child_ > 0) {
        int status = 0;
        waitpid(child_, &status, 0);
    }
}

std::string PeerProcess::read_line() {
    char line[512];
    if (from_ == nullptr || fgets(line, sizeof line, from_) == nullptr) return "";
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

double PeerProcess::per_cycle(const std::string& name, int n) {
    if (!ready_ || fprintf(to_, "%s %d\n", name.c_str(), n) < 0 || fflush(to_) != 0) return -1;
    const std::string answer = read_line();
    char* end = nullptr;
    const double seconds = strtod(answer.c_str(), &end);
    if (answer.empty() || end == answer.c_str() || *end != '\0') {
        said_ = answer;
        return -1;
    }
    return seconds / n;
}

} // namespace tandrel::bench
