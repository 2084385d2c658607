// Working copies of large files beside the outside peers that do the same file work in the same
// folder: a bare kernel copy (the floor, without and with fsync), and `cp` followed by `sync`.
// An explicit copy and its commit, and a rollback, of one 256 MiB file and of five 50 MiB members.
// The library's copies reach the disk before they are reported, as `cp` and `sync` do; the bare
// copy without fsync shows what that costs. Run the peers interleaved with the library's:
//
//     tandrel_bench --benchmark_filter=Cop --benchmark_enable_random_interleaving=true
//                   --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "tandrel/tandrel.h"

namespace tandrel::bench {
namespace {

constexpr size_t kSingle = size_t{256} << 20;
constexpr size_t kMember = size_t{50} << 20;

struct Guarded {
    Guarded(const BenchDir& dir, int kind) : kind(kind) {
        if (kind == FILE_TYPE_MULTIPART) {
            for (int i = 1; i <= 5; ++i)
                write_sized(dir / ("proj.d0" + std::to_string(i)), kMember);
            path = dir / "proj.d01";
            bytes = 5 * kMember;
        } else {
            write_sized(dir / "proj.dat", kSingle);
            path = dir / "proj.dat";
            bytes = kSingle;
        }
    }
    int kind;
    std::string path;
    size_t bytes;
};

void bare_copy(const std::string& from, const std::string& to, bool flush = false) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    while (copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0) > 0) {
    }
    if (flush) fsync(out);
    close(out);
    close(in);
}

// `cp` of each pair, then `sync`.
void cp_and_sync(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string command;
    for (const auto& pair : pairs)
        command += "cp '" + pair.first + "' '" + pair.second + "' && ";
    command += "sync";
    if (system(command.c_str()) != 0) fprintf(stderr, "cp or sync failed\n");
}

// The names of member i (or of the single file) with base.
std::string member(const BenchDir& dir, const Guarded& guarded, const char* base, int i) {
    return guarded.kind == FILE_TYPE_MULTIPART ? dir / (base + (".d0" + std::to_string(i)))
                                               : dir / (std::string(base) + ".dat");
}

// A byte of each guarded member changes, as an edit would change it.
void edit(const BenchDir& dir, const Guarded& guarded) {
    const int members = guarded.kind == FILE_TYPE_MULTIPART ? 5 : 1;
    for (int i = 1; i <= members; ++i) {
        const int fd = open(member(dir, guarded, "proj", i).c_str(), O_WRONLY | O_CLOEXEC);
        if (pwrite(fd, "e", 1, 0) != 1) fprintf(stderr, "edit failed\n");
        close(fd);
    }
}

std::vector<std::pair<std::string, std::string>> pairs(const BenchDir& dir, const Guarded& guarded,
                                                       const char* from, const char* to) {
    std::vector<std::pair<std::string, std::string>> all;
    const int members = guarded.kind == FILE_TYPE_MULTIPART ? 5 : 1;
    for (int i = 1; i <= members; ++i)
        all.emplace_back(member(dir, guarded, from, i), member(dir, guarded, to, i));
    return all;
}

void BM_BareKernelCopy(benchmark::State& state) {
    BenchDir dir;
    const Guarded guarded(dir, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (guarded.kind == FILE_TYPE_MULTIPART) {
            for (int i = 1; i <= 5; ++i)
                bare_copy(dir / ("proj.d0" + std::to_string(i)),
                          dir / ("x.d0" + std::to_string(i)));
        } else {
            bare_copy(guarded.path, dir / "x.bak");
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * guarded.bytes));
}
BENCHMARK(BM_BareKernelCopy)->Arg(FILE_TYPE_SINGLE)->Arg(FILE_TYPE_MULTIPART)->UseRealTime();

// The durable floor: the same copy, each file flushed.
void BM_BareKernelCopyFsync(benchmark::State& state) {
    BenchDir dir;
    const Guarded guarded(dir, static_cast<int>(state.range(0)));
    for (auto _ : state)
        for (const auto& pair : pairs(dir, guarded, "proj", "x"))
            bare_copy(pair.first, pair.second, true);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * guarded.bytes));
}
BENCHMARK(BM_BareKernelCopyFsync)->Arg(FILE_TYPE_SINGLE)->Arg(FILE_TYPE_MULTIPART)->UseRealTime();

