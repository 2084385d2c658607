// A host that forks a worker (no exec) while it holds a lock: the worker inherits the lock file's
// descriptor, but the lock stays the host's. Whatever the worker calls, or however it ends, the
// host's lock file, its mark and its working copy stay as they were, and nobody else can lock.
#include <gtest/gtest.h>

#include <string>

#include "tandrel/tandrel.h"
#include "tests/support/child_process.h"
#include "tests/support/fakes.h"
#include "tests/support/temp_dir.h"

namespace tandrel::test {
namespace {

TEST(ForkedWorker, NeverTouchesItsHostsLock) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows has no fork";
#endif
    const struct {
        const char* op;
        const char* child_says;
    } rows[] = {
        {"unlock", "child 0"},       {"commit", "child 0"},      {"rollback", "child 0"},
        {"copy", "child 0"},         {"locked-by-me", "child 0"}, {"exit", "child 0"},
        {"kill", "child killed"},
    };
    RecordedMessages messages; // the third process's refusal is expected
    for (const auto& row : rows) {
        SCOPED_TRACE(row.op);
        TempDir dir;
        const std::string guarded = dir / "proj.dat", lock = dir / "proj.lck";
        write_file(guarded, "the host's edit");
        use_copy_folder(dir.path());
        ChildProcess host("tandrel_helper", {"fork-child", row.op, guarded});
        EXPECT_EQ(host.read_line(), row.child_says);
        EXPECT_EQ(host.read_line(), "held 1 live 1") << "the host's lock, mark and copy";
        const std::string text = read_file(lock);
        EXPECT_EQ(text.rfind("UserName:", 0), 0u) << text;
        EXPECT_NE(text.find("CopyFile: "), std::string::npos) << text;
        EXPECT_EQ(read_file(guarded), "the host's edit");
        CzuTandrel third(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
        EXPECT_EQ(third.Lock(), 0) << "the lock is still held";
        EXPECT_EQ(third.GetLockState(), LS_LIVE);
        host.kill();
    }
}

} // namespace
} // namespace tandrel::test
