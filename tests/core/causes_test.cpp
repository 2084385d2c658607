// Why an operation failed, as a host and a user learn it: provoked failures, each asked for in the
// ways there are (a C++ call and then TRGetLastError; the C interface's TR_E_FAILED and then
// TRGetLastError; the tandrel tool's message and exit status), with the cause, the path and the
// system's own error number that each must give. Cases that need root (mounts, another user's rights) or POSIX (a FIFO, a lock file
// removed under its holder) skip where they cannot run, and say why.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/mutex_hold.h"
#include "platform/cause.h"
#include "platform/platform.h"
#include "tandrel/tandrel.h"
#include "tandrel/tandrel_c.h"
#include "tests/support/child_process.h"
#include "tests/support/fakes.h"
#include "tests/support/read_only.h"
#include "tests/support/temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tandrel::test {
namespace {

using platform::Cause;

bool on_windows() {
    return strcmp(platform::backend_name(), "win32") == 0;
}

// A system error number as each back end gives it (0: none is expected).
struct SystemError {
    long long posix;
    long long win32;
    long long here() const { return on_windows() ? win32 : posix; }
};
constexpr SystemError kNoError = {0, 0};
constexpr long long kWinFileNotFound = 2, kWinPathNotFound = 3, kWinFileExists = 80;

// What one case leaves running for the length of its failing call: a holder, a mount, a seam.
using Keep = std::shared_ptr<void>;

struct Case {
    TempDir dir;
    std::string guarded, lock_ext = "lck", path;
    std::vector<Keep> kept;
    std::string skip;             // why the case cannot run here
    bool by_tool = false;         // the failure is had through the tool, in a process of its own
    std::vector<std::string> as;  // what runs the tool as another user, where that is needed
};

enum class Step { kLock, kCopyTemp, kCopyAt, kRollback, kTakeOver, kUnlock };

// The tool's command that meets the same failure, and what it must answer. Its args hold FILE
// for the guarded file; the tool makes the row's steps before the failing one itself.
struct ToolAsk {
    std::vector<std::string> args; // none: the failure cannot be had through the tool
    int status;
    bool names_guarded; // the message names the guarded file, not the row's path
};
const ToolAsk kNotAsked = {{}, 0, false};

struct Row {
    const char* name;
    std::function<void(Case&)> prepare; // the files, and the path expected
    std::vector<Step> before;           // steps that succeed
    std::function<void(Case&)> between; // after them, before the failing step
    Step failing;
    Cause cause;
    SystemError error;
    ToolAsk tool;
};

// An edit whose command never runs: every row's failure comes before it.
ToolAsk edit_fails(int status, bool names_guarded = false) {
    return {{"edit", "FILE", "--", program_path("tandrel_helper"), "state", "FILE"},
            status,
            names_guarded};
}

std::string copy_target(const Case& c) {
    return c.dir / "backups" + separator() + "proj.bak";
}

int run_cpp(CzuTandrel& file, Step step, const Case& c) {
    switch (step) {
    case Step::kLock:
        return file.Lock();
    case Step::kCopyTemp:
        return file.CreateCopy(nullptr);
    case Step::kCopyAt:
        return file.CreateCopy(copy_target(c).c_str());
    case Step::kRollback:
        return file.Rollback();
    case Step::kTakeOver:
        return file.TakeOverLock(0);
    case Step::kUnlock:
        return file.Unlock();
    }
    return 0;
}

TRError run_c(TRFile* file, Step step, const Case& c) {
    switch (step) {
    case Step::kLock:
        return TRFileLock(file);
    case Step::kCopyTemp:
        return TRFileCreateCopy(file, nullptr);
    case Step::kCopyAt:
        return TRFileCreateCopy(file, copy_target(c).c_str());
    case Step::kRollback:
        return TRFileRollback(file);
    case Step::kTakeOver:
        return TRFileTakeOverLock(file, 0);
    case Step::kUnlock:
        return TRFileUnlock(file);
    }
    return TR_E_INTERNAL;
}

void guarded_in_dir(Case& c) {
    c.guarded = c.dir / "proj.dat";
    write_file(c.guarded, "data");
}

std::string lock_of(const Case& c) {
    return c.dir / "proj.lck";
}

// The guarded file, locked by a helper process for the length of the case.
void held_by_another_process(Case& c) {
    guarded_in_dir(c);
    c.path = lock_of(c);
    auto holder = std::make_shared<ChildProcess>(
        "tandrel_helper", std::vector<std::string>{"lock-hold", c.guarded, "60000"});
    if (holder->read_line() != "locked 1") c.skip = "the helper did not lock";
    c.kept.push_back(holder);
}

// Fails every wait for the named library mutex's handle with a time-out, as a holder that never
// lets go does, without the ten seconds: the seam records what the system would have said.
constexpr long long kSeamError = 4242;
Keep time_out_waits() {
    using Guard = platform::ScopedOverride<decltype(platform::Table::wait_mutex)>;
    return std::make_shared<Guard>(&platform::Table::wait_mutex, [](HANDLE, uint32_t) {
        platform::set_failure(Cause::kTimedOut, kSeamError, nullptr);
        return platform::WaitResult::kTimedOut;
    });
}

std::string mutex_place(const char* name) {
    char place[256];
    platform::os().mutex_place(name, place, sizeof place);
    return place;
}

// A folder that this process may not write: as root (who ignores modes) by acting as nobody
// for the length of the failing call, else by its mode.
Keep folder_not_writable(Case& c) {
#ifdef _WIN32
    c.skip = "folder modes that refuse a creation are not had under Wine";
    return nullptr;
#else
    const std::string folder = c.dir.path();
    if (geteuid() != 0) {
        chmod(folder.c_str(), 0555);
        return std::shared_ptr<void>(nullptr, [folder](void*) { chmod(folder.c_str(), 0755); });
    }
    if (c.by_tool) {
        // A program run with another effective user is a secure execution, which finds no
        // library beside it: the tool is run as nobody through and through.
        if (access("/usr/bin/setpriv", X_OK) != 0) c.skip = "running the tool as nobody needs setpriv";
        c.as = {"--reuid=65534", "--regid=65534", "--clear-groups", program_path("tandrel")};
        return nullptr;
    }
    if (seteuid(65534) != 0) {
        c.skip = "cannot act as nobody";
        return nullptr;
    }
    // Everything after this case runs as root again, or fails at once.
    return std::shared_ptr<void>(nullptr, [](void*) { ASSERT_EQ(seteuid(0), 0); });
#endif
}

void fill_up(const std::string& folder) {
    write_file(folder + "/proj.dat", "data");
    std::ofstream filler(folder + "/filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) &&
           filler.flush()) {
    }
}

const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        {"a missing guarded file",
         [](Case& c) { c.path = c.guarded = c.dir / "missing.dat"; },
         {},
         nullptr,
         Step::kLock,
         Cause::kNotFound,
         {ENOENT, kWinFileNotFound},
         edit_fails(66)},
        {"a missing folder",
         [](Case& c) { c.path = c.guarded = c.dir / "nowhere" + separator() + "proj.dat"; },
         {},
         nullptr,
         Step::kLock,
         Cause::kNotFound,
         {ENOENT, kWinPathNotFound},
         edit_fails(66)},
        {"a lock name longer than 255 bytes",
         [](Case& c) {
             c.guarded = c.dir / (std::string(200, 'a') + ".dat");
             write_file(c.guarded, "data");
             c.lock_ext = std::string(100, 'x');
             c.path = c.dir / (std::string(200, 'a') + "." + c.lock_ext);
         },
         {},
         nullptr,
         Step::kLock,
         Cause::kNameTooLong,
         {ENAMETOOLONG, 206},
         edit_fails(73)},
        {"a lock held by another process",
         held_by_another_process,
         {},
         nullptr,
         Step::kLock,
         Cause::kLockedByOther,
         {EEXIST, kWinFileExists},
         edit_fails(75, true)},
        {"taking over a live lock",
         held_by_another_process,
         {},
         nullptr,
         Step::kTakeOver,
         Cause::kLockedByOther,
         kNoError,
         {{"release", "--force", "FILE"}, 75, true}},
        {"a lock mutex that times out",
         [](Case& c) {
             guarded_in_dir(c);
             c.path = mutex_place(kLockMutexName);
         },
         {},
         [](Case& c) { c.kept.push_back(time_out_waits()); },
         Step::kLock,
         Cause::kLockMutexTimedOut,
         {kSeamError, kSeamError},
         kNotAsked},
        {"a copy mutex that times out",
         [](Case& c) {
             guarded_in_dir(c);
             c.path = mutex_place(kCopyMutexName);
         },
         {},
         [](Case& c) { c.kept.push_back(time_out_waits()); },
         Step::kCopyTemp,
         Cause::kCopyMutexTimedOut,
         {kSeamError, kSeamError},
         kNotAsked},
        {"a folder where the guarded file is expected",
         [](Case& c) {
             c.path = c.guarded = c.dir / "proj.dat";
             platform::os().create_dir(c.guarded.c_str());
         },
         {Step::kLock},
         nullptr,
         Step::kCopyAt,
         Cause::kNotRegularFile,
         kNoError,
         edit_fails(73)},
        {"a FIFO as the guarded file",
         [](Case& c) {
#ifdef _WIN32
             c.skip = "Windows has no FIFOs";
#else
             c.path = c.guarded = c.dir / "proj.dat";
             mkfifo(c.guarded.c_str(), 0644);
#endif
         },
         {Step::kLock},
         nullptr,
         Step::kCopyTemp,
         Cause::kNotRegularFile,
         kNoError,
         edit_fails(73)},
        {"a folder that may not be written",
         [](Case& c) {
             guarded_in_dir(c);
             c.path = lock_of(c);
         },
         {},
         [](Case& c) { c.kept.push_back(folder_not_writable(c)); },
         Step::kLock,
         Cause::kPermissionDenied,
         {EACCES, 5},
         edit_fails(77)},
        {"a read-only file system",
         [](Case& c) {
             const std::string folder = c.dir / "ro";
             c.guarded = folder + separator() + "proj.dat";
             c.path = folder + separator() + "proj.lck";
             auto mounted = std::make_shared<ReadOnlyFolder>(
                 folder, [](const std::string& f) { write_file(f + "/proj.dat", "data"); });
             if (!mounted->ready()) c.skip = mounted->reason();
             c.kept.push_back(mounted);
         },
         {},
         nullptr,
         Step::kLock,
         Cause::kReadOnly,
         {EROFS, 19},
         edit_fails(73)},
        {"a full file system",
         [](Case& c) {
             const std::string folder = c.dir / "full";
             c.guarded = folder + separator() + "proj.dat";
             c.path = folder + separator() + "proj.lck";
             auto mounted = std::make_shared<MountedFolder>(folder, 64, false, fill_up);
             if (!mounted->ready()) c.skip = mounted->reason();
             c.kept.push_back(mounted);
         },
         {},
         nullptr,
         Step::kLock,
         Cause::kNoSpace,
         {ENOSPC, 112},
         edit_fails(73)},
        {"a working copy deleted before Rollback",
         [](Case& c) {
             guarded_in_dir(c);
             c.path = copy_target(c);
         },
         {Step::kLock, Step::kCopyAt},
         [](Case& c) { platform::os().delete_file(copy_target(c).c_str()); },
         Step::kRollback,
         Cause::kNotFound,
         {ENOENT, kWinFileNotFound},
         kNotAsked},
        {"Rollback without a copy",
         [](Case& c) {
             guarded_in_dir(c);
             c.path = c.guarded;
         },
         {Step::kLock},
         nullptr,
         Step::kRollback,
         Cause::kNoCopy,
         kNoError,
         kNotAsked},
        {"Unlock of a lock file that was made anew by another",
         [](Case& c) {
             guarded_in_dir(c);
             c.path = lock_of(c);
             if (on_windows()) c.skip = "a held lock file cannot be deleted on Windows";
         },
         {Step::kLock},
         [](Case& c) {
             platform::os().delete_file(lock_of(c).c_str());
             write_file(lock_of(c), "UserName:bob$PC2\nLockTime:Wed Nov  1 22:13:20 2023");
         },
         Step::kUnlock,
         Cause::kLockTakenAway,
         kNoError,
         kNotAsked},
    };
    return table;
}