// The outside peer of a copy and its commit: `cp`, `sync`, and the copy removed again.
void BM_CpSyncAndRemove(benchmark::State& state) {
    BenchDir dir;
    const Guarded guarded(dir, static_cast<int>(state.range(0)));
    const auto copies = pairs(dir, guarded, "proj", "x");
    for (auto _ : state) {
        cp_and_sync(copies);
        for (const auto& pair : copies)
            unlink(pair.second.c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * guarded.bytes));
}
BENCHMARK(BM_CpSyncAndRemove)->Arg(FILE_TYPE_SINGLE)->Arg(FILE_TYPE_MULTIPART)->UseRealTime();

// The outside peer of a rollback: the copy made untimed, then `cp` back over the edited files
// and `sync`.
void BM_CpBackAndSync(benchmark::State& state) {
    BenchDir dir;
    const Guarded guarded(dir, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        for (const auto& pair : pairs(dir, guarded, "proj", "x"))
            bare_copy(pair.first, pair.second, true);
        edit(dir, guarded);
        state.ResumeTiming();
        cp_and_sync(pairs(dir, guarded, "x", "proj"));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * guarded.bytes));
}
BENCHMARK(BM_CpBackAndSync)->Arg(FILE_TYPE_SINGLE)->Arg(FILE_TYPE_MULTIPART)->UseRealTime();

// The bare form of a rollback: the copy is made untimed, as the rollback's copy is, and copied
// back over the guarded files timed.
void BM_BareKernelCopyBack(benchmark::State& state) {
    BenchDir dir;
    const Guarded guarded(dir, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        for (const auto& pair : pairs(dir, guarded, "proj", "x"))
            bare_copy(pair.first, pair.second);
        state.ResumeTiming();
        for (const auto& pair : pairs(dir, guarded, "x", "proj"))
            bare_copy(pair.first, pair.second);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * guarded.bytes));
}
BENCHMARK(BM_BareKernelCopyBack)->Arg(FILE_TYPE_SINGLE)->Arg(FILE_TYPE_MULTIPART)->UseRealTime();

// One locked object on the guarded file, copying explicitly to x.bak (x.d01 to x.d05).
struct LockedSession {
    LockedSession(benchmark::State& state)
        : guarded(dir, static_cast<int>(state.range(0))),
          file(guarded.path.c_str(), static_cast<enumFileType>(guarded.kind), "lck"),
          target(dir / "x.bak") {
        silence_messages();
        file.Lock();
    }
    ~LockedSession() { file.Unlock(); }
    BenchDir dir;
    Guarded guarded;
    CzuTandrel file;
    std::string target;
};

void BM_LockedCopyAndCommit(benchmark::State& state) {
    LockedSession session(state);
    for (auto _ : state) {
        if (!session.file.CreateCopy(session.target.c_str())) state.SkipWithError("copy failed");
        session.file.Commit();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * session.guarded.bytes));
}
BENCHMARK(BM_LockedCopyAndCommit)->Arg(FILE_TYPE_SINGLE)->Arg(FILE_TYPE_MULTIPART)->UseRealTime();

void BM_LockedRollback(benchmark::State& state) {
    LockedSession session(state);
    for (auto _ : state) {
        state.PauseTiming();
        if (!session.file.CreateCopy(session.target.c_str())) state.SkipWithError("copy failed");
        edit(session.dir, session.guarded); // an unedited file is not put back at all
        state.ResumeTiming();
        if (!session.file.Rollback()) state.SkipWithError("rollback failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * session.guarded.bytes));
}
BENCHMARK(BM_LockedRollback)->Arg(FILE_TYPE_SINGLE)->Arg(FILE_TYPE_MULTIPART)->UseRealTime();

} // namespace
} // namespace tandrel::bench
