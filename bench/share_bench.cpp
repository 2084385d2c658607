// Locking in a folder on a share (sshfs, NFS, SMB: a folder without an index of its names),
// beside floors that make the lock's own system calls on the same mount, in the same interleaved
// rounds: Lock+Unlock in folders of 0, 1,000 and 10,000 other files, and the questions that a
// file dialog asks of a file that nobody locks. The share is the folder that
// TANDREL_BENCH_SHARE names; without it the section says so and measures nothing.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/identity.h"
#include "bench/sections.h"
#include "tandrel/tandrel.h"

namespace tandrel::bench {
namespace {

constexpr char kText[52] = "UserName:ann$PC1\nLockTime:Wed Nov  1 22:13:20 2023\n";

// The lock's system calls where the file system has no unnamed files but hard links (FUSE,
// NFS): the guarded file's existence, a file of a name of its own created exclusively, written
// and marked, linked under the lock's name and its own name removed; at the end the lock file
// checked to be the holder's and removed.
bool floor_cycle(const std::string& guarded, const std::string& temporary,
                 const std::string& lock) {
    if (!identity() || access(guarded.c_str(), F_OK) != 0) return false;
    const int fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    struct flock mark = {};
    mark.l_type = F_WRLCK;
    mark.l_start = static_cast<off_t>(platform::kMarkOffset);
    mark.l_len = 1;
    bool ok = fd >= 0 && write(fd, kText, sizeof kText - 1) == sizeof kText - 1 &&
              fcntl(fd, F_OFD_SETLK, &mark) == 0 && link(temporary.c_str(), lock.c_str()) == 0;
    unlink(temporary.c_str());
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

} // namespace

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
