// Letter-case lookups in big folders beside their floors, in one run: the first Lock in a
// folder whose index is cold beside a bare getdents64 scan of it; Lock+Unlock in 20 folders in
// turn, and in a folder that another process changes all the time, beside the floor of the same
// file work with bare system calls; and the memory that the indexes take (the growth of the
// resident size, in a child process per figure, beside that of the bare scans).
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/sections.h"
#include "tandrel/tandrel.h"

namespace tandrel::bench {
namespace {

constexpr char kText[61] = "UserName:ann$PC1\nLockTime:Wed Nov  1 22:13:20 2023\n........";

// The lock's file work with bare system calls, and what a lock needs to know of its holder.
bool floor_with_identity(const std::string& lock) {
    char scratch[1024], host[256];
    struct passwd entry;
    struct passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, scratch, sizeof scratch, &found) != 0 || found == nullptr ||
        gethostname(host, sizeof host) != 0)
        return false;
    const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    const bool ok = fd >= 0 && write(fd, kText, 60) == 60;
    return unlink(lock.c_str()) == 0 && close(fd) == 0 && ok;
}

// Every name of the folder read once, as the index's own scan reads them.
bool bare_scan(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    alignas(dirent64) char entries[32768];
    ssize_t n;
    long names = 0;
    while ((n = getdents64(fd, entries, sizeof entries)) > 0)
        for (ssize_t at = 0; at < n; ++names)
            at += reinterpret_cast<const dirent64*>(entries + at)->d_reclen;
    close(fd);
    return n == 0 && names > 0;
}

