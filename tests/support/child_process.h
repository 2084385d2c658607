// Another process for multi-process tests: one of the helper programs beside the test program,
// with its standard output readable line by line.
#ifndef TANDREL_TESTS_SUPPORT_CHILD_PROCESS_H
#define TANDREL_TESTS_SUPPORT_CHILD_PROCESS_H

#include <string>
#include <vector>

namespace tandrel::test {

class ChildProcess {
public:
    // Starts the helper program `program` (a name beside the running test program) with args.
    ChildProcess(const std::string& program, const std::vector<std::string>& args);
    ~ChildProcess(); // kills the child if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const;
    // The next line of the child's standard output, without its line end; empty at its end.
    std::string read_line();
    // Waits for the child to end; its exit status.
    int wait();
    // Ends the child at once, as a crash would.
    void kill();

private:
    struct State;
    State* state_;
};

} // namespace tandrel::test

#endif
