// Another process for multi-process tests: one of the helper programs beside the test program,
// with its standard output readable line by line.
#ifndef TANDREL_TESTS_SUPPORT_CHILD_PROCESS_H
#define TANDREL_TESTS_SUPPORT_CHILD_PROCESS_H

#include <string>
#include <vector>

namespace tandrel::test {

// The path of a helper program beside the running test program; an absolute path stays.
std::string program_path(const std::string& program);

class ChildProcess {
public:
    // Starts the helper program `program` (a name beside the running test program, or an
    // absolute path) with args. Under Wine, a Unix path there names a Linux program. With
    // with_errors, its standard error is read together with its standard output.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 bool with_errors = false);
    ~ChildProcess(); // kills the child if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const;
    unsigned long pid() const; // the child's process id, which stays known after it ended
    // The next line of the child's standard output, without its line end; empty at its end.
    std::string read_line();
    // Everything the child writes to its standard output until it closes it.
    std::string read_all();
    // Waits for the child to end; its exit status.
    int wait();
    // Waits at most ms milliseconds for the child to end: its exit status, or kStillRunning.
    static constexpr int kStillRunning = -2;
    int wait_for(unsigned ms);
    // Ends the child at once, as a crash would.
    void kill();
    // Sends it an interrupt, as Ctrl-C does (POSIX only).
    void interrupt();

private:
    struct State;
    State* state_;
};

// A helper program run to its end: its exit status and standard output (line ends as LF), with
// with_errors its standard error too.
struct ProgramRun {
    int status;
    std::string out;
};
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       bool with_errors = false);

// Whether a file server (nfsd, Samba, ksmbd, nfs-ganesha) runs on this computer: it takes its
// clients' locks as this computer's own, so that the library cannot tell a mark held here.
bool file_server_runs_here();

// The Linux side of a test. Under Wine, which runs Linux programs too and keeps its byte-range
// locks in step with Linux's own, the Linux build's helper is the one that the test command names
// in TANDREL_NATIVE_HELPER; on Linux it is the helper beside the test program. Empty where there
// is none (Windows without Wine, or no native helper named).
std::string linux_helper();
// The Unix path of a path of this test program, for a Linux program: Wine maps it; on Linux it is
// the path itself. Empty where it cannot be had.
std::string unix_path(const std::string& path);
// The path through which this test program reaches a Unix path: under Wine on its Z: drive,
// which is the Unix root; on Linux the path itself.
std::string from_unix_path(const std::string& unix_path);

} // namespace tandrel::test

#endif
