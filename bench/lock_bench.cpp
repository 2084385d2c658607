// Locking beside its floor, in one run: the same file work with bare system calls (exclusive
// create, a 60-byte write, close, delete), the same with the holder's mark, the identity that a
// lock records (getpwuid_r and gethostname), a liblockfile-style cycle (a file of a unique
// name, linked under the lock's name), and the floor of a lock file that is whole and marked
// before its name appears, as the library makes it; each ratio against the bare floor as well as
// the floor + identity. Beside them outside peers in the same rounds: liblockfile, flock(2), Python
// filelock and proper-lockfile (these two in processes of their own, timing themselves). Then
// Lock+Unlock in folders of 0 to 50,000 other files, with the name as the file system holds it
// and in another letter case, the state query beside a bare probe, and the state of a lock left
// behind. Then 1 to 8 threads, and processes, of one user locking files of their own beside the
// floor done as many times at once, and the life of an object (made and destroyed; a
// CzuTandrelLk's whole cycle) beside the floor.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "bench/identity.h"
#include "bench/peer_process.h"
#include "bench/peers.h"
#include "bench/sections.h"
#include "tandrel/tandrel.h"

namespace tandrel::bench {
namespace {

constexpr char kText[61] = "UserName:ann$PC1\nLockTime:Wed Nov  1 22:13:20 2023\n........";

bool floor_cycle(const std::string& path, bool mark) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    bool ok = fd >= 0 && write(fd, kText, 60) == 60;
    if (ok && mark) {
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_start = static_cast<off_t>(platform::kMarkOffset);
        lock.l_len = 1;
        ok = fcntl(fd, F_OFD_SETLK, &lock) == 0;
    }
    ok = unlink(path.c_str()) == 0 && ok;
    close(fd);
    return ok;
}

// The floor of a lock file that is complete and marked before its name appears: an unnamed
// file in the folder, written, marked and linked in.
bool whole_floor_cycle(const std::string& folder, const std::string& path) {
    const int fd = open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0666);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_start = static_cast<off_t>(platform::kMarkOffset);
    lock.l_len = 1;
    bool ok = fd >= 0 && write(fd, kText, 60) == 60 && fcntl(fd, F_OFD_SETLK, &lock) == 0;
    if (ok && linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) != 0) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        ok = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }
    ok = unlink(path.c_str()) == 0 && ok;
    close(fd);
    return ok;
}

