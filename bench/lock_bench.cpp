// Locking beside its floor: the same file work (exclusive create, a 60-byte write, close, delete)
// with bare system calls, the same with the holder's mark, the identity query that every Lock
// makes, and the state query beside a bare probe (open, a lock test, close).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include "bench/bench_support.h"
#include "tandrel/tandrel.h"

namespace tandrel::bench {
namespace {

void BM_LockUnlock(benchmark::State& state) {
    BenchDir dir;
    silence_messages();
    write_sized(dir / "proj.dat", 16);
    CzuTandrel file((dir / "proj.dat").c_str(), FILE_TYPE_SINGLE, "lck");
    for (auto _ : state) {
        if (!file.Lock() || !file.Unlock()) state.SkipWithError("lock failed");
    }
}
BENCHMARK(BM_LockUnlock);

// The file work of a lock and unlock with bare system calls.
bool floor_file_work(const std::string& path) {
    static const char text[61] = "UserName:ann$PC1\nLockTime:Wed Nov  1 22:13:20 2023\n........";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    const bool ok = fd >= 0 && write(fd, text, 60) == 60;
    close(fd);
    unlink(path.c_str());
    return ok;
}

// The same, with the mark that a holder keeps while it holds.
bool floor_marked_file_work(const std::string& path) {
    static const char text[61] = "UserName:ann$PC1\nLockTime:Wed Nov  1 22:13:20 2023\n........";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    struct flock mark = {};
    mark.l_type = F_WRLCK;
    mark.l_start = static_cast<off_t>(platform::kMarkOffset);
    mark.l_len = 1;
    const bool ok = fd >= 0 && write(fd, text, 60) == 60 && fcntl(fd, F_OFD_SETLK, &mark) == 0;
    unlink(path.c_str());
    close(fd);
    return ok;
}

void BM_FloorWithMark(benchmark::State& state) {
    BenchDir dir;
    const std::string path = dir / "proj.lck";
    for (auto _ : state)
        if (!floor_marked_file_work(path)) state.SkipWithError("create failed");
}
BENCHMARK(BM_FloorWithMark);

void BM_FloorCreateWriteCloseDelete(benchmark::State& state) {
    BenchDir dir;
    const std::string path = dir / "proj.lck";
    for (auto _ : state)
        if (!floor_file_work(path)) state.SkipWithError("create failed");
}
BENCHMARK(BM_FloorCreateWriteCloseDelete);

// The floor and one identity query in one loop, as a Lock does them: interleaved, each runs on
// caches the other has disturbed, so this costs more than the two measured apart.
void BM_FloorWithSysUtil(benchmark::State& state) {
    BenchDir dir;
    const std::string path = dir / "proj.lck";
    for (auto _ : state) {
        const CzuSysUtil identity;
        benchmark::DoNotOptimize(identity.GetUsrName());
        if (!floor_file_work(path)) state.SkipWithError("create failed");
    }
}
BENCHMARK(BM_FloorWithSysUtil);

void BM_SysUtil(benchmark::State& state) {
    for (auto _ : state) {
        CzuSysUtil identity;
        benchmark::DoNotOptimize(identity.GetUsrName());
    }
}
BENCHMARK(BM_SysUtil);

// A lock held on a guarded file in a folder of its own, for the readers.
struct HeldLock {
    HeldLock() : file((dir / "proj.dat").c_str(), FILE_TYPE_SINGLE, "lck") {
        silence_messages();
        write_sized(dir / "proj.dat", 16);
        file.Lock();
    }
    ~HeldLock() { file.Unlock(); }
    BenchDir dir;
    CzuTandrel file;
};

void BM_GetLockFileInfo(benchmark::State& state) {
    const HeldLock held;
    char holder[273];
    for (auto _ : state) {
        held.file.GetLockFileInfo(holder, sizeof holder, LF_ENTRY_USERNAME);
        benchmark::DoNotOptimize(holder);
    }
}
BENCHMARK(BM_GetLockFileInfo);

void BM_GetLockState(benchmark::State& state) {
    const HeldLock held;
    for (auto _ : state)
        if (held.file.GetLockState() != LS_LIVE) state.SkipWithError("not live");
}
BENCHMARK(BM_GetLockState);

// What the state query costs at the least: open, one lock test, close.
void BM_FloorProbe(benchmark::State& state) {
    const HeldLock held;
    const std::string path = held.dir / "proj.lck";
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct flock probe = {};
        probe.l_type = F_WRLCK;
        probe.l_start = static_cast<off_t>(platform::kMarkOffset);
        probe.l_len = 1;
        if (fd < 0 || fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type == F_UNLCK)
            state.SkipWithError("no mark seen");
        close(fd);
    }
}
BENCHMARK(BM_FloorProbe);

void BM_IsLockedByMyUsrName(benchmark::State& state) {
    const HeldLock held;
    for (auto _ : state)
        benchmark::DoNotOptimize(held.file.IsLockedByMyUsrName());
}
BENCHMARK(BM_IsLockedByMyUsrName);

} // namespace
} // namespace tandrel::bench
