// Working copies beside the outside tools that do the same file work in the same folder: a copy
// and its commit, and a rollback, of one 256 MiB file and of a set of five 50 MiB members. The
// library's copies are on the disk before they are reported, so the peers they are measured
// beside flush too (`cp` followed by fsync of the copy); the unflushed peers (`cp`,
// copy_file_range, sendfile) show what that durability costs. On a file system that clones, a
// 1 GiB copy and rollback beside `cp --reflink=always` and fsync. And the copy that a host makes
// again at its fixed backup path, over the copy that its last Rollback left there.
#include <fcntl.h>
#include <spawn.h>
#include <sys/sendfile.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "bench/sections.h"
#include "tandrel/tandrel.h"

extern char** environ;

namespace tandrel::bench {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The guarded file (or set) and the names of its copy, in a folder of its own.
struct Guarded {
    Guarded(const Options& options, int kind, size_t single_size = size_t{256} << 20)
        : dir(options.folder), kind(kind) {
        const size_t scale = options.quick ? 32 : 1;
        const int members = kind == FILE_TYPE_MULTIPART ? 5 : 1;
        const size_t size = (kind == FILE_TYPE_MULTIPART ? size_t{50} << 20 : single_size) / scale;
        for (int i = 1; i <= members; ++i) {
            const std::string suffix =
                kind == FILE_TYPE_MULTIPART ? ".d0" + std::to_string(i) : ".dat";
            originals.push_back(dir / ("proj" + suffix));
            copies.push_back(dir / ("x" + suffix));
            write_sized(originals.back(), size);
        }
        bytes = size * static_cast<size_t>(members);
    }
    Pairs to_copy() const { return zip(originals, copies); }
    Pairs back() const { return zip(copies, originals); }
    static Pairs zip(const std::vector<std::string>& from, const std::vector<std::string>& to) {
        Pairs pairs;
        for (size_t i = 0; i < from.size(); ++i)
            pairs.emplace_back(from[i], to[i]);
        return pairs;
    }