// liblockfile's way: a file of a unique name, written, linked under the lock's name, the link
// count checked, the unique name removed; at the end the lock removed.
bool link_cycle(const std::string& path) {
    const std::string unique = path + ".host" + std::to_string(getpid());
    const int fd = open(unique.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && write(fd, kText, 60) == 60;
    close(fd);
    struct stat st;
    ok = ok && link(unique.c_str(), path.c_str()) == 0 && stat(unique.c_str(), &st) == 0 &&
         st.st_nlink == 2;
    unlink(unique.c_str());
    return unlink(path.c_str()) == 0 && ok;
}

// A guarded file in a folder of its own with siblings other files beside it.
struct Folder {
    Folder(int siblings) {
        write_sized(dir / "proj.dat", 16);
        for (int i = 0; i < siblings; ++i)
            close(open((dir / ("part" + std::to_string(i) + ".dat")).c_str(),
                       O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
    BenchDir dir;
};

Case lock_case(std::string name, CzuTandrel* file, std::string beside) {
    return {std::move(name), [file] { return file->Lock() && file->Unlock(); }, std::move(beside)};
}

// flock(2) on a lock file that stays: what most programs that lock a file of their own do.
bool flock_cycle(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    const bool ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 && flock(fd, LOCK_UN) == 0;
    if (fd >= 0) close(fd);
    return ok;
}

std::string from_environment(const char* name, const char* otherwise) {
    const char* value = getenv(name);
    return value != nullptr && *value != '\0' ? value : otherwise;
}

// A peer that runs in a process of its own joins the table as cases that it times itself, or, when
// it cannot run, as a note that says why.
void add_process_peer(Table& table, PeerProcess& peer, const char* what,
                      const std::vector<std::pair<std::string, std::string>>& cases,
                      const std::string& beside) {
    if (!peer.ready()) {
        table.notes.push_back(std::string(what) + " left out: " + peer.reason());
        return;
    }
    for (const auto& [name, key] : cases) {
        Case c{name, [] { return false; }, beside};
        PeerProcess* process = &peer;
        c.timed = [process, key = key](int n) { return process->per_cycle(key, n); };
        table.cases.push_back(std::move(c));
    }
}

bool floors_table(FILE* out, const Options& options) {
    const Folder folder(0);
    const std::string lock = folder.dir / "proj.lck";
    CzuTandrel file((folder.dir / "proj.dat").c_str(), FILE_TYPE_SINGLE, "lck");
    // The bare floor is the lock's own file work by hand; the library asks the user database once
    // per object and keeps the answer, so "floor + identity", which asks every cycle, flatters it.
    const std::string bare = "floor: open O_EXCL, write, close, unlink";
    const std::string peer = "floor + identity", whole = "floor made whole first";
    const std::string whole_identity = "floor made whole first + identity";
    const std::string folder_path = folder.dir / ".";
    const auto beside_both = [&](Case c) {
        c.also = {peer};
        return c;
    };
    Table table{"Lock and Unlock beside the floors and outside peers, an empty folder", {}};
    table.cases = {
        {bare, [&] { return floor_cycle(lock, false); }},
        {"floor with the mark", [&] { return floor_cycle(lock, true); }, bare},
        {"identity: getpwuid_r + gethostname", identity},
        {peer, [&] { return identity() && floor_cycle(lock, false); }, bare},
        beside_both({"floor with the mark + identity",
                     [&] { return identity() && floor_cycle(lock, true); }, bare}),
        beside_both(
            {"liblockfile-style link cycle, by hand", [&] { return link_cycle(lock); }, bare}),
        {whole, [&] { return whole_floor_cycle(folder_path, lock); }, bare},
        {whole_identity, [&] { return identity() && whole_floor_cycle(folder_path, lock); }, bare},
    };
    Case cycle = lock_case("Lock+Unlock", &file, bare);
    cycle.also = {peer, whole, whole_identity};
    table.cases.push_back(std::move(cycle));

    // Outside peers, each on a lock file of its own in the same folder, beside the bare floor.
    // None of them records who holds the lock.
    const std::string peer_lock = folder.dir / "peer.lck";
    if (const char* missing = liblockfile_missing())
        table.notes.push_back(std::string("liblockfile left out: ") + missing);
    else
        table.cases.push_back({"liblockfile: lockfile_create + lockfile_remove",
                               [&] { return liblockfile_cycle(peer_lock); }, bare});
    const std::string flock_lock = folder.dir / "flock.lck";
    table.cases.push_back(
        {"flock(2): open, LOCK_EX, LOCK_UN, close", [&] { return flock_cycle(flock_lock); }, bare});
    const std::string peers = from_environment("TANDREL_BENCH_PEERS", TANDREL_BENCH_PEERS);
    // Debian's python3 holds python3-filelock, whatever python3 comes first in PATH.
    PeerProcess python({from_environment("TANDREL_BENCH_PYTHON", "/usr/bin/python3"),
                        peers + "/filelock_peer.py", folder.dir / "."});
    add_process_peer(table, python, "Python filelock",
                     {{"Python filelock SoftFileLock: acquire + release", "soft"},
                      {"Python filelock FileLock: acquire + release", "flock"}},
                     bare);
    PeerProcess node({from_environment("TANDREL_BENCH_NODE", "node"),
                      peers + "/proper_lockfile_peer.js",
                      from_environment("TANDREL_BENCH_NODE_MODULES", TANDREL_BENCH_NODE_MODULES),
                      folder.dir / "."});
    add_process_peer(table, node, "proper-lockfile",
                     {{"proper-lockfile: lockSync + release", "sync"},
                      {"proper-lockfile: await lock + release", "async"}},
                     bare);
    if (python.ready()) table.notes.push_back("Python " + python.reason() + ", timed in python3");
    if (node.ready()) table.notes.push_back(node.reason() + ", timed in node");
    options.scale(table);
    return run_table(table, out);
}

bool siblings_table(FILE* out, const Options& options) {
    Table table{"Lock+Unlock by the number of other files in the folder", {}};
    std::vector<std::unique_ptr<Folder>> folders;
    std::vector<std::unique_ptr<CzuTandrel>> files;
    std::vector<std::string> locks;
    const int counts[] = {0, 100, 1000, 10000, 50000};
    locks.reserve(std::size(counts));
    for (const int count : counts) {
        folders.push_back(std::make_unique<Folder>(count));
        const BenchDir& dir = folders.back()->dir;
        locks.push_back(dir / "proj.lck");
        const std::string n = std::to_string(count);
        const std::string bare = "floor, " + n, peer = "floor + identity, " + n;
        const std::string* lock = &locks.back();
        table.cases.push_back({bare, [lock] { return floor_cycle(*lock, false); }});
        table.cases.push_back({peer, [lock] { return identity() && floor_cycle(*lock, false); }});
        files.push_back(
            std::make_unique<CzuTandrel>((dir / "proj.dat").c_str(), FILE_TYPE_SINGLE, "lck"));
        table.cases.push_back(lock_case("Lock+Unlock, " + n, files.back().get(), bare));
        table.cases.back().also = {peer};
        files.push_back(
            std::make_unique<CzuTandrel>((dir / "PROJ.DAT").c_str(), FILE_TYPE_SINGLE, "lck"));
        table.cases.push_back(
            lock_case("Lock+Unlock, " + n + ", as PROJ.DAT", files.back().get(), bare));
        table.cases.back().also = {peer};
    }
    table.rounds = 7;
    options.scale(table);
    return run_table(table, out);
}

bool readers_table(FILE* out, const Options& options) {
    const Folder folder(0);
    CzuTandrel file((folder.dir / "proj.dat").c_str(), FILE_TYPE_SINGLE, "lck");
    if (!file.Lock()) {
        fprintf(out, "\nThe state of a held lock: the first Lock failed\n");
        return false;
    }
    const std::string lock = folder.dir / "proj.lck";
    const std::string probe = "bare probe: open, F_OFD_GETLK, close";
    Table table{"The state of a held lock beside a bare probe", {}};
    table.cases = {
        {probe,
         [&] {
             const int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
             struct flock mark = {};
             mark.l_type = F_WRLCK;
             mark.l_start = static_cast<off_t>(platform::kMarkOffset);
             mark.l_len = 1;
             const bool held =
                 fd >= 0 && fcntl(fd, F_OFD_GETLK, &mark) == 0 && mark.l_type != F_UNLCK;
             close(fd);
             return held;
         }},
        {"GetLockState", [&] { return file.GetLockState() == LS_LIVE; }, probe},
    };
    options.scale(table);
    const bool ok = run_table(table, out);
    file.Unlock();
    return ok;
}

// A lock left behind: GetLockState looks at the free mark a few times, then at whether a wine
// server of this computer has the file open, which reads the name of every process.
bool left_behind_table(FILE* out, const Options& options) {
    const Folder folder(0);
    const std::string lock = folder.dir / "proj.lck";
    const int made = open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (made < 0 || write(made, kText, 60) != 60) return false;
    close(made);
    HANDLE left = platform::os().open_to_read(lock.c_str());
    if (left == nullptr) return false;
    const std::string open_close = "floor: open, close";
    Table table{"The state of a lock left behind", {}};
    table.cases = {
        {open_close,
         [&] {
             const int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
             close(fd);
             return fd >= 0;
         }},
        {"the look for a wine server that has it open",
         [&] { return platform::os().opened_unseen(left) == 0; }, open_close},
        {"GetLockState", [&] { return TRGetLockState(lock.c_str()) == LS_LEFT_BEHIND; },
         open_close},
    };
    table.operations = 20;
    options.scale(table);
    const bool ok = run_table(table, out);
    platform::os().close_file(left);
    return ok;
}

// Eight folders of their own, each with a guarded file, one a worker.
struct Workers {
    static constexpr int kMost = 8;
    Workers() {
        for (int w = 0; w < kMost; ++w) {
            const std::string folder = dir / ("worker" + std::to_string(w));
            mkdir(folder.c_str(), 0755);
            guarded[w] = folder + "/proj.dat";
            lock[w] = folder + "/proj.lck";
            write_sized(guarded[w], 16);
        }
    }
    BenchDir dir;
    std::string guarded[kMost], lock[kMost];
};

// The floor as the library's cycle does its system calls: exclusive creation, the text, the mark,
// unlink, close.
bool floor_cycles(const Workers& at, int w, int cycles) {
    for (int i = 0; i < cycles; ++i)
        if (!floor_cycle(at.lock[w], true)) return false;
    return true;
}

bool library_cycles(const Workers& at, int w, int cycles) {
    CzuTandrel file(at.guarded[w].c_str(), FILE_TYPE_SINGLE, "lck");
    for (int i = 0; i < cycles; ++i)
        if (!file.Lock() || !file.Unlock()) return false;
    return true;
}

using Cycles = bool (*)(const Workers&, int, int);

bool in_threads(const Workers& at, Cycles cycles, int workers, int count) {
    std::atomic<bool> ok{true};
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back([&, w] {
            if (!cycles(at, w, count)) ok = false;
        });
    for (std::thread& t : threads)
        t.join();
    return ok;
}

bool in_processes(const Workers& at, Cycles cycles, int workers, int count) {
    std::vector<pid_t> children;
    for (int w = 0; w < workers; ++w) {
        const pid_t child = fork();
        if (child == 0) _exit(cycles(at, w, count) ? 0 : 1);
        if (child < 0) return false;
        children.push_back(child);
    }
    bool ok = true;
    for (const pid_t child : children) {
        int status = 0;
        ok = waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
             ok;
    }
    return ok;
}

bool scaling_tables(FILE* out, const Options& options) {
    const Workers at;
    const auto table = [&](const char* title, bool (*run)(const Workers&, Cycles, int, int)) {
        ScalingTable scaling{title, {}};
        scaling.cases = {
            {"floor", [&, run](int n, int cycles) { return run(at, floor_cycles, n, cycles); }},
            {"Lock+Unlock",
             [&, run](int n, int cycles) { return run(at, library_cycles, n, cycles); }},
        };
        if (options.quick) {
            scaling.rounds = 3;
            scaling.cycles = 20;
        }
        return run_scaling(scaling, out);
    };
    return table("Threads of one user, each locking a file of its own folder", in_threads) &&
           table("Processes of one user, each locking a file of its own folder", in_processes);
}

// An object's life as hosts live it: made and destroyed (the settings library asked, the two
// mutexes opened and closed), and a CzuTandrelLk that locks as it is made and unlocks as it goes.
bool life_table(FILE* out, const Options& options) {
    const Folder folder(0);
    const std::string lock = folder.dir / "proj.lck", guarded = folder.dir / "proj.dat";
    const std::string floor = "floor: open O_EXCL, write, mark, unlink, close";
    const std::string peer = "floor + identity";
    CzuTandrel kept(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    Table table{"An object's life beside the floor", {}};
    table.cases = {
        {floor, [&] { return floor_cycle(lock, true); }},
        {peer, [&] { return identity() && floor_cycle(lock, true); }},
        {"CzuTandrel made and destroyed",
         [&] {
             CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
             return file.GetFileType() == FILE_TYPE_SINGLE;
         },
         floor},
        {"CzuTandrelLk: made (Lock), destroyed (Unlock)",
         [&] {
             CzuTandrelLk file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
             return file.IsLockedByMe() != 0;
         },
         peer},
        {"CzuTandrelLk: made (Lock), destroyed (Unlock), never asked",
         [&] {
             // A lock file that stayed behind would make the check after the table fail.
             const CzuTandrelLk file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
             return true;
         },
         peer},
        {"Lock+Unlock of an object that stays", [&] { return kept.Lock() && kept.Unlock(); }, peer},
    };
    // Each cycle beside the floor alone as well: the library asks the user database once.
    for (Case& c : table.cases)
        if (c.beside == peer) c.also = {floor};
    options.scale(table);
    if (!run_table(table, out)) return false;
    // Every CzuTandrelLk of the case that never asks unlocked what it locked.
    const CzuTandrelLk last(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    return last.IsLockedByMe() != 0;
}

} // namespace

bool run_lock_section(FILE* out, const Options& options) {
    silence_messages();
    return floors_table(out, options) && siblings_table(out, options) &&
           readers_table(out, options) && left_behind_table(out, options) &&
           life_table(out, options) && scaling_tables(out, options);
}

// The scaling and the object's life alone (tandrel_bench scaling).
bool run_scaling_section(FILE* out, const Options& options) {
    silence_messages();
    return life_table(out, options) && scaling_tables(out, options);
}

} // namespace tandrel::bench