enum class Way { kClasses, kC, kTool };

class Causes : public ::testing::TestWithParam<Way> {
protected:
    FakeIdentity identity;
    RecordedMessages messages;
};

// The row's tool command, and what it must answer.
void ask_the_tool(const Row& row, Case& c) {
    std::vector<std::string> args;
    for (const std::string& arg : row.tool.args)
        args.push_back(arg == "FILE" ? c.guarded : arg);
    if (c.lock_ext != "lck") args.insert(args.begin() + 1, "--lock-ext=" + c.lock_ext);
    if (row.between) row.between(c);
    if (!c.skip.empty()) {
        printf("%-52s skipped: %s\n", row.name, c.skip.c_str());
        return;
    }
    args.insert(args.begin(), c.as.begin(), c.as.end());
    const ProgramRun run = run_program(c.as.empty() ? "tandrel" : "/usr/bin/setpriv", args, true);
    c.kept.clear();
    const std::string& named = row.tool.names_guarded ? c.guarded : c.path;
    printf("%-52s exit %d: %s", row.name, run.status, run.out.c_str());
    EXPECT_EQ(run.status, row.tool.status) << run.out;
    EXPECT_NE(run.out.find(named), std::string::npos) << run.out;
    if (!row.tool.names_guarded) {
        EXPECT_NE(run.out.find(TRCauseText(static_cast<int>(row.cause))), std::string::npos)
            << run.out;
    }
}

