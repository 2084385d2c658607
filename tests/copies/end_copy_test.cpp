// Ending working copies: commit, rollback and putting back while kept, for each kind, with the
// archive library's calls in their order, and every way putting back can fail.
#include <string>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include "platform/platform.h"
#include "tests/copies/copy_fixture.h"
#include "tests/support/child_process.h"

namespace tandrel::test {
namespace {

namespace fs = std::filesystem;

platform::FileInfo info_of(const std::string& path) {
    platform::FileInfo info{};
    platform::os().file_info(path.c_str(), &info);
    return info;
}

TEST_F(Copies, CommitDeletesExactlyTheCopysFiles) {
    CzuTandrel multi(make_guarded(FILE_TYPE_MULTIPART).c_str(), FILE_TYPE_MULTIPART, "lck");
    ASSERT_EQ(multi.CreateCopy(nullptr), 1);
    write_file(in_copies("Temp3.dat"), "a neighbour");
    write_file(in_copies("Temp3.d06"), "another");
    brClearCallRecord();
    EXPECT_EQ(multi.Commit(), 1);
    for (int i = 1; i <= 5; ++i)
        EXPECT_FALSE(file_exists(in_copies("Temp3.d0" + std::to_string(i))));
    EXPECT_TRUE(file_exists(in_copies("Temp3.dat")));
    EXPECT_TRUE(file_exists(in_copies("Temp3.d06")));
    EXPECT_EQ(copy_path(multi), "");
    EXPECT_EQ(call_record(), "ftHardClose\nftHardClose\n") << "before the deletions, and again";
    EXPECT_EQ(multi.Commit(), 1) << "nothing recorded: nothing deleted, still 1";

    CzuTandrel archive(make_guarded(FILE_TYPE_ARCHIVE).c_str(), FILE_TYPE_ARCHIVE, "lck");
    ASSERT_EQ(archive.CreateCopy(nullptr), 1);
    write_file(in_copies("Temp4.d01"), "not the archive's");
    EXPECT_EQ(archive.Commit(), 1);
    EXPECT_FALSE(file_exists(in_copies("Temp4.qrx")));
    EXPECT_TRUE(file_exists(in_copies("Temp4.d01")));
}

TEST_F(Copies, RollbackPutsTheCopyBackAndForgetsIt) {
    CzuTandrel multi(make_guarded(FILE_TYPE_MULTIPART).c_str(), FILE_TYPE_MULTIPART, "lck");
    ASSERT_EQ(multi.Lock(), 1);
    ASSERT_EQ(multi.CreateCopy(nullptr), 1);
    for (int i = 1; i <= 5; ++i)
        write_file(in_data("proj.d0" + std::to_string(i)), "edited");
    std::remove(in_copies("Temp3.d03").c_str()); // a member missing from the copy is skipped
    EXPECT_EQ(multi.Rollback(), 1);
    for (int i : {1, 2, 4, 5})
        EXPECT_EQ(read_file(in_data("proj.d0" + std::to_string(i))),
                  "original" + std::to_string(i));
    EXPECT_EQ(read_file(in_data("proj.d03")), "edited");
    EXPECT_EQ(copy_path(multi), "");
    EXPECT_TRUE(file_exists(in_copies("Temp3.d01"))) << "the copy's files stay";
    EXPECT_EQ(read_file(in_data("proj.lck")), kLockText);
    EXPECT_EQ(multi.Rollback(), 0) << "no copy recorded any more";
    EXPECT_NE(multi.Unlock(), 0);
}

// What Windows users see of a file besides its bytes stays what it was: a read-only file is not
// made writable by a Rollback, nor a hidden or system file shown.
// A file given by its name alone, in the current folder, is committed and rolled back as any other.
TEST_F(Copies, AFileOfTheCurrentFolderIsCommittedAndRolledBack) {
    make_guarded(FILE_TYPE_SINGLE);
    const fs::path was = fs::current_path();
    fs::current_path(data);
    CzuTandrel file("proj.dat", FILE_TYPE_SINGLE, "lck");
    EXPECT_EQ(file.Lock(), 1);
    EXPECT_EQ(file.CreateCopy(nullptr), 1);
    write_file("proj.dat", "edited");
    EXPECT_EQ(file.Rollback(), 1);
    EXPECT_EQ(read_file("proj.dat"), "original");
    EXPECT_EQ(file.CreateCopy(nullptr), 1);
    const std::string copy = copy_path(file);
    EXPECT_EQ(file.Commit(), 1);
    EXPECT_FALSE(file_exists(copy));
    EXPECT_NE(file.Unlock(), 0);
    fs::current_path(was);
}

TEST_F(Copies, RollbackKeepsTheAttributesOfTheGuardedFile) {
#if defined(_WIN32)
    constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                            FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    const struct {
        const char* name;
        DWORD attributes;
    } cases[] = {{"read-only", FILE_ATTRIBUTE_READONLY},
                 {"hidden", FILE_ATTRIBUTE_HIDDEN},
                 {"system", FILE_ATTRIBUTE_SYSTEM},
                 {"archive", FILE_ATTRIBUTE_ARCHIVE},
                 {"read-only, hidden and archive",
                  FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE}};
    const std::string path = make_guarded(FILE_TYPE_SINGLE);
    for (const auto& c : cases) {
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        write_file(path, "original");
        CzuTandrel file(path.c_str(), FILE_TYPE_SINGLE, "lck");
        ASSERT_EQ(file.CreateCopy(nullptr), 1) << c.name;
        write_file(path, "edited");
        ASSERT_TRUE(SetFileAttributesA(path.c_str(), c.attributes)) << c.name;
        // Wine shows every file as archived where it cannot store the bit; what the file
        // carries before the Rollback is what it must carry after it.
        const DWORD before = GetFileAttributesA(path.c_str()) & kKept;
        if ((before & c.attributes) != c.attributes)
            GTEST_SKIP() << "this file system does not keep the attribute " << c.name;
        EXPECT_EQ(file.Rollback(), 1) << c.name;
        EXPECT_EQ(read_file(path), "original") << c.name;
        EXPECT_EQ(GetFileAttributesA(path.c_str()) & kKept, before) << c.name;
    }
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
#else
    GTEST_SKIP() << "read-only, hidden, system and archive are attributes of Windows files";
#endif
}

TEST_F(Copies, ReplacedByCopyKeepsTheCopyAndItsEntry) {
    CzuTandrel single(make_guarded(FILE_TYPE_SINGLE).c_str(), FILE_TYPE_SINGLE, "lck");
    ASSERT_EQ(single.Lock(), 1);
    ASSERT_EQ(single.CreateCopy(nullptr), 1);
    const std::string locked = read_file(in_data("proj.lck"));
    for (int round = 0; round < 2; ++round) {
        write_file(in_data("proj.dat"), "edited");
        EXPECT_EQ(single.ReplacedByCopy(), 1);
        EXPECT_EQ(read_file(in_data("proj.dat")), "original");
        EXPECT_EQ(copy_path(single), in_copies("Temp3.dat"));
        EXPECT_EQ(read_file(in_data("proj.lck")), locked);
    }
    EXPECT_EQ(single.HasMyCopy(), 1);
    EXPECT_NE(single.Unlock(), 0);
}

TEST_F(Copies, ArchivesAreStoredBeforeTheyAreCopiedBack) {
    CzuTandrel archive(make_guarded(FILE_TYPE_ARCHIVE).c_str(), FILE_TYPE_ARCHIVE, "lck");
    ASSERT_EQ(archive.CreateCopy(nullptr), 1);
    write_file(in_data("proj.qrx"), std::string("PK\3\4", 4) + "edited");
    const std::string copy = in_copies("Temp3.qrx"), guarded = in_data("proj.qrx");
    brClearCallRecord();
    EXPECT_EQ(archive.ReplacedByCopy(), 1);
    EXPECT_EQ(call_record(), "ftOpenZipFile " + copy + "\nStore " + copy + " 1 1\n");
    EXPECT_EQ(read_file(guarded), std::string("PK\3\4", 4) + "original");
    brClearCallRecord();
    EXPECT_EQ(archive.Rollback(), 1);
    EXPECT_EQ(call_record(), "ftOpenZipFile " + copy + "\nStore " + copy + " 1 1\nftClearFile " +
                                 guarded + "\nftHardClose\n");

    ASSERT_EQ(archive.CreateCopy(nullptr), 1);
    write_file(in_copies("Temp4.qrx"), "no longer an archive");
    write_file(guarded, std::string("PK\3\4", 4) + "edited");
    EXPECT_EQ(archive.Rollback(), 0);
    EXPECT_EQ(read_file(guarded), std::string("PK\3\4", 4) + "edited") << "nothing copied";
    EXPECT_EQ(copy_path(archive), in_copies("Temp4.qrx"));
}

TEST_F(Copies, PuttingBackNeedsTheGuardedFileAndTheCopy) {
    CzuTandrel single(make_guarded(FILE_TYPE_SINGLE).c_str(), FILE_TYPE_SINGLE, "lck");
    EXPECT_EQ(single.Rollback(), 0);
    ASSERT_EQ(single.CreateCopy(nullptr), 1);
    std::remove(in_copies("Temp3.dat").c_str());
    EXPECT_EQ(single.Rollback(), 0);
    EXPECT_EQ(single.ReplacedByCopy(), 0);
    EXPECT_EQ(copy_path(single), in_copies("Temp3.dat")) << "the copy stays recorded";
}

// The only backup is never forgotten: a put-back that failed gives 0 and keeps the copy recorded
// and its lock-file entry in place, so that the host can try again.
TEST_F(Copies, APutBackThatFailedKeepsTheCopyRecorded) {
    CzuTandrel single(make_guarded(FILE_TYPE_SINGLE).c_str(), FILE_TYPE_SINGLE, "lck");
    ASSERT_EQ(single.Lock(), 1);
    ASSERT_EQ(single.CreateCopy(nullptr), 1);
    const std::string locked = read_file(in_data("proj.lck"));
    write_file(in_data("proj.dat"), "edited");
    {
        const FailingCopies all(0, 4); // beside the file, and in place, twice
        EXPECT_EQ(single.Rollback(), 0);
        EXPECT_EQ(single.ReplacedByCopy(), 0);
    }
    EXPECT_EQ(copy_path(single), in_copies("Temp3.dat"));
    EXPECT_EQ(read_file(in_data("proj.lck")), locked);
    EXPECT_EQ(single.Rollback(), 1) << "and the next try succeeds";
    EXPECT_EQ(read_file(in_data("proj.dat")), "original");
    EXPECT_NE(single.Unlock(), 0);
}

// An edited file is replaced by a new one in one step; one that was not edited is left alone.
TEST_F(Copies, PuttingBackReplacesEditedFilesAndLeavesTheOthers) {
    CzuTandrel multi(make_guarded(FILE_TYPE_MULTIPART).c_str(), FILE_TYPE_MULTIPART, "lck");
    ASSERT_EQ(multi.CreateCopy(nullptr), 1);
    write_file(in_data("proj.d02"), "edited");
    const platform::FileInfo unedited = info_of(in_data("proj.d01"));
    const platform::FileInfo edited = info_of(in_data("proj.d02"));
    EXPECT_EQ(multi.ReplacedByCopy(), 1);
    EXPECT_EQ(read_file(in_data("proj.d02")), "original2");
    EXPECT_NE(info_of(in_data("proj.d02")).index, edited.index) << "a new file in its place";
    EXPECT_EQ(info_of(in_data("proj.d01")).index, unedited.index) << "not edited: not touched";
    EXPECT_EQ(info_of(in_data("proj.d02")).modified, info_of(in_copies("Temp3.d02")).modified);
    for (const auto& entry : fs::directory_iterator(data))
        EXPECT_EQ(entry.path().string().find(".tandrel-partial"), std::string::npos);

    // An edit within one tick of a coarse clock leaves size and time as they were: the bytes
    // decide.
    write_file(in_data("proj.d03"), "edited!!!");
    fs::last_write_time(in_data("proj.d03"), fs::last_write_time(in_copies("Temp3.d03")));
    EXPECT_EQ(multi.ReplacedByCopy(), 1);
    EXPECT_EQ(read_file(in_data("proj.d03")), "original3");
}

// A guarded file that the edit deleted is put back too; a set is rolled back only as a whole.
TEST_F(Copies, RollbackGivesOneOnlyWhenEveryFileOfTheCopyIsBack) {
    CzuTandrel single(make_guarded(FILE_TYPE_SINGLE).c_str(), FILE_TYPE_SINGLE, "lck");
    ASSERT_EQ(single.CreateCopy(nullptr), 1);
    std::remove(in_data("proj.dat").c_str());
    EXPECT_EQ(single.Rollback(), 1);
    EXPECT_EQ(read_file(in_data("proj.dat")), "original");

    CzuTandrel multi(make_guarded(FILE_TYPE_MULTIPART).c_str(), FILE_TYPE_MULTIPART, "lck");
    ASSERT_EQ(multi.Lock(), 1);
    ASSERT_EQ(multi.CreateCopy(nullptr), 1);
    const std::string locked = read_file(in_data("proj.lck"));
    for (int i = 1; i <= 5; ++i)
        write_file(in_data("proj.d0" + std::to_string(i)), "edited");
    std::remove(in_data("proj.d03").c_str());
    {
        const FailingCopies member4(3, 2); // 1 to 3 go back; 4 fails beside and in place
        EXPECT_EQ(multi.Rollback(), 0);
    }
    EXPECT_EQ(read_file(in_data("proj.d03")), "original3");
    EXPECT_EQ(read_file(in_data("proj.d04")), "edited");
    EXPECT_EQ(read_file(in_data("proj.lck")), locked) << "the copy stays recorded";
    EXPECT_EQ(multi.Rollback(), 1);
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(read_file(in_data("proj.d0" + std::to_string(i))),
                  "original" + std::to_string(i));
    EXPECT_EQ(read_file(in_data("proj.lck")), kLockText);
    EXPECT_NE(multi.Unlock(), 0);
}

TEST_F(Copies, AFailedArchivePutBackDropsNothing) {
    CzuTandrel archive(make_guarded(FILE_TYPE_ARCHIVE).c_str(), FILE_TYPE_ARCHIVE, "lck");
    ASSERT_EQ(archive.CreateCopy(nullptr), 1);
    write_file(in_data("proj.qrx"), std::string("PK\3\4", 4) + "edited");
    brClearCallRecord();
    {
        const FailingCopies all(0, 2);
        EXPECT_EQ(archive.Rollback(), 0);
    }
    EXPECT_EQ(call_record().find("ftClearFile"), std::string::npos) << call_record();
    EXPECT_EQ(copy_path(archive), in_copies("Temp3.qrx"));
}

// A program that holds the guarded file open keeps it from being replaced on Windows; the copy
// is then written over it in place.
TEST_F(Copies, AFileThatAProgramHoldsOpenIsPutBackInPlace) {
    CzuTandrel single(make_guarded(FILE_TYPE_SINGLE).c_str(), FILE_TYPE_SINGLE, "lck");
    ASSERT_EQ(single.CreateCopy(nullptr), 1);
    write_file(in_data("proj.dat"), "edited, and longer");
    ChildProcess host("tandrel_helper", {"hold-open", in_data("proj.dat"), "60000"});
    ASSERT_EQ(host.read_line(), "opened");
    EXPECT_EQ(single.Rollback(), 1);
    EXPECT_EQ(read_file(in_data("proj.dat")), "original");
    host.kill();
    host.wait();
}

#if !defined(_WIN32)
// A link put in the guarded file's place is replaced, never written through; a file keeps its
// mode.
TEST_F(Copies, PuttingBackReplacesALinkAndKeepsTheMode) {
    CzuTandrel single(make_guarded(FILE_TYPE_SINGLE).c_str(), FILE_TYPE_SINGLE, "lck");
    ASSERT_EQ(single.CreateCopy(nullptr), 1);
    write_file(in_data("proj.dat"), "edited");
    fs::permissions(in_data("proj.dat"), fs::perms(0640));
    EXPECT_EQ(single.ReplacedByCopy(), 1);
    EXPECT_EQ(info_of(in_data("proj.dat")).mode, 0640u);

    const std::string elsewhere = dir / "elsewhere";
    write_file(elsewhere, "somebody's file");
    fs::permissions(elsewhere, fs::perms(0600));
    fs::remove(in_data("proj.dat"));
    fs::create_symlink(elsewhere, in_data("proj.dat"));
    EXPECT_EQ(single.Rollback(), 1);
    EXPECT_FALSE(fs::is_symlink(in_data("proj.dat")));
    EXPECT_EQ(read_file(in_data("proj.dat")), "original");
    EXPECT_EQ(read_file(elsewhere), "somebody's file");
    EXPECT_EQ(info_of(elsewhere).mode, 0600u);
}
#endif

TEST_F(Copies, AKindOutsideTheThreeTouchesNoFile) {
    CzuTandrel seven(make_guarded(FILE_TYPE_SINGLE).c_str(), static_cast<enumFileType>(7), "lck");
    ASSERT_EQ(seven.CreateCopy(nullptr), 1);
    write_file(in_copies("Temp3.dat"), "planted"); // so that the recorded copy exists
    EXPECT_EQ(seven.ReplacedByCopy(), 1);
    EXPECT_EQ(read_file(in_data("proj.dat")), "original");
    EXPECT_EQ(seven.Rollback(), 1);
    EXPECT_EQ(copy_path(seven), "");
    ASSERT_EQ(seven.CreateCopy(nullptr), 1);
    write_file(in_copies("Temp4.dat"), "planted");
    EXPECT_EQ(seven.Commit(), 1);
    EXPECT_TRUE(file_exists(in_copies("Temp4.dat")));
}

} // namespace
} // namespace tandrel::test
