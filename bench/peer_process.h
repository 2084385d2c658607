// An outside peer that runs in a process of its own (a python3 or node script under
// bench/peers/), kept for a whole table and driven through pipes: "CASE N" asks it for N cycles,
// which it times itself, so that neither its start-up nor the pipe is counted.
#ifndef TANDREL_BENCH_PEER_PROCESS_H
#define TANDREL_BENCH_PEER_PROCESS_H

#include <stdio.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace tandrel::bench {

class PeerProcess {
public:
    // Starts argv; ready() tells whether it answered "ready", reason() why not.
    explicit PeerProcess(const std::vector<std::string>& argv);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool ready() const { return ready_; }
    // What the peer said it is ("filelock 3.9.0"), or why it cannot run.
    const std::string& reason() const { return said_; }
    // Seconds per cycle of n cycles of the case, timed by the peer; negative when it failed.
    double per_cycle(const std::string& name, int n);

private:
    std::string read_line();

    pid_t child_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
    bool ready_ = false;
    std::string said_;
};

} // namespace tandrel::bench

#endif