// Each row, asked for through the C++ classes, the C interface or the tool.
TEST_P(Causes, EachFailureSaysWhyAndWhere) {
    const Way way = GetParam();
    int ran = 0;
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        if (way == Way::kTool && row.tool.args.empty()) continue;
        Case c;
        c.by_tool = way == Way::kTool;
        use_copy_folder(c.dir.path());
        row.prepare(c);
        if (!c.skip.empty()) {
            printf("%-52s skipped: %s\n", row.name, c.skip.c_str());
            continue;
        }
        if (way == Way::kTool) {
            ask_the_tool(row, c);
            ++ran;
            continue;
        }
        const bool through_c = way == Way::kC;
        TRFailure why = {};
        int cause = -1;
        {
            CzuTandrel object(c.guarded.c_str(), FILE_TYPE_SINGLE, c.lock_ext.c_str());
            TRFile* handle = nullptr;
            if (through_c) {
                ASSERT_EQ(
                    TRFileOpen(c.guarded.c_str(), TR_KIND_SINGLE, c.lock_ext.c_str(), &handle),
                    TR_OK);
            }
            for (Step step : row.before)
                ASSERT_TRUE(through_c ? run_c(handle, step, c) == TR_OK
                                      : run_cpp(object, step, c) == 1);
            if (row.between) row.between(c);
            if (!c.skip.empty()) {
                printf("%-52s skipped: %s\n", row.name, c.skip.c_str());
                c.kept.clear();
                TRFileClose(handle);
                continue;
            }
            if (through_c)
                EXPECT_EQ(run_c(handle, row.failing, c), TR_E_FAILED);
            else
                EXPECT_EQ(run_cpp(object, row.failing, c), 0);
            cause = TRGetLastError(&why);
            c.kept.clear(); // rights, seams and mounts back before anything is cleaned up
            if (through_c) {
                TRFileUnlock(handle);
                TRFileClose(handle);
            }
            object.Unlock();
        }
        ++ran;
        printf("%-52s %-24s %s\n", row.name, TRCauseName(cause), why.text);
        EXPECT_EQ(cause, static_cast<int>(row.cause)) << TRCauseName(cause) << ": " << why.text;
        EXPECT_EQ(why.cause, cause);
        EXPECT_EQ(std::string(why.path), c.path);
        EXPECT_EQ(why.system_error, row.error.here());
        EXPECT_NE(strstr(why.text, c.path.c_str()), nullptr) << "the text names the path";
    }
    EXPECT_GT(ran, 0);
}

