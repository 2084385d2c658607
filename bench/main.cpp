// tandrel_bench [--quick] [--folder DIR] [lock] [index] [copies] [memory] [reflink] [over]
// [scaling] [share] [heartbeat]: runs the sections named (all but reflink, which needs a folder
// that clones, scaling, which lock includes, and share and heartbeat, which need a mounted share
// in TANDREL_BENCH_SHARE, when none is) and prints their tables as Markdown.
#include <string.h>

#include <sys/resource.h>

#include "bench/bench_support.h"
#include "bench/sections.h"
#include "tandrel/tandrel.h"

namespace tandrel::bench {

// Keeps one CzuTandrel for the whole run, so growth in the table comes from repeated Lock/Unlock
// pairs and not from constructing objects. A failed Lock or Unlock ends the section with false,
// leaving the rows printed so far.
bool run_memory_section(FILE* out, const Options& options) {
    silence_messages();
    BenchDir dir;
    write_sized(dir / "proj.dat", 16);
    CzuTandrel file((dir / "proj.dat").c_str(), FILE_TYPE_SINGLE, "lck");
    fprintf(out, "\n#### Peak resident size over Lock/Unlock cycles\n\n");
    fprintf(out, "| cycles | peak RSS |\n|---:|---:|\n");
    long done = 0;
    // The bound grows tenfold per row while done carries over, so rows are cumulative: after the
    // 1000 row, the next one adds 9000 cycles to reach 10000. Quick mode stops there; a full run
    // goes on to 100000.
    for (long upto = 1000; upto <= (options.quick ? 10000 : 100000); upto *= 10) {
        for (; done < upto; ++done)
            if (!file.Lock() || !file.Unlock()) return false;
        struct rusage usage;
        // ru_maxrss is a high-water mark of the whole process, in KiB on Linux. It never falls,
        // and sections run earlier in the same process are part of the first row's figure.
        getrusage(RUSAGE_SELF, &usage);
        fprintf(out, "| %ld | %ld KiB |\n", done, usage.ru_maxrss);
    }
    return true;
}

} // namespace tandrel::bench

// Exits with 0 when each section that ran succeeded, 1 when one failed, and 2 on a bad argument,
// before any section has started.
int main(int argc, char** argv) {
    using namespace tandrel::bench;
    Options options;
    bool lock = false, index = false, copies = false, memory = false, reflink = false, over = false,
         scaling = false, share = false, heartbeat = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--quick") == 0)
            options.quick = true;
        else if (strcmp(argv[i], "--folder") == 0 && i + 1 < argc)
            options.folder = argv[++i];
        else if (strcmp(argv[i], "lock") == 0)
            lock = true;
        else if (strcmp(argv[i], "index") == 0)
            index = true;
        else if (strcmp(argv[i], "copies") == 0)
            copies = true;
        else if (strcmp(argv[i], "memory") == 0)
            memory = true;
        else if (strcmp(argv[i], "reflink") == 0)
            reflink = true;
        else if (strcmp(argv[i], "over") == 0)
            over = true;
        else if (strcmp(argv[i], "scaling") == 0)
            scaling = true;
        else if (strcmp(argv[i], "share") == 0)
            share = true;
        else if (strcmp(argv[i], "heartbeat") == 0)
            heartbeat = true;
        else {
            fprintf(stderr, "usage: tandrel_bench [--quick] [--folder DIR] [lock] [index] "
                            "[copies] [memory] [reflink] [over] [scaling] [share] [heartbeat]\n");
            return 2;
        }
    }
    // Only section names count here, so --quick or --folder alone still gets this default set.
    if (!lock && !index && !copies && !memory && !reflink && !over && !scaling && !share &&
        !heartbeat)
        lock = index = copies = memory = over = true;
    bool ok = true;
    // The call stands left of && so that it runs even when ok is already false: one failed section
    // doesn't skip the later ones.
    if (lock) ok = run_lock_section(stdout, options) && ok;
    if (index) ok = run_index_section(stdout, options) && ok;
    if (scaling && !lock) ok = run_scaling_section(stdout, options) && ok;
    if (copies) ok = run_copy_section(stdout, options) && ok;
    if (memory) ok = run_memory_section(stdout, options) && ok;
    if (reflink) ok = run_reflink_section(stdout, options) && ok;
    if (over) ok = run_copy_over_section(stdout, options) && ok;
    if (share) ok = run_share_section(stdout, options) && ok;
    if (heartbeat) ok = run_heartbeat_section(stdout, options) && ok;
    return ok ? 0 : 1;
}
