// Working copies of large files beside a bare kernel copy of the same bytes in the same folder:
// an explicit copy and its commit, and a rollback, of one 256 MiB file and of five 50 MiB members.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

void bare_copy(const std::string& from, const std::string& to) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    while (copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0) > 0) {
    }
    close(out);
    close(in);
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

// The bare form of a rollback: the copy is made untimed, as the rollback's copy is, and copied
// back over the guarded files timed.
void BM_BareKernelCopyBack(benchmark::State& state) {
    BenchDir dir;
    const Guarded guarded(dir, static_cast<int>(state.range(0)));
    const int members = guarded.kind == FILE_TYPE_MULTIPART ? 5 : 1;
    const auto name = [&](const char* base, int i) {
        return guarded.kind == FILE_TYPE_MULTIPART ? dir / (base + (".d0" + std::to_string(i)))
                                                   : dir / (std::string(base) + ".dat");
    };
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 1; i <= members; ++i)
            bare_copy(name("proj", i), name("x", i));
        state.ResumeTiming();
        for (int i = 1; i <= members; ++i)
            bare_copy(name("x", i), name("proj", i));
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
        state.ResumeTiming();
        if (!session.file.Rollback()) state.SkipWithError("rollback failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * session.guarded.bytes));
}
BENCHMARK(BM_LockedRollback)->Arg(FILE_TYPE_SINGLE)->Arg(FILE_TYPE_MULTIPART)->UseRealTime();

} // namespace
} // namespace tandrel::bench
