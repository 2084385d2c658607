// Locking in a folder on a share (sshfs, NFS, SMB: a folder without an index of its names),
// beside floors that make the lock's own system calls on the same mount, in the same interleaved
// rounds: Lock+Unlock in folders of 0, 1,000 and 10,000 other files, and the questions that a
// file dialog asks of a file that nobody locks. The share is the folder that TANDREL_BENCH_SHARE
// names; without it the section says so and measures nothing. The heartbeat section: what the
// Lock's sign and a renewal cost where the mark stays on the client, and a local disk's
// Lock+Unlock, which stamps nothing.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/identity.h"
#include "bench/sections.h"
#include "locking/heartbeat.h"
#include "tandrel/tandrel.h"

namespace tandrel::bench {
namespace {

constexpr char kText[52] = "UserName:ann$PC1\nLockTime:Wed Nov  1 22:13:20 2023\n";

// The lock's system calls where the file system has no unnamed files but hard links (FUSE,
// NFS): the guarded file's existence, a file of a name of its own created exclusively, written
// and marked, linked under the lock's name and its own name removed; at the end the lock file
// checked to be the holder's and removed.
// With sign, the heartbeat's sign as well: the server's stamp read back, and the modification
// time set kBack seconds before it.
bool floor_cycle(const std::string& guarded, const std::string& temporary, const std::string& lock,
                 bool sign = false) {
    if (!identity() || access(guarded.c_str(), F_OK) != 0) return false;
    const int fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    struct flock mark = {};
    mark.l_type = F_WRLCK;
    mark.l_start = static_cast<off_t>(platform::kMarkOffset);
    mark.l_len = 1;
    bool ok = fd >= 0 && write(fd, kText, sizeof kText - 1) == sizeof kText - 1 &&
              fcntl(fd, F_OFD_SETLK, &mark) == 0 && link(temporary.c_str(), lock.c_str()) == 0;
    unlink(temporary.c_str());
    if (ok && sign) {
        struct stat stamped;
        ok = fstat(fd, &stamped) == 0;
        const struct timespec times[2] = {{0, UTIME_OMIT},
                                          {stamped.st_mtim.tv_sec - heartbeat::kBack, 0}};
        ok = ok && futimens(fd, times) == 0;
    }
    struct stat named;
    ok = ok && lstat(lock.c_str(), &named) == 0 && unlink(lock.c_str()) == 0;
    close(fd);
    return ok;
}

// The guarded file and siblings other files in a folder of their own on the share.
struct Folder {
    Folder(const std::string& share, int siblings) : dir(share) {
        write_sized(dir / "proj.dat", 16);
        for (int i = 0; i < siblings; ++i)
            close(open((dir / ("part" + std::to_string(i) + ".dat")).c_str(),
                       O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
    BenchDir dir;
};

bool cycles_table(FILE* out, const Options& options, const std::string& share) {
    Table table{"Lock+Unlock on the share, by the number of other files in the folder", {}};
    std::vector<std::unique_ptr<Folder>> folders;
    std::vector<std::unique_ptr<CzuTandrel>> files;
    const int counts[] = {0, 1000, 10000};
    for (const int count : counts) {
        folders.push_back(std::make_unique<Folder>(share, count));
        const BenchDir& dir = folders.back()->dir;
        const std::string n = std::to_string(count);
        const std::string floor = "floor, " + n;
        const std::string guarded = dir / "proj.dat", lock = dir / "proj.lck",
                          temporary = dir / ".floor.tmp";
        table.cases.push_back(
            {floor, [guarded, temporary, lock] { return floor_cycle(guarded, temporary, lock); }});
        for (const char* given : {"proj.dat", "PROJ.DAT"}) {
            files.push_back(
                std::make_unique<CzuTandrel>((dir / given).c_str(), FILE_TYPE_SINGLE, "lck"));
            CzuTandrel* file = files.back().get();
            const std::string name =
                "Lock+Unlock, " + n + (given[0] == 'P' ? ", given as PROJ.DAT" : "");
            // A share that refuses one spelling would end the whole table at its first round;
            // that case is left out with the library's reason, and the others still measure.
            if (!(file->Lock() && file->Unlock())) {
                TRFailure why = {};
                TRGetLastError(&why);
                table.notes.push_back(name + ": left out, Lock+Unlock failed here (" + why.text +
                                      ")");
                continue;
            }
            table.cases.push_back({name, [file] { return file->Lock() && file->Unlock(); }, floor});
        }
    }
    table.rounds = 7;
    table.operations = 20;
    options.scale(table);
    return run_table(table, out);
}

// What a file dialog asks of each file, none of them locked, in a folder of 10,000.
bool questions_table(FILE* out, const Options& options, const std::string& share) {
    const Folder folder(share, 10000);
    const std::string lock = folder.dir / "proj.lck";
    CzuTandrel file((folder.dir / "proj.dat").c_str(), FILE_TYPE_SINGLE, "lck");
    CzuTandrel other_case((folder.dir / "PROJ.DAT").c_str(), FILE_TYPE_SINGLE, "lck");
    const std::string look = "floor: lstat of the lock name",
                      probe = "floor: the probe, an open of the lock name";
    Table table{"Questions about an unlocked file on the share, 10,000 other files", {}};
    table.cases = {
        {look,
         [&] {
             struct stat st;
             return lstat(lock.c_str(), &st) != 0;
         }},
        {probe,
         [&] {
             const int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
             if (fd >= 0) close(fd);
             return fd < 0;
         }},
        {"IsLocked", [&] { return file.IsLocked() == 0; }, look},
        {"IsLocked, given as PROJ.DAT", [&] { return other_case.IsLocked() == 0; }, look},
        {"GetLockState", [&] { return file.GetLockState() == LS_NONE; }, probe},
        {"GetLockFileInfo",
         [&] {
             char holder[64];
             file.GetLockFileInfo(holder, sizeof holder, LF_ENTRY_USERNAME);
             return holder[0] == '\0';
         },
         probe},
    };
    table.rounds = 7;
    table.operations = 20;
    options.scale(table);
    return run_table(table, out);
}

// The heartbeat's cost on the share: the Lock's sign (one fstat and one futimens more than
// before) beside the floor and beside the same Lock+Unlock without the heartbeat.
bool sign_table(FILE* out, const Options& options, const std::string& share) {
    const Folder folder(share, 0);
    const std::string guarded = folder.dir / "proj.dat", lock = folder.dir / "proj.lck",
                      temporary = folder.dir / ".floor.tmp";
    CzuTandrel object(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    CzuTandrel* file = &object;
    const std::string floor = "floor", signed_floor = "floor + the sign (fstat, futimens)",
                      unwatched = "Lock+Unlock without the heartbeat (as before it)";
    Table table{"Lock+Unlock on the share, with the heartbeat's sign at the Lock", {}};
    Case cycle(
        "Lock+Unlock (the sign stamped, the renewing thread started)",
        [file] { return file->Lock() && file->Unlock(); }, floor);
    cycle.also = {signed_floor, unwatched};
    table.cases = {
        {floor, [=] { return floor_cycle(guarded, temporary, lock); }},
        {signed_floor, [=] { return floor_cycle(guarded, temporary, lock, true); }},
        cycle,
        {unwatched,
         [file] {
             // The file system's answer taken as a local disk's: no sign, no thread.
             const platform::ScopedOverride local(&platform::Table::locks_reach_all,
                                                  [](HANDLE, const char*) { return 1; });
             return file->Lock() && file->Unlock();
         },
         floor},
    };
    table.rounds = 7;
    table.operations = 20;
    options.scale(table);
    return run_table(table, out);
}

// One renewal round of N held locks, per lock, beside a bare futimens of an open file on the
// same mount. The interval is set far off, so that the thread renews nothing by itself.
bool renewal_table(FILE* out, const Options& options, const std::string& share) {
    const platform::ScopedOverride far_off(&platform::Table::heartbeat_interval,
                                           []() -> uint32_t { return 3'600'000; });
    for (int waited = 0; heartbeat::running() && waited < 200; ++waited)
        platform::os().pause(10); // a thread of the earlier tables, still at the old interval
    const Folder folder(share, 0);
    const std::string touched = folder.dir / "touched.dat";
    const int fd = open(touched.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::vector<std::unique_ptr<CzuTandrel>> files;
    for (int i = 0; i < 100; ++i) {
        const std::string name = folder.dir / ("held" + std::to_string(i) + ".dat");
        write_sized(name, 16);
        files.push_back(std::make_unique<CzuTandrel>(name.c_str(), FILE_TYPE_SINGLE, "lck"));
    }
    const std::string floor = "bare futimens of an open file";
    Table table{"The heartbeat's renewal on the share, per held lock", {}};
    table.cases.push_back({floor, [fd] {
                               const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
                               return futimens(fd, times) == 0;
                           }});
    for (const int held : {1, 10, 100}) {
        Case round(
            "one renewal round of " + std::to_string(held) + " held locks, per lock",
            [] { return false; }, floor);
        round.timed = [&files, held](int operations) -> double {
            for (int i = 0; i < held; ++i)
                if (!files[i]->Lock()) return -1;
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < operations; ++i)
                heartbeat::renew_now();
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            bool kept = true;
            for (int i = 0; i < held; ++i)
                kept = files[i]->IsLockedByMe() && files[i]->Unlock() && kept;
            return kept ? seconds / operations / held : -1;
        };
        table.cases.push_back(round);
    }
    table.rounds = 7;
    table.operations = 20;
    options.scale(table);
    const bool ok = run_table(table, out);
    close(fd);
    return ok;
}

// A local disk: the mark reaches everyone, so the Lock stamps nothing and starts no thread; what
// it costs is the file system's answer, beside the same cycle without that question and the
// floor of the lock section (made whole before it is named, with the identity).
bool local_table(FILE* out, const Options& options) {
    BenchDir dir;
    const std::string folder = dir / "", lock = dir / "proj.lck";
    write_sized(dir / "proj.dat", 16);
    CzuTandrel object((dir / "proj.dat").c_str(), FILE_TYPE_SINGLE, "lck");
    CzuTandrel* file = &object;
    const std::string floor = "floor made whole first (O_TMPFILE, write, mark, linkat) + identity",
                      unasked = "Lock+Unlock, the file system not asked";
    Case cycle(
        "Lock+Unlock", [file] { return file->Lock() && file->Unlock(); }, floor);
    cycle.also = {unasked};
    Table table{"Lock+Unlock on a local disk: no sign, no thread", {}};
    table.cases = {
        {floor,
         [folder, lock] {
             if (!identity()) return false;
             const int fd = open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0666);
             struct flock mark = {};
             mark.l_type = F_WRLCK;
             mark.l_start = static_cast<off_t>(platform::kMarkOffset);
             mark.l_len = 1;
             bool ok = fd >= 0 && write(fd, kText, sizeof kText - 1) == sizeof kText - 1 &&
                       fcntl(fd, F_OFD_SETLK, &mark) == 0 &&
                       linkat(fd, "", AT_FDCWD, lock.c_str(), AT_EMPTY_PATH) == 0;
             ok = unlink(lock.c_str()) == 0 && ok;
             if (fd >= 0) close(fd);
             return ok;
         }},
        cycle,
        {unasked,
         [file] {
             const platform::ScopedOverride local(&platform::Table::locks_reach_all,
                                                  [](HANDLE, const char*) { return 1; });
             return file->Lock() && file->Unlock();
         },
         floor},
    };
    table.rounds = 11;
    table.operations = 200;
    options.scale(table);
    return run_table(table, out);
}

} // namespace

bool run_heartbeat_section(FILE* out, const Options& options) {
    silence_messages();
    bool ok = local_table(out, options);
    const char* share = getenv("TANDREL_BENCH_SHARE");
    if (share == nullptr || share[0] == '\0') {
        fprintf(out, "\n#### The heartbeat on a share\n\nSkipped: TANDREL_BENCH_SHARE names no "
                     "folder on a mounted share.\n");
        return ok;
    }
    return sign_table(out, options, share) && renewal_table(out, options, share) && ok;
}

bool run_share_section(FILE* out, const Options& options) {
    silence_messages();
    const char* share = getenv("TANDREL_BENCH_SHARE");
    if (share == nullptr || share[0] == '\0') {
        fprintf(out, "\n#### On a share\n\nSkipped: TANDREL_BENCH_SHARE names no folder on a "
                     "mounted share.\n");
        return true;
    }
    return cycles_table(out, options, share) && questions_table(out, options, share);
}

} // namespace tandrel::bench