    BenchDir dir;
    int kind;
    std::vector<std::string> originals, copies;
    size_t bytes = 0;
};

bool flush(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && fsync(fd) == 0;
    close(fd);
    return ok;
}

bool cp_with(const char* option, const std::string& from, const std::string& to) {
    const char* with[] = {"cp", option, from.c_str(), to.c_str(), nullptr};
    const char* without[] = {"cp", from.c_str(), to.c_str(), nullptr};
    const char** args = option != nullptr ? with : without;
    pid_t child;
    int status = 0;
    return posix_spawnp(&child, "cp", nullptr, nullptr, const_cast<char**>(args), environ) == 0 &&
           waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool cp(const std::string& from, const std::string& to) {
    return cp_with(nullptr, from, to);
}

// A copy by one kernel call in a loop: copy_file_range or sendfile.
template <class Call> bool kernel_copy(const std::string& from, const std::string& to, Call call) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    ssize_t n = 0;
    while (in >= 0 && out >= 0 && (n = call(in, out)) > 0) {
    }
    close(out);
    close(in);
    return in >= 0 && out >= 0 && n == 0;
}

bool copy_range(const std::string& from, const std::string& to) {
    return kernel_copy(from, to, [](int in, int out) {
        return copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
    });
}

bool send_file(const std::string& from, const std::string& to) {
    return kernel_copy(from, to,
                       [](int in, int out) { return sendfile(out, in, nullptr, size_t{1} << 30); });
}

template <class Each> bool each(const Pairs& pairs, Each step) {
    for (const auto& [from, to] : pairs)
        if (!step(from, to)) return false;
    return true;
}

bool remove_all(const std::vector<std::string>& paths) {
    for (const std::string& path : paths)
        unlink(path.c_str());
    return true;
}

// A byte of each guarded member changes, as an edit would change it: an unedited member is not
// put back at all.
bool edit(const Guarded& guarded) {
    for (const std::string& path : guarded.originals) {
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        const bool ok = fd >= 0 && pwrite(fd, "e", 1, 0) == 1;
        close(fd);
        if (!ok) return false;
    }
    return true;
}

bool copies_table(FILE* out, const Options& options, int kind) {
    Guarded guarded(options, kind);
    CzuTandrel file(guarded.originals[0].c_str(), static_cast<enumFileType>(kind), "lck");
    if (!file.Lock()) return false;
    const Pairs forth = guarded.to_copy(), back = guarded.back();
    const std::string target = guarded.copies[0];
    const std::string peer = "cp + fsync, removed", peer_back = "cp back + fsync, removed";
    const auto copy_made = [&] { return each(forth, copy_range) && edit(guarded); };
    Table table{kind == FILE_TYPE_MULTIPART ? "Copies of a set of five 50 MiB members"
                                            : "Copies of one 256 MiB file",
                {}};
    table.cases = {
        {"copy_file_range, removed",
         [&] { return each(forth, copy_range) && remove_all(guarded.copies); }, "", guarded.bytes},
        {"sendfile, removed", [&] { return each(forth, send_file) && remove_all(guarded.copies); },
         "", guarded.bytes},
        {"cp, removed", [&] { return each(forth, cp) && remove_all(guarded.copies); }, "",
         guarded.bytes},
        {peer,
         [&] {
             return each(forth, [](const std::string& from,
                                   const std::string& to) { return cp(from, to) && flush(to); }) &&
                    remove_all(guarded.copies);
         },
         "", guarded.bytes},
        {"CreateCopy+Commit", [&] { return file.CreateCopy(target.c_str()) && file.Commit(); },
         peer, guarded.bytes},
        {peer_back,
         [&] {
             return each(back, [](const std::string& from,
                                  const std::string& to) { return cp(from, to) && flush(to); }) &&
                    remove_all(guarded.copies);
         },
         "", guarded.bytes, copy_made},
        {"Rollback", [&] { return file.Rollback() != 0; }, peer_back, guarded.bytes,
         [&] { return file.CreateCopy(target.c_str()) && edit(guarded); }},
    };
    table.rounds = 7;
    table.operations = 3;
    options.scale(table);
    const bool ok = run_table(table, out);
    file.Unlock();
    return ok;
}

// The file system's name, for the table's title; empty when it does not clone.
std::string cloning_file_system(const std::string& folder) {
    struct statfs fs;
    if (statfs(folder.c_str(), &fs) != 0) return "";
    constexpr long kXfs = 0x58465342, kBtrfs = 0x9123683e;
    return fs.f_type == kXfs ? "XFS" : fs.f_type == kBtrfs ? "btrfs" : "";
}

bool reflink_table(FILE* out, const Options& options) {
    Guarded guarded(options, FILE_TYPE_SINGLE, size_t{1} << 30);
    // The original is on the disk before the first clone, which would otherwise write it out.
    const int fd = open(guarded.originals[0].c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && fsync(fd) == 0;
    close(fd);
    CzuTandrel file(guarded.originals[0].c_str(), FILE_TYPE_SINGLE, "lck");
    if (!synced || !file.Lock()) return false;
    const Pairs forth = guarded.to_copy(), back = guarded.back();
    const std::string target = guarded.copies[0];
    const auto clone_flushed = [](const std::string& from, const std::string& to) {
        return cp_with("--reflink=always", from, to) && flush(to);
    };
    const std::string peer = "cp --reflink=always + fsync, removed";
    const std::string peer_back = "cp --reflink=always back + fsync, removed";
    Table table{"Copies of one " + std::to_string(guarded.bytes >> 20) + " MiB file on " +
                    cloning_file_system(options.folder) + ", which clones",
                {}};
    table.cases = {
        {peer, [&] { return each(forth, clone_flushed) && remove_all(guarded.copies); }, "",
         guarded.bytes},
        {"CreateCopy+Commit", [&] { return file.CreateCopy(target.c_str()) && file.Commit(); },
         peer, guarded.bytes},
        {peer_back, [&] { return each(back, clone_flushed) && remove_all(guarded.copies); }, "",
         guarded.bytes, [&] { return each(forth, clone_flushed) && edit(guarded); }},
        {"Rollback", [&] { return file.Rollback() != 0; }, peer_back, guarded.bytes,
         [&] { return file.CreateCopy(target.c_str()) && edit(guarded); }},
    };
    table.rounds = 11;
    table.operations = 20;
    options.scale(table);
    const bool ok = run_table(table, out);
    file.Unlock();
    return ok;
}

// The host's fixed backup path, used again after a Rollback: CreateCopy over the copy that the
// last Rollback left (the same bytes, size and time as the guarded file), and the Rollback after
// it, beside a copy to a free path and its Rollback, and beside `cp` (and, where the file system
// clones, `cp --reflink=always`), each flushed. small_files: files of somebody's beside the copy,
// which an explicit copy must not read to find lock files among them.
bool copy_over_table(FILE* out, const Options& options, size_t size, int small_files,
                     const std::string& file_system) {
    Guarded guarded(options, FILE_TYPE_SINGLE, size);
    const int fd = open(guarded.originals[0].c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && fsync(fd) == 0;
    close(fd);
    for (int i = 0; i < small_files; ++i) {
        const std::string name = guarded.dir / ("note" + std::to_string(i) + ".txt");
        write_sized(name, 200);
    }
    CzuTandrel file(guarded.originals[0].c_str(), FILE_TYPE_SINGLE, "lck");
    if (!synced || !file.Lock()) return false;
    const std::string fixed = guarded.copies[0], fresh = guarded.dir / "fresh.dat";
    // The states that the cases start from, reached from whatever the last case left.
    const auto no_copy = [&] {
        if (file.HasMyCopy() && !file.Commit()) return false;
        unlink(fresh.c_str());
        return true;
    };
    const auto left_by_rollback = [&] {
        return no_copy() && file.CreateCopy(fixed.c_str()) && edit(guarded) && file.Rollback();
    };
    const auto flushed = [](const char* option) {
        return [option](const std::string& from, const std::string& to) {
            return cp_with(option, from, to) && flush(to);
        };
    };
    const std::string peer = "cp + fsync, removed";
    Table table{
        "CreateCopy over the copy that the last Rollback left, " +
            std::to_string(guarded.bytes >> 20) + " MiB" +
            (small_files > 0 ? ", " + std::to_string(small_files) + " small files beside it" : "") +
            (file_system.empty() ? "" : ", on " + file_system),
        {}};
    table.cases = {
        {peer,
         [&] { return each(guarded.to_copy(), flushed(nullptr)) && remove_all(guarded.copies); },
         "", guarded.bytes},
        {"CreateCopy to a free path", [&] { return file.CreateCopy(fresh.c_str()) != 0; }, peer,
         guarded.bytes, no_copy},
        {"CreateCopy over the copy left", [&] { return file.CreateCopy(fixed.c_str()) != 0; },
         "CreateCopy to a free path", guarded.bytes, left_by_rollback},
        {"Rollback of a copy to a free path", [&] { return file.Rollback() != 0; }, "",
         guarded.bytes,
         [&] { return no_copy() && file.CreateCopy(fresh.c_str()) && edit(guarded); }},
        {"Rollback after the copy over the copy left", [&] { return file.Rollback() != 0; },
         "Rollback of a copy to a free path", guarded.bytes,
         [&] { return left_by_rollback() && file.CreateCopy(fixed.c_str()) && edit(guarded); }},
    };
    if (!file_system.empty())
        table.cases.insert(table.cases.begin() + 1,
                           Case{"cp --reflink=always + fsync, removed",
                                [&] {
                                    return each(guarded.to_copy(), flushed("--reflink=always")) &&
                                           remove_all(guarded.copies);
                                },
                                "", guarded.bytes});
    table.rounds = size >= (size_t{512} << 20) ? 5 : 9;
    table.operations = size >= (size_t{64} << 20) ? 1 : 5;
    options.scale(table);
    const bool ok = run_table(table, out);
    no_copy();
    file.Unlock();
    return ok;
}

// The copy over an earlier copy at 1, 64 and 512 MiB, and at 1 MiB among 1,000 small files.
bool copy_over_tables(FILE* out, const Options& options, const std::string& file_system) {
    for (const size_t mib : {1, 64, 512})
        if (!copy_over_table(out, options, size_t{mib} << 20, 0, file_system)) return false;
    return copy_over_table(out, options, size_t{1} << 20, 1000, file_system);
}

} // namespace

bool run_copy_over_section(FILE* out, const Options& options) {
    silence_messages();
    const std::string folder = options.folder.empty() ? "." : options.folder;
    return copy_over_tables(out, options, cloning_file_system(folder));
}

bool run_reflink_section(FILE* out, const Options& options) {
    silence_messages();
    if (options.folder.empty() || cloning_file_system(options.folder).empty()) {
        fprintf(out, "\nThe reflink section needs --folder on an XFS (reflink=1) or btrfs file "
                     "system.\n");
        return false;
    }
    return reflink_table(out, options);
}

bool run_copy_section(FILE* out, const Options& options) {
    silence_messages();
    return copies_table(out, options, FILE_TYPE_SINGLE) &&
           copies_table(out, options, FILE_TYPE_MULTIPART);
}

} // namespace tandrel::bench
