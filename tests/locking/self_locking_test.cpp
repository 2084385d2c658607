// The self-locking object: the lock for exactly its life, moved along at Reset, copies only while
// it holds the lock, and the same through a CzuTandrel pointer.
#include <memory>
#include <string>

#include "tests/copies/copy_fixture.h"

namespace tandrel::test {
namespace {

using SelfLocking = Copies;

// The constructor takes the lock and the destructor releases it, so the inner block is the lock's
// whole life.
TEST_F(SelfLocking, HoldsTheLockForItsLife) {
    const std::string guarded = make_guarded(FILE_TYPE_SINGLE);
    {
        CzuTandrelLk file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
        EXPECT_EQ(file.IsLockedByMe(), 1);
        EXPECT_EQ(read_file(in_data("proj.lck")), kLockText);
        EXPECT_EQ(file.CreateCopy(), 1);
        // The entry's value keeps the space that follows "CopyFile:", hence the " " before the
        // path.
        EXPECT_EQ(copy_entry(file), " " + in_copies("Temp3.dat"));
    }
    EXPECT_FALSE(file_exists(in_data("proj.lck")));
    EXPECT_TRUE(messages.shown().empty());
}

TEST_F(SelfLocking, AMissingFileIsNeitherLockedNorCopied) {
    {
        CzuTandrelLk file(in_data("missing.dat").c_str(), FILE_TYPE_SINGLE, "lck");
        // The constructor cannot return Lock's result; a failure shows in the message and in
        // IsLockedByMe.
        EXPECT_EQ(messages.shown().size(), 1u);
        EXPECT_EQ(file.IsLockedByMe(), 0);
        EXPECT_EQ(file.CreateCopy(), 0);
    }
    EXPECT_FALSE(file_exists(in_copies("Temp3.dat")));
    // The copy is refused before a number is drawn: the counter still stands at 3 and Temp3.dat
    // was not made.
    EXPECT_EQ(counter.value(), 3u);
}

TEST_F(SelfLocking, AnotherHoldersLockIsLeftAlone) {
    CzuTandrel holder(make_guarded(FILE_TYPE_SINGLE).c_str(), FILE_TYPE_SINGLE, "lck");
    ASSERT_EQ(holder.Lock(), 1);
    {
        CzuTandrelLk file(in_data("proj.dat").c_str(), FILE_TYPE_SINGLE, "lck");
        EXPECT_EQ(messages.shown().size(), 1u);
        EXPECT_EQ(file.IsLockedByMe(), 0);
        EXPECT_EQ(file.CreateCopy(), 0);
        const CzuTandrelLk copy(file);
        EXPECT_EQ(copy.IsLockedByMe(), 0) << "copying does not lock";
        // The base operation, reached through a base pointer, does not ask for the lock.
        CzuTandrel* base = &file;
        // The same object refused CreateCopy() above. Through the base type the call succeeds
        // without the lock, so a caller with a base pointer must check IsLockedByMe itself if it
        // matters.
        EXPECT_EQ(base->CreateCopy((dir / "x.bak").c_str()), 1);
    }
    // Both self-locking objects are destroyed by now, and neither deleted a lock it did not hold.
    // The exact text also shows that the base copy added no entry to it.
    EXPECT_EQ(read_file(in_data("proj.lck")), kLockText);
    EXPECT_EQ(holder.IsLockedByMe(), 1);
    EXPECT_NE(holder.Unlock(), 0);
}

TEST_F(SelfLocking, ResetMovesTheLock) {
    const std::string a = make_guarded(FILE_TYPE_SINGLE);
    write_file(in_data("b.dat"), "b");
    CzuTandrelLk file(a.c_str(), FILE_TYPE_SINGLE, "lck");
    ASSERT_EQ(file.CreateCopy(), 1);
    file.Reset(in_data("b.dat").c_str(), FILE_TYPE_SINGLE, "lck");
    EXPECT_FALSE(file_exists(in_data("proj.lck")));
    // The comparison is with the whole text, so the copy entry made for proj.dat must not move
    // along to b.lck.
    EXPECT_EQ(read_file(in_data("b.lck")),
              "UserName:ann$PC1\nLockTime:" + std::string(kFixedTimeText) + "\n");
    EXPECT_EQ(file.IsLockedByMe(), 1);

    // To the same file: the lock file is made anew, without the copy entry it had.
    ASSERT_EQ(file.CreateCopy(), 1);
    // Makes sure the entry is there first; otherwise its absence after Reset would prove nothing.
    ASSERT_NE(read_file(in_data("b.lck")).find("CopyFile: "), std::string::npos);
    // The old lock must be released before the new one is taken: a lock file still lying there
    // would make the object's own Lock fail.
    file.Reset(in_data("b.dat").c_str(), FILE_TYPE_SINGLE, "lck");
    EXPECT_EQ(read_file(in_data("b.lck")).find("CopyFile: "), std::string::npos);
    EXPECT_EQ(file.IsLockedByMe(), 1);
}

TEST_F(SelfLocking, ThroughABasePointer) {
    const std::string guarded = make_guarded(FILE_TYPE_SINGLE);
    write_file(in_data("b.dat"), "b");
    // Reset and the destructor must both be virtual for this test: the pointer's type is
    // CzuTandrel, whose own Reset and destruction leave the lock file behind.
    std::unique_ptr<CzuTandrel> file(new CzuTandrelLk(guarded.c_str(), FILE_TYPE_SINGLE, "lck"));
    EXPECT_EQ(file->IsLockedByMe(), 1);
    file->Reset(in_data("b.dat").c_str(), FILE_TYPE_SINGLE, "lck");
    EXPECT_FALSE(file_exists(in_data("proj.lck")));
    EXPECT_TRUE(file_exists(in_data("b.lck")));
    // This is unique_ptr's reset, which destroys the object, not the Reset that moves the lock.
    file.reset();
    EXPECT_FALSE(file_exists(in_data("b.lck"))) << "destruction through the pointer unlocks";
}

} // namespace
} // namespace tandrel::test
