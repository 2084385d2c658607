// Interleaved rounds of benchmark cases: each round runs every case once, in an order shuffled
// anew for each round, so that a slow moment of the machine falls on all of them alike.
// The table gives each case's median time per operation and, against the case it is measured
// beside, the median of the per-round ratios (a paired ratio), as Markdown.
#ifndef TANDREL_BENCH_ROUNDS_H
#define TANDREL_BENCH_ROUNDS_H

#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tandrel::bench {

struct Case {
    Case(std::string name, std::function<bool()> run, std::string beside = "", uint64_t bytes = 0,
         std::function<bool()> prepare = {})
        : name(std::move(name)), run(std::move(run)), beside(std::move(beside)), bytes(bytes),
          prepare(std::move(prepare)) {}

    std::string name;
    // One operation; false when it failed, which ends the table with a message.
    std::function<bool()> run;
    // The name of the case beside which this one is measured; empty for a floor or a peer.
    std::string beside;
    // Bytes that one operation moves, for a GiB/s column; 0 for none.
    uint64_t bytes;
    // Untimed work before each operation (a rollback needs an edited file and a copy).
    std::function<bool()> prepare;
};

struct Table {
    std::string title;
    std::vector<Case> cases;
    int rounds = 11;
    int operations = 200; // per case and round
};

// Runs the table and prints it to out; false when an operation failed.
bool run_table(const Table& table, FILE* out);

} // namespace tandrel::bench

#endif
