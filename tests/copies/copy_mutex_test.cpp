// What the copy mutex covers: taking a number and rewriting a lock file, never the copying or the
// flushing of bytes, so that a copy that is slow, or stopped, keeps no other copy waiting. The
// mutexes are the test run's own (run_objects.h): no other test, and no session of the user, holds
// them meanwhile.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <signal.h>
#endif

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "tandrel/tandrel.h"
#include "tests/support/child_process.h"
#include "tests/support/fakes.h"
#include "tests/support/temp_dir.h"

namespace tandrel::test {
namespace {

using platform::FileInfo;
using platform::Outcome;
using platform::ScopedOverride;
using platform::Table;
using platform::WaitResult;

int partial_files_in(const std::string& folder) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        count += entry.path().filename().string().find(".tandrel-partial") != std::string::npos;
    return count;
}

// The lock file's copy entry, or "" without one.
std::string entry_of(const std::string& lock) {
    const std::string text = read_file(lock);
    const size_t at = text.find("CopyFile: ");
    return at == std::string::npos ? "" : text.substr(at + 10);
}

#if !defined(_WIN32)
void signal_child(const ChildProcess& child, int signal) {
    ASSERT_EQ(::kill(static_cast<pid_t>(child.pid()), signal), 0);
}
#endif

// One process's temporary copy waits in the middle of its bytes (and on POSIX is stopped there
// too): another process of the user copies, rolls back, copies again and commits meanwhile, and
// the first one's copy then completes under a number of its own.
TEST(CopyMutex, AStoppedCopyKeepsNoOtherCopyWaiting) {
    TempDir dir;
    use_copy_folder(dir.path());
    const std::string theirs = dir / "theirs.dat", mine = dir / "mine.dat", go = dir / "go";
    write_file(theirs, "their data");
    write_file(mine, "my data");

    ChildProcess other("tandrel_helper", {"copy-held", theirs, go});
    ASSERT_EQ(other.read_line(), "copying");
#if !defined(_WIN32)
    signal_child(other, SIGSTOP);
#endif
    CzuTandrel file(mine.c_str(), FILE_TYPE_SINGLE, "lck");
    ASSERT_EQ(file.Lock(), 1);
    ASSERT_EQ(file.CreateCopy(nullptr), 1);
    char first[512];
    file.GetCopyFilePath(first);
    EXPECT_EQ(read_file(first), "my data");
    EXPECT_EQ(entry_of(dir / "mine.lck"), first);
    write_file(mine, "edited");
    EXPECT_EQ(file.Rollback(), 1);
    EXPECT_EQ(read_file(mine), "my data");
    ASSERT_EQ(file.CreateCopy(nullptr), 1);
    char second[512];
    file.GetCopyFilePath(second);
    EXPECT_EQ(file.Commit(), 1);
    EXPECT_NE(file.Unlock(), 0);

    write_file(go, "");
#if !defined(_WIN32)
    signal_child(other, SIGCONT);
#endif
    const std::string copied = other.read_line();
    ASSERT_EQ(copied.rfind("copied 1 ", 0), 0u) << copied;
    const std::string their_copy = copied.substr(9);
    EXPECT_NE(their_copy, first);
    EXPECT_NE(their_copy, second);
    EXPECT_EQ(read_file(their_copy), "their data") << "the stopped copy is whole";
    std::filesystem::remove(go);
    EXPECT_EQ(other.read_line(), "committed 1");
    EXPECT_EQ(other.wait(), 0);
    EXPECT_FALSE(file_exists(their_copy));
    EXPECT_FALSE(file_exists(second));
    EXPECT_FALSE(file_exists(dir / "theirs.lck"));
    EXPECT_EQ(partial_files_in(dir.path()), 0) << "nothing holds a number any more";
}

// The holds of a named mutex that this process has taken and not yet let go, counted as the
// library takes and releases them: other processes of the user (other tests, other sessions) may
// hold the same mutexes at any time, and count for nothing here.
int g_holds = 0, g_calls = 0, g_held = 0;
WaitResult counted_wait(HANDLE mutex, uint32_t milliseconds) {
    const WaitResult result = platform::defaults().wait_mutex(mutex, milliseconds);
    g_holds += result == WaitResult::kObtained || result == WaitResult::kAbandoned;
    return result;
}
int counted_release(HANDLE mutex) {
    --g_holds;
    return platform::defaults().release_mutex(mutex);
}
void look_at_mutexes() {
    ++g_calls;
    g_held += g_holds > 0;
}

Outcome looked_copy_new(const char* source, const char* target, const FileInfo* like) {
    look_at_mutexes();
    return platform::defaults().copy_new(source, target, like);
}
Outcome looked_replace(const char* replacement, const char* target) {
    look_at_mutexes();
    return platform::defaults().replace_file(replacement, target);
}
Outcome looked_write_new(const char* path, const void* data, uint32_t size) {
    look_at_mutexes();
    return platform::defaults().write_new(path, data, size);
}
int looked_flush_folder(const char* folder) {
    look_at_mutexes();
    return platform::defaults().flush_folder(folder);
}
int looked_flush_file(HANDLE file) {
    look_at_mutexes();
    return platform::defaults().flush_file(file);
}
int looked_flush_path(const char* path) {
    look_at_mutexes();
    return platform::defaults().flush_path(path);
}

// Every copy of bytes, every flush and every journal record of the working copies' operations
// happens while this process holds neither mutex.
TEST(CopyMutex, NeitherMutexIsHeldWhileBytesAreCopiedOrFlushed) {
    TempDir dir;
    FakeIdentity identity;
    use_copy_folder(dir.path());
    for (const int kind : {FILE_TYPE_SINGLE, FILE_TYPE_MULTIPART}) {
        SCOPED_TRACE(kind);
        const std::string guarded = dir / (kind == FILE_TYPE_SINGLE ? "proj.dat" : "set.d01");
        write_file(guarded, "original");
        if (kind == FILE_TYPE_MULTIPART) write_file(dir / "set.d02", "second");
        CzuTandrel file(guarded.c_str(), static_cast<enumFileType>(kind), "lck");
        ASSERT_EQ(file.Lock(), 1);
        g_holds = g_calls = g_held = 0;
        {
            ScopedOverride wait(&Table::wait_mutex, counted_wait);
            ScopedOverride release(&Table::release_mutex, counted_release);
            ScopedOverride copy(&Table::copy_new, looked_copy_new);
            ScopedOverride replace(&Table::replace_file, looked_replace);
            ScopedOverride record(&Table::write_new, looked_write_new);
            ScopedOverride folder(&Table::flush_folder, looked_flush_folder);
            ScopedOverride flush(&Table::flush_file, looked_flush_file);
            ScopedOverride path(&Table::flush_path, looked_flush_path);
            EXPECT_EQ(file.CreateCopy(nullptr), 1);
            write_file(guarded, "edited");
            EXPECT_EQ(file.Rollback(), 1);
            EXPECT_EQ(file.CreateCopy(nullptr), 1);
            EXPECT_EQ(file.Commit(), 1);
            EXPECT_EQ(file.CreateCopy((dir / "explicit.bak").c_str()), 1);
            EXPECT_EQ(file.Commit(), 1);
        }
        EXPECT_EQ(read_file(guarded), "original");
        EXPECT_GT(g_calls, 10) << "the steps were looked at";
        EXPECT_EQ(g_holds, 0) << "every hold was let go";
        EXPECT_EQ(g_held, 0) << "of " << g_calls << " steps";
        EXPECT_NE(file.Unlock(), 0);
    }
}

} // namespace
} // namespace tandrel::test