INSTANTIATE_TEST_SUITE_P(EveryWay, Causes, ::testing::Values(Way::kClasses, Way::kC, Way::kTool),
                         [](const ::testing::TestParamInfo<Way>& info) {
                             return info.param == Way::kClasses ? "ThroughTheClasses"
                                    : info.param == Way::kC     ? "ThroughTheCInterface"
                                                                : "ThroughTheTool";
                         });

// The last failure is the calling thread's, as GetLastError is: a success leaves it, a failure
// replaces it, and another thread has its own.
TEST(LastFailure, IsKeptPerThreadAndASuccessLeavesIt) {
    FakeIdentity identity;
    RecordedMessages messages;
    TempDir dir;
    use_copy_folder(dir.path());
    write_file(dir / "proj.dat", "data");
    CzuTandrel missing((dir / "missing.dat").c_str(), FILE_TYPE_SINGLE, "lck");
    CzuTandrel present((dir / "proj.dat").c_str(), FILE_TYPE_SINGLE, "lck");
    ASSERT_EQ(missing.Lock(), 0);
    ASSERT_EQ(present.Lock(), 1);
    ASSERT_EQ(present.CreateCopy(nullptr), 1);
    TRFailure why = {};
    EXPECT_EQ(TRGetLastError(&why), TR_CAUSE_NOT_FOUND) << why.text;
    EXPECT_EQ(std::string(why.path), dir / "missing.dat");
    EXPECT_EQ(TRGetLastError(nullptr), TR_CAUSE_NOT_FOUND) << "asking changes nothing";
    int other = -1;
    std::thread([&other] { other = TRGetLastError(nullptr); }).join();
    EXPECT_EQ(other, TR_CAUSE_NONE);
    EXPECT_EQ(present.Unlock(), 1);
    EXPECT_EQ(present.Unlock(), 0);
    EXPECT_EQ(TRGetLastError(nullptr), TR_CAUSE_NOT_HOLDER);
    EXPECT_STREQ(TRCauseName(TR_CAUSE_LOCKED_BY_OTHER), "locked-by-other");
    EXPECT_STREQ(TRCauseName(12345), "unknown");
}

} // namespace
} // namespace tandrel::test
