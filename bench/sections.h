// The sections of the benchmark suite, each a few tables of cases run in interleaved rounds.
#ifndef TANDREL_BENCH_SECTIONS_H
#define TANDREL_BENCH_SECTIONS_H

#include <stdio.h>

#include <string>

#include "bench/rounds.h"

namespace tandrel::bench {

struct Options {
    // A short run that shows the tables work, not figures to quote.
    bool quick = false;
    // Where the copy section keeps its files; the current folder when empty.
    std::string folder;

    void scale(Table& table) const {
        if (!quick) return;
        table.rounds = 3;
        table.operations = table.operations > 10 ? 10 : table.operations;
    }
};

bool run_lock_section(FILE* out, const Options& options);
// Of the lock section, the object's life and the scaling by threads and processes alone.
bool run_scaling_section(FILE* out, const Options& options);
bool run_copy_section(FILE* out, const Options& options);
// A 1 GiB copy where options.folder lies on a file system that clones; false, with a line that
// says so, anywhere else.
bool run_reflink_section(FILE* out, const Options& options);
// Letter-case lookups in big folders: the first Lock, many folders in turn, a folder that
// another process changes, and the memory of the indexes.
bool run_index_section(FILE* out, const Options& options);
// CreateCopy over the copy that the last Rollback left, and the Rollback after it, at a few
// sizes and among many small files, in options.folder (the current folder when empty).
bool run_copy_over_section(FILE* out, const Options& options);
// Locking in the folder on a share that TANDREL_BENCH_SHARE names, beside floors on the same
// mount; a line that says it was skipped without it.
bool run_share_section(FILE* out, const Options& options);
// The heartbeat's cost: Lock+Unlock on a local disk (no sign), and on the share that
// TANDREL_BENCH_SHARE names the Lock's sign and a renewal per held lock, beside floors.
bool run_heartbeat_section(FILE* out, const Options& options);
// The peak resident size of a process after growing numbers of Lock/Unlock cycles.
bool run_memory_section(FILE* out, const Options& options);

} // namespace tandrel::bench

#endif