// A guarded file, proj.dat, among a number of other files.
struct Folder {
    explicit Folder(int count) : files(count) {
        write_sized(dir / "proj.dat", 16);
        for (int i = 0; i < count; ++i)
            close(open((dir / ("part" + std::to_string(i) + ".dat")).c_str(),
                       O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        file = std::make_unique<CzuTandrel>((dir / "proj.dat").c_str(), FILE_TYPE_SINGLE, "lck");
    }
    int files;
    BenchDir dir;
    std::unique_ptr<CzuTandrel> file;
    std::string lock() const { return dir / "proj.lck"; }
    std::string path() const { return dir / "."; }
};

std::string count_text(int n) {
    std::string digits = std::to_string(n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<size_t>(at), ",");
    return digits;
}

// Lock+Unlock in many small folders, so that the index of any other folder goes.
struct Evictor {
    explicit Evictor(int folders) {
        for (int i = 0; i < folders; ++i)
            small.push_back(std::make_unique<Folder>(1));
    }
    bool operator()() const {
        for (const auto& folder : small)
            if (!folder->file->Lock() || !folder->file->Unlock()) return false;
        return true;
    }
    std::vector<std::unique_ptr<Folder>> small;
};

bool cold_table(FILE* out, const Options& options, const std::vector<Folder*>& folders) {
    Table table{"The first Lock+Unlock in a folder (cold index) beside a bare getdents64 scan", {}};
    const auto evictor = std::make_shared<Evictor>(64);
    const auto evict = [evictor] { return (*evictor)(); };
    std::vector<std::unique_ptr<CzuTandrel>> spelt_otherwise;
    for (Folder* folder : folders) {
        const std::string n = count_text(folder->files);
        const std::string scan = "bare getdents64 scan, " + n;
        const std::string path = folder->path();
        CzuTandrel* file = folder->file.get();
        spelt_otherwise.push_back(std::make_unique<CzuTandrel>((folder->dir / "PROJ.DAT").c_str(),
                                                               FILE_TYPE_SINGLE, "lck"));
        CzuTandrel* other = spelt_otherwise.back().get();
        table.cases.push_back({scan, [path] { return bare_scan(path); }, "", 0, evict});
        table.cases.push_back({"first Lock+Unlock, " + n,
                               [file] { return file->Lock() == 1 && file->Unlock() != 0; }, scan, 0,
                               evict});
        table.cases.push_back({"first Lock+Unlock as PROJ.DAT, " + n,
                               [other] { return other->Lock() == 1 && other->Unlock() != 0; }, scan,
                               0, evict});
    }
    table.rounds = 7;
    table.operations = 5;
    options.scale(table);
    return run_table(table, out);
}

// Another process that makes and removes a file in folder, changes times a second in all,
// until it is killed.
pid_t start_churn(const std::string& folder, int changes) {
    const pid_t child = fork();
    if (child != 0) return child;
    prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives the run, however it ends
    const std::string name = folder + "/churn.tmp";
    const struct timespec pause = {0, 1000000000L / changes};
    for (;;) {
        close(open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        nanosleep(&pause, nullptr);
        unlink(name.c_str());
        nanosleep(&pause, nullptr);
    }
}

void stop(pid_t child) {
    if (child <= 0) return;
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

bool churn_table(FILE* out, const Options& options, const std::vector<Folder*>& folders) {
    Table table{"Lock+Unlock in a folder that another process changes", {}};
    std::vector<pid_t> churners;
    for (Folder* folder : folders) {
        const int files = folder->files;
        const int changes = files > 100000 ? 10 : 100;
        const std::string what =
            count_text(files) + " files, " + std::to_string(changes) + " changes/s";
        const std::string floor = "floor + identity, " + what;
        const std::string lock = folder->lock();
        CzuTandrel* file = folder->file.get();
        table.cases.push_back({floor, [lock] { return floor_with_identity(lock); }});
        table.cases.push_back(
            {"Lock+Unlock, " + what, [file] { return file->Lock() && file->Unlock(); }, floor});
        churners.push_back(start_churn(folder->path(), changes));
    }
    table.rounds = 7;
    table.operations = 20;
    options.scale(table);
    const bool ok = run_table(table, out);
    for (const pid_t churner : churners)
        stop(churner);
    return ok;
}

bool in_turn_table(FILE* out, const Options& options, const std::vector<Folder*>& folders,
                   int files) {
    const std::string n = std::to_string(folders.size()) + " folders of " + count_text(files);
    const std::string floor = "floor + identity, " + n + " in turn";
    auto next_floor = std::make_shared<size_t>(0), next_lock = std::make_shared<size_t>(0);
    Table table{"Lock+Unlock in " + n + " files in turn", {}};
    table.cases = {
        {floor,
         [&folders, next_floor] {
             return floor_with_identity(folders[(*next_floor)++ % folders.size()]->lock());
         }},
        {"Lock+Unlock, " + n + " in turn",
         [&folders, next_lock] {
             CzuTandrel* file = folders[(*next_lock)++ % folders.size()]->file.get();
             return file->Lock() && file->Unlock();
         },
         floor},
    };
    table.rounds = 7;
    table.operations = 100;
    options.scale(table);
    return run_table(table, out);
}

// The bytes resident, and those that the heap has handed out.
struct Usage {
    long resident;
    long heap;
};

long resident_bytes() {
    FILE* statm = fopen("/proc/self/statm", "r");
    long size = 0, resident = 0;
    if (statm == nullptr) return -1;
    const bool read = fscanf(statm, "%ld %ld", &size, &resident) == 2;
    fclose(statm);
    return read ? resident * sysconf(_SC_PAGESIZE) : -1;
}

Usage usage() {
    const struct mallinfo2 heap = mallinfo2();
    return {resident_bytes(), static_cast<long>(heap.uordblks + heap.hblkhd)};
}

// The growth of the usage in a child, whose indexes start empty, while it runs act; after a
// first Lock+Unlock and a scan in a small folder, which both figures of a row share.
template <class Act> bool growth_in_child(const Folder& small, Act act, Usage* grown) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return false;
    const pid_t child = fork();
    if (child == 0) {
        if (!small.file->Lock() || !small.file->Unlock() || !bare_scan(small.path())) _exit(1);
        const Usage before = usage();
        if (!act()) _exit(1);
        const Usage after = usage();
        const Usage change = {after.resident - before.resident, after.heap - before.heap};
        _exit(write(pipe_ends[1], &change, sizeof change) == sizeof change ? 0 : 1);
    }
    close(pipe_ends[1]);
    const bool told = child > 0 && read(pipe_ends[0], grown, sizeof *grown) == sizeof *grown;
    close(pipe_ends[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    return told;
}

bool memory_table(FILE* out, Folder& biggest, const std::vector<Folder*>& others) {
    fprintf(out, "\n#### Memory of the indexes: growth of the resident size\n\n");
    fprintf(out, "Each figure in a child process of its own, whose indexes start empty.\n\n");
    fprintf(out, "| folders locked in | names | resident: bare scans | resident: Lock+Unlock | "
                 "per name | heap: Lock+Unlock | per name |\n");
    fprintf(out, "|---|---:|---:|---:|---:|---:|---:|\n");
    const Folder small(1);
    struct Row {
        std::string what;
        std::vector<Folder*> folders;
    };
    std::vector<Row> rows = {{"1 × " + count_text(biggest.files), {&biggest}}};
    std::vector<Folder*> seven = {&biggest}, all = {&biggest};
    for (size_t i = 0; i < others.size(); ++i) {
        if (i < 7) seven.push_back(others[i]);
        all.push_back(others[i]);
    }
    const std::string each = count_text(others.empty() ? 0 : others[0]->files);
    if (others.size() >= 7) rows.push_back({rows[0].what + " + 7 × " + each, seven});
    rows.push_back({rows[0].what + " + " + std::to_string(others.size()) + " × " + each, all});
    for (const Row& row : rows) {
        long names = 0;
        for (const Folder* folder : row.folders)
            names += folder->files;
        Usage scans, locks;
        const bool measured = growth_in_child(
                                  small,
                                  [&] {
                                      for (const Folder* folder : row.folders)
                                          if (!bare_scan(folder->path())) return false;
                                      return true;
                                  },
                                  &scans) &&
                              growth_in_child(
                                  small,
                                  [&] {
                                      for (const Folder* folder : row.folders)
                                          if (!folder->file->Lock() || !folder->file->Unlock())
                                              return false;
                                      return true;
                                  },
                                  &locks);
        if (!measured) return false;
        const double mib = 1 << 20, count = static_cast<double>(names);
        fprintf(out, "| %s | %ld | %.1f MiB | %.1f MiB | %.1f bytes | %.1f MiB | %.1f bytes |\n",
                row.what.c_str(), names, static_cast<double>(scans.resident) / mib,
                static_cast<double>(locks.resident) / mib,
                static_cast<double>(locks.resident - scans.resident) / count,
                static_cast<double>(locks.heap) / mib, static_cast<double>(locks.heap) / count);
    }
    fflush(out);
    return true;
}

} // namespace

// The memory comes first, while the process's heap holds no index that it let go: a child's
// growth would otherwise hide in the room that its parent freed.
bool run_index_section(FILE* out, const Options& options) {
    silence_messages();
    const int scale = options.quick ? 50 : 1;
    Folder fifty(50000 / scale), two_hundred(200000 / scale);
    const std::vector<Folder*> big = {&fifty, &two_hundred};
    std::vector<std::unique_ptr<Folder>> made;
    std::vector<Folder*> twenty;
    for (int i = 0; i < 20; ++i) {
        made.push_back(std::make_unique<Folder>(50000 / scale));
        twenty.push_back(made.back().get());
    }
    bool ok = memory_table(out, two_hundred, twenty) && cold_table(out, options, big) &&
              churn_table(out, options, big) && in_turn_table(out, options, twenty, 50000 / scale);
    made.clear();
    for (const int files : {1000, 10000}) {
        if (!ok) break;
        for (int i = 0; i < 20; ++i)
            made.push_back(std::make_unique<Folder>(files / scale));
        twenty.clear();
        for (const auto& folder : made)
            twenty.push_back(folder.get());
        ok = in_turn_table(out, options, twenty, files / scale);
        made.clear();
    }
    return ok;
}

} // namespace tandrel::bench
