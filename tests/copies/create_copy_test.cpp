// Making working copies: both modes, each kind, the names, the counter, the lock-file entry, and
// every way a copy can fail.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "copies/copy_names.h"
#include "core/text.h"
#include "platform/platform.h"
#include "tests/copies/copy_fixture.h"
#include "tests/support/paths.h"

namespace tandrel::test {
namespace {

using platform::ScopedOverride;
using platform::Table;

// A process id that no process of this computer has.
uint32_t gone_process() {
    uint32_t id = 4194300; // below Linux's largest pid_max, and a multiple of 4 as Windows' are
    while (platform::os().process_alive(id))
        id -= 4;
    return id;
}

// The name of a partial file of path whose writer is process pid of computer.
std::string partial_of(const std::string& path, const char* computer, uint32_t pid) {
    return path + "." + computer + "." + std::to_string(pid) + ".0badc0de.tandrel-partial";
}

TEST_F(Copies, TemporaryCopiesOfEachKind) {
    {
        CzuTandrel single(make_guarded(FILE_TYPE_SINGLE).c_str(), FILE_TYPE_SINGLE, "lck");
        ASSERT_EQ(single.CreateCopy(nullptr), 1);
        EXPECT_EQ(copy_path(single), in_copies("Temp3.dat"));
        EXPECT_EQ(read_file(in_copies("Temp3.dat")), "original");
        EXPECT_EQ(counter.value(), 4u);
        EXPECT_EQ(single.HasMyCopy(), 1);
    }
    {
        CzuTandrel multi(make_guarded(FILE_TYPE_MULTIPART).c_str(), FILE_TYPE_MULTIPART, "lck");
        ASSERT_EQ(multi.CreateCopy(nullptr), 1);
        for (int i = 1; i <= 5; ++i)
            EXPECT_EQ(read_file(in_copies("Temp4.d0" + std::to_string(i))),
                      "original" + std::to_string(i));
        char long_form[512];
        ASSERT_GT(platform::os().long_path(in_copies("Temp4.d01").c_str(), long_form, 512), 0u);
        EXPECT_EQ(copy_path(multi), long_form) << "the long form of member 1";
    }
    {
        CzuTandrel archive(make_guarded(FILE_TYPE_ARCHIVE).c_str(), FILE_TYPE_ARCHIVE, "lck");
        brClearCallRecord();
        ASSERT_EQ(archive.CreateCopy(nullptr), 1);
        EXPECT_EQ(read_file(in_copies("Temp5.qrx")), std::string("PK\3\4", 4) + "original");
        EXPECT_EQ(call_record(), "ftOpenZipFile " + in_data("proj.qrx") + "\nStore " +
                                     in_data("proj.qrx") + " 1 1\nftHardClose\n");
    }
    EXPECT_EQ(counter.value(), 6u);
}

TEST_F(Copies, ExplicitCopies) {
    const std::string bak = dir / "p" + separator() + "q" + separator() + "x.bak";
    CzuTandrel single(make_guarded(FILE_TYPE_SINGLE).c_str(), FILE_TYPE_SINGLE, "lck");
    ASSERT_EQ(single.CreateCopy(bak.c_str()), 1) << "missing folders are made";
    EXPECT_EQ(copy_path(single), bak);
    EXPECT_EQ(read_file(bak), "original");
    EXPECT_EQ(counter.value(), 3u) << "explicit copies take no number";

    const std::string other = dir / "other.bak";
    EXPECT_EQ(single.CreateCopy(other.c_str()), 1) << "the first copy still exists";
    EXPECT_FALSE(file_exists(other));
    EXPECT_EQ(copy_path(single), bak);

    CzuTandrel multi(make_guarded(FILE_TYPE_MULTIPART).c_str(), FILE_TYPE_MULTIPART, "lck");
    const std::string multi_bak = dir / "m" + separator() + "x.bak";
    ASSERT_EQ(multi.CreateCopy(multi_bak.c_str()), 1);
    for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE(file_exists(dir / "m" + separator() + "x.d0" + std::to_string(i)));
    EXPECT_FALSE(file_exists(multi_bak));
    EXPECT_EQ(copy_path(multi).substr(copy_path(multi).size() - 5), "x.d01");
}

// Explicit copies to paths of up to 511 characters and to names of 250 bytes: the partial names
// they are written under are longer than the path, and a name of theirs keeps within 255 bytes.
TEST_F(Copies, ExplicitCopiesToLongPaths) {
    const std::string folder = dir / "long";
    const struct {
        int kind;
        size_t length, base;
    } targets[] = {
        {FILE_TYPE_SINGLE, 400, 12},  {FILE_TYPE_SINGLE, 511, 12},     {FILE_TYPE_SINGLE, 400, 250},
        {FILE_TYPE_SINGLE, 511, 250}, {FILE_TYPE_MULTIPART, 511, 250},
    };
    for (const auto& t : targets) {
        const std::string bak = long_path(folder, t.length, t.base);
        const std::string what =
            std::to_string(t.length) + " characters, a name of " + std::to_string(t.base);
        ASSERT_EQ(bak.size(), t.length) << what;
        const std::string guarded = make_guarded(t.kind);
        CzuTandrel file(guarded.c_str(), static_cast<enumFileType>(t.kind), "lck");
        ASSERT_EQ(file.CreateCopy(bak.c_str()), 1) << what;
        EXPECT_EQ(copy_path(file).size(), t.length) << what;
        const std::string member = t.kind == FILE_TYPE_SINGLE ? "proj.dat" : "proj.d04";
        const std::string copied =
            t.kind == FILE_TYPE_SINGLE ? bak : bak.substr(0, bak.size() - 4) + ".d04";
        EXPECT_EQ(read_file(reachable(copied)), read_file(in_data(member))) << what;
        write_file(in_data(member), "edited");
        ASSERT_EQ(file.Rollback(), 1) << what;
        EXPECT_EQ(read_file(in_data(member)), t.kind == FILE_TYPE_SINGLE ? "original" : "original4")
            << what;
        ASSERT_EQ(file.CreateCopy(bak.c_str()), 1) << what << ": over the copy Rollback left";
        EXPECT_EQ(file.Commit(), 1) << what;
        EXPECT_FALSE(file_exists(reachable(copied))) << what;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(reachable(folder)))
            EXPECT_EQ(entry.path().string().find(kPartialSuffix), std::string::npos)
                << what << ": " << entry.path().filename();
        remove_tree(folder);
    }
}

// A counter that starts again (a restart, or a counter of its own) meets older copies, as many
// as Rollback left: it goes past the highest of their numbers, a set's number even when only one
// of its names is taken, and a name that a copy is being written under counts as taken.
TEST_F(Copies, ARestartedCounterGoesPastOlderCopies) {
    const FakeCounter restarted(1);
    write_file(in_copies("Temp1.dat"), "an older backup");
    write_file(in_copies("Temp2.dat.tandrel-partial"), "a copy being written");
    write_file(in_copies("Temp3.d04"), "member 4 of an older set");
    CzuTandrel single(make_guarded(FILE_TYPE_SINGLE).c_str(), FILE_TYPE_SINGLE, "lck");
    ASSERT_EQ(single.CreateCopy(nullptr), 1);
    EXPECT_EQ(copy_path(single), in_copies("Temp4.dat"));
    EXPECT_EQ(single.Commit(), 1);
    CzuTandrel multi(make_guarded(FILE_TYPE_MULTIPART).c_str(), FILE_TYPE_MULTIPART, "lck");
    ASSERT_EQ(multi.CreateCopy(nullptr), 1);
    EXPECT_EQ(copy_path(multi).substr(copy_path(multi).size() - 9), "Temp5.d01");
    EXPECT_EQ(multi.Commit(), 1);
    EXPECT_EQ(restarted.value(), 6u);
    EXPECT_EQ(read_file(in_copies("Temp1.dat")), "an older backup");
    EXPECT_EQ(read_file(in_copies("Temp2.dat.tandrel-partial")), "a copy being written");
    EXPECT_EQ(read_file(in_copies("Temp3.d04")), "member 4 of an older set");

    // More older copies than any fixed number of tries, with a gap among them; names that only
    // begin like a copy's (Temp, TempX, Temp99999999999) are no copy's.
    const FakeCounter again(1);
    for (int n = 1; n <= 1040; ++n)
        if (n != 500) write_file(in_copies("Temp" + std::to_string(n) + ".dat"), "older");
    for (const char* other : {"Temp", "TempX.dat", "Temp99999999999.dat", "Temp4294967296"})
        write_file(in_copies(other), "not a copy");
    CzuTandrel late(in_data("proj.dat").c_str(), FILE_TYPE_SINGLE, "lck");
    ASSERT_EQ(late.CreateCopy(nullptr), 1);
    EXPECT_EQ(copy_path(late), in_copies("Temp1041.dat"));
    EXPECT_EQ(read_file(in_copies("Temp1.dat")), "older");
}

// A member missing from the guarded set has no file in the copy, and its name must be free too:
// otherwise an older file of that name would be put back into the set.
TEST_F(Copies, TheCopyOfASetMirrorsTheSet) {
    make_guarded(FILE_TYPE_MULTIPART);
    CzuTandrel multi(in_data("proj.d01").c_str(), FILE_TYPE_MULTIPART, "lck");
    std::remove(in_data("proj.d03").c_str());
    write_file(in_copies("Temp3.d03"), "older");
    ASSERT_EQ(multi.CreateCopy(nullptr), 1);
    EXPECT_FALSE(file_exists(in_copies("Temp4.d03")));
    EXPECT_EQ(read_file(in_copies("Temp4.d02")), "original2");
    EXPECT_EQ(multi.Rollback(), 1);
    EXPECT_FALSE(file_exists(in_data("proj.d03")));
}

// What an explicit copy may go over: nothing but an earlier copy of the same files.
TEST_F(Copies, AnExplicitCopyGoesOverNothingButAnEarlierCopy) {
    CzuTandrel single(make_guarded(FILE_TYPE_SINGLE).c_str(), FILE_TYPE_SINGLE, "lck");
    const std::string bak = dir / "bak" + separator() + "x.bak";
    ASSERT_EQ(single.CreateCopy(bak.c_str()), 1);
    write_file(in_data("proj.dat"), "edited");
    ASSERT_EQ(single.Rollback(), 1);
    EXPECT_EQ(single.CreateCopy(bak.c_str()), 1) << "the copy a rollback left behind";
    EXPECT_EQ(single.Commit(), 1);

    struct Refused {
        const char* why;
        std::string target;
        std::function<void(const std::string&)> plant;
    };
    const std::string folder = dir / "bak";
    char here[kComputerCapacity];
    partial_computer(here);
    const uint32_t gone = gone_process();
    const auto like_the_guarded = [&](const std::string& path) {
        ASSERT_EQ(platform::os().copy_new(in_data("proj.dat").c_str(), path.c_str(), nullptr),
                  platform::Outcome::kDone);
    };
    const std::vector<Refused> refused = {
        {"another file", folder + separator() + "notes.txt",
         [](const std::string& p) { write_file(p, "notes"); }},
        {"another file of the same size", folder + separator() + "same.txt",
         [](const std::string& p) { write_file(p, "ORIGINAL"); }},
        {"a copy that a lock file beside it records", folder + separator() + "theirs.bak",
         [&](const std::string& p) {
             like_the_guarded(p);
             write_file(folder + separator() + "report.lck", kLockText + "CopyFile: " + p);
         }},
        {"a file being written", folder + separator() + "half.bak",
         [](const std::string& p) { write_file(p + ".tandrel-partial", "orig"); }},
        {"a folder", folder + separator() + "sub.bak",
         [](const std::string& p) { std::filesystem::create_directories(p); }},
    };
    for (const Refused& r : refused) {
        r.plant(r.target);
        const std::string before = read_file(r.target);
        EXPECT_EQ(single.CreateCopy(r.target.c_str()), 0) << r.why;
        EXPECT_EQ(read_file(r.target), before) << r.why;
        EXPECT_EQ(copy_path(single), "") << r.why;
    }

    // A partial file whose writer here has ended is never completed: it goes, for each member of
    // a set as for a single file (see planted_test.cpp).
    CzuTandrel set(make_guarded(FILE_TYPE_MULTIPART).c_str(), FILE_TYPE_MULTIPART, "lck");
    const std::string member = folder + separator() + "s.d04";
    write_file(partial_of(member, here, gone), "orig");
    EXPECT_EQ(set.CreateCopy((folder + separator() + "s.bak").c_str()), 1);
    EXPECT_FALSE(file_exists(partial_of(member, here, gone)));
    EXPECT_EQ(read_file(member), "original4");
    EXPECT_EQ(set.Commit(), 1);

    // Another set's members, for a copy of a set to q.bak.
    CzuTandrel multi(make_guarded(FILE_TYPE_MULTIPART).c_str(), FILE_TYPE_MULTIPART, "lck");
    for (int i = 1; i <= 5; ++i)
        write_file(folder + separator() + "q.d0" + std::to_string(i), "theirs");
    EXPECT_EQ(multi.CreateCopy((folder + separator() + "q.bak").c_str()), 0);
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(read_file(folder + separator() + "q.d0" + std::to_string(i)), "theirs");
}

// A copy onto the guarded files themselves cannot be made, and must not cost them.
TEST_F(Copies, ACopyOntoTheGuardedFilesLeavesThemWhole) {
    CzuTandrel single(make_guarded(FILE_TYPE_SINGLE).c_str(), FILE_TYPE_SINGLE, "lck");
    EXPECT_EQ(single.CreateCopy(in_data("proj.dat").c_str()), 0);
    EXPECT_EQ(read_file(in_data("proj.dat")), "original");
    CzuTandrel multi(make_guarded(FILE_TYPE_MULTIPART).c_str(), FILE_TYPE_MULTIPART, "lck");
    EXPECT_EQ(multi.CreateCopy(in_data("proj.bak").c_str()), 0);
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(read_file(in_data("proj.d0" + std::to_string(i))),
                  "original" + std::to_string(i));
    EXPECT_EQ(copy_path(multi), "");
}

TEST_F(Copies, ExplicitPathsWithoutAFolderAreRefused) {
    CzuTandrel single(make_guarded(FILE_TYPE_SINGLE).c_str(), FILE_TYPE_SINGLE, "lck");
    EXPECT_EQ(single.CreateCopy(""), 0);
    EXPECT_EQ(single.CreateCopy("x.bak"), 0);
    EXPECT_FALSE(file_exists("x.bak"));
    EXPECT_EQ(copy_path(single), "");
}

TEST_F(Copies, NamesBeyondTheLimitsAreRefusedBeforeAnythingIsTouched) {
    CzuTandrel single(make_guarded(FILE_TYPE_SINGLE).c_str(), FILE_TYPE_SINGLE, "lck");
    const std::string deep = dir / std::string(200, 'f') + separator() + std::string(300, 'g');
    EXPECT_EQ(single.CreateCopy((deep + separator() + "x.bak").c_str()), 0) << "over 511";
    const std::string wide = dir / std::string(260, 'w') + separator() + "x.bak";
    EXPECT_EQ(single.CreateCopy(wide.c_str()), 0) << "a folder part of 256 bytes or more";
    EXPECT_FALSE(file_exists(dir / std::string(260, 'w')));
    // A copy folder of 505 characters, which exists: its TempN names are over 511.
    std::string folder = dir / std::string(200, 'c') + separator() + std::string(200, 'c');
    folder += separator() + std::string(505 - folder.size() - 1, 'c');
    std::filesystem::create_directories(folder);
    use_copy_folder(folder);
    EXPECT_EQ(single.CreateCopy(nullptr), 0) << "a composed name over 511";
    EXPECT_EQ(counter.value(), 3u) << "the number that made nothing goes back";
}

TEST_F(Copies, AKindOutsideTheThreeCopiesNothingYetRecordsTheName) {
    CzuTandrel seven(make_guarded(FILE_TYPE_SINGLE).c_str(), static_cast<enumFileType>(7), "lck");
    ASSERT_EQ(seven.Lock(), 1);
    EXPECT_EQ(seven.CreateCopy(nullptr), 1);
    EXPECT_EQ(copy_path(seven), in_copies("Temp3.dat"));
    EXPECT_FALSE(file_exists(in_copies("Temp3.dat")));
    EXPECT_EQ(copy_entry(seven), " " + in_copies("Temp3.dat"));
    EXPECT_EQ(counter.value(), 4u);
    EXPECT_NE(seven.Unlock(), 0);
}

// A failed copy is no backup: nothing is recorded, nothing is written into the lock file, and
// what was written of it is removed. The number is used all the same.
TEST_F(Copies, AFailedFileCopyRecordsNothing) {
    CzuTandrel multi(make_guarded(FILE_TYPE_MULTIPART).c_str(), FILE_TYPE_MULTIPART, "lck");
    ASSERT_EQ(multi.Lock(), 1);
    {
        const FailingCopies third(2, 1); // members 1 and 2 copy, member 3 fails
        EXPECT_EQ(multi.CreateCopy(nullptr), 0);
    }
    for (int i = 1; i <= 5; ++i) {
        EXPECT_FALSE(file_exists(in_copies("Temp3.d0" + std::to_string(i)))) << i;
        EXPECT_FALSE(file_exists(in_copies("Temp3.d0" + std::to_string(i) + ".tandrel-partial")));
    }
    EXPECT_EQ(copy_path(multi), "");
    EXPECT_EQ(multi.HasMyCopy(), 0);
    EXPECT_EQ(read_file(in_data("proj.lck")), kLockText);
    EXPECT_EQ(counter.value(), 4u);
    EXPECT_EQ(multi.Rollback(), 0) << "nothing is recorded to put back";
    EXPECT_EQ(read_file(in_data("proj.d01")), "original1");
    EXPECT_NE(multi.Unlock(), 0);
}

// An empty setting would put copies at the root, and one that names no folder would make
// nothing: both give way to the user's own copy folder.
TEST_F(Copies, AnEmptyOrMissingCopyFolderGivesWayToTheUsersOwn) {
    static std::string own;
    own = dir / "own";
    std::filesystem::create_directories(own);
    ScopedOverride user(&Table::user_copy_folder, [](char* out, uint32_t capacity) {
        return copy_text(out, capacity, own.c_str()) ? static_cast<uint32_t>(own.size()) : 0u;
    });
    CzuTandrel single(make_guarded(FILE_TYPE_SINGLE).c_str(), FILE_TYPE_SINGLE, "lck");
    for (const std::string& setting : {std::string(), dir / "no-such-folder", std::string("rel")}) {
        use_copy_folder(setting);
        ASSERT_EQ(single.CreateCopy(nullptr), 1) << setting;
        EXPECT_EQ(copy_path(single).substr(0, own.size()), own) << setting;
        EXPECT_EQ(single.Commit(), 1);
    }
    EXPECT_FALSE(file_exists(dir / "no-such-folder"));
    ScopedOverride none(&Table::user_copy_folder, [](char*, uint32_t) { return 0u; });
    use_copy_folder("");
    EXPECT_EQ(single.CreateCopy(nullptr), 0) << "no folder at all: no copy";
}

TEST_F(Copies, AnArchiveThatCannotBeOpenedMakesNothing) {
    write_file(in_data("proj.qrx"), "not a zip");
    CzuTandrel archive(in_data("proj.qrx").c_str(), FILE_TYPE_ARCHIVE, "lck");
    ASSERT_EQ(archive.Lock(), 1);
    EXPECT_EQ(archive.CreateCopy(nullptr), 0);
    EXPECT_FALSE(file_exists(in_copies("Temp3.qrx")));
    EXPECT_EQ(counter.value(), 3u);
    EXPECT_EQ(read_file(in_data("proj.lck")), kLockText);
    EXPECT_EQ(copy_path(archive), "");
    EXPECT_NE(archive.Unlock(), 0);
}

TEST_F(Copies, TheLockFileRecordsEachCopyByteForByte) {
    CzuTandrel file(make_guarded(FILE_TYPE_SINGLE).c_str(), FILE_TYPE_SINGLE, "lck");
    const std::string lock = in_data("proj.lck");
    const std::string bak = dir / "x.bak";
    CzuTandrel outsider(in_data("proj.dat").c_str(), FILE_TYPE_SINGLE, "lck");

    ASSERT_EQ(file.Lock(), 1);
    ASSERT_EQ(kLockText.size(), 7u + 44u);
    ASSERT_EQ(file.CreateCopy(bak.c_str()), 1);
    EXPECT_EQ(read_file(lock), kLockText + "CopyFile: " + bak);
    EXPECT_EQ(read_file(lock).size(), 7u + 54u + bak.size());
    EXPECT_EQ(copy_entry(file), " " + bak);

    EXPECT_EQ(outsider.CreateCopy((dir / "y.bak").c_str()), 1) << "a non-holder copies too";
    EXPECT_EQ(read_file(lock), kLockText + "CopyFile: " + bak) << "...without touching the file";
    EXPECT_EQ(outsider.Commit(), 1);
    EXPECT_EQ(read_file(lock), kLockText + "CopyFile: " + bak);

    EXPECT_EQ(file.Commit(), 1);
    EXPECT_EQ(read_file(lock), kLockText);
    EXPECT_FALSE(file_exists(bak));

    // A second entry while the first still stands follows it directly; the reader gives both as
    // one value and the removal takes both.
    ASSERT_EQ(file.CreateCopy(nullptr), 1);
    const std::string first = in_copies("Temp3.dat");
    EXPECT_EQ(read_file(lock).find("CopyFile: "), kLockText.size());
    std::remove(first.c_str());
    ASSERT_EQ(file.CreateCopy(nullptr), 1);
    const std::string second = in_copies("Temp4.dat");
    EXPECT_EQ(read_file(lock), kLockText + "CopyFile: " + first + "CopyFile: " + second);
    EXPECT_EQ(copy_entry(file), " " + first + "CopyFile: " + second);
    EXPECT_EQ(file.Commit(), 1);
    EXPECT_EQ(read_file(lock), kLockText);
    EXPECT_NE(file.Unlock(), 0);
}

int failing_read(HANDLE, void*, uint32_t, uint32_t* got) {
    *got = 0;
    return 0;
}

// The holder reads its own lock file through its handle, at an offset.
int failing_read_at(HANDLE, uint64_t, void*, uint32_t, uint32_t* got) {
    *got = 0;
    return 0;
}

// A lock file that cannot be read cannot be shown to have lost its entry: Commit then deletes
// nothing, so that the entry never names a copy that is gone.
TEST_F(Copies, AnUnreadableLockFileKeepsItsEntriesAndTheCopy) {
    CzuTandrel file(make_guarded(FILE_TYPE_SINGLE).c_str(), FILE_TYPE_SINGLE, "lck");
    const std::string lock = in_data("proj.lck");
    ASSERT_EQ(file.Lock(), 1);
    ASSERT_EQ(file.CreateCopy(nullptr), 1);
    const std::string written = read_file(lock);
    {
        ScopedOverride read(&Table::read_file, failing_read);
        ScopedOverride read_at(&Table::read_at, failing_read_at);
        EXPECT_EQ(file.Commit(), 0);
    }
    EXPECT_EQ(read_file(lock), written) << "the holder and the copy entry stay";
    EXPECT_TRUE(file_exists(in_copies("Temp3.dat")));
    EXPECT_EQ(file.HasMyCopy(), 1);
    EXPECT_EQ(file.Commit(), 1);
    EXPECT_EQ(read_file(lock), kLockText);
    EXPECT_FALSE(file_exists(in_copies("Temp3.dat")));
    EXPECT_NE(file.Unlock(), 0);
}

// Without a held handle (its duplicate failed), the removal writes the kept text anew.
HANDLE no_duplicate(HANDLE) {
    return nullptr;
}

// A copy of the holder whose handle could not be duplicated cannot tell its lock file from
// another one of the same name, so it does not hold the lock: it writes and deletes nothing.
TEST_F(Copies, WithoutAHeldHandleTheLockIsNotHeld) {
    auto file = std::make_unique<CzuTandrel>(make_guarded(FILE_TYPE_SINGLE).c_str(),
                                             FILE_TYPE_SINGLE, "lck");
    const std::string lock = in_data("proj.lck");
    ASSERT_EQ(file->Lock(), 1);
    ASSERT_EQ(file->CreateCopy(nullptr), 1);
    const std::string recorded = read_file(lock);
    std::unique_ptr<CzuTandrel> copy;
    {
        ScopedOverride duplicate(&Table::duplicate_file, no_duplicate);
        copy = std::make_unique<CzuTandrel>(*file);
    }
    EXPECT_EQ(copy->IsLockedByMe(), 0);
    EXPECT_EQ(copy->Commit(), 1);
    EXPECT_EQ(copy->Unlock(), 0);
    EXPECT_EQ(read_file(lock), recorded);
    EXPECT_NE(file->Unlock(), 0);
}

} // namespace
} // namespace tandrel::test
