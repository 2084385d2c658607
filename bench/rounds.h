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
    // Further cases beside which this one is measured, each with a ratio of its own.
    std::vector<std::string> also = {};
    // For a peer that times itself (a process of its own): seconds per operation of that many
    // operations, negative when one failed; run is not called then.
    std::function<double(int operations)> timed = {};
};

struct Table {
    std::string title;
    std::vector<Case> cases;
    int rounds = 11;
    int operations = 200; // per case and round
    // Lines printed under the table: what a peer does, or why it was left out.
    std::vector<std::string> notes = {};
};

// Runs the table and prints it to out; false when an operation failed.
bool run_table(const Table& table, FILE* out);

// The same work done by 1, 2, 4 ... workers at once (threads, or processes), each on files of its
// own: a burst runs cycles cycles in each of workers workers and ends when the last one ends.
struct ScalingCase {
    std::string name;
    std::function<bool(int workers, int cycles)> burst; // false when a cycle failed
};

struct ScalingTable {
    std::string title;
    // The first case is the floor; each other one is measured beside it.
    std::vector<ScalingCase> cases;
    std::vector<int> workers = {1, 2, 4, 8};
    int cycles = 300; // per worker and burst
    int rounds = 11;
};

// Runs every case with every number of workers in interleaved rounds (a new order each round)
// and prints, for each number of workers, each case's total cycles per second (median), its
// scaling (the median over the rounds of its throughput over its own one-worker throughput in
// the same round), and, for each case beside the floor, the median over the rounds of its scaling
// over the floor's scaling in that round.
bool run_scaling(const ScalingTable& table, FILE* out);

} // namespace tandrel::bench

#endif
