// The guarded-file object: lock path, kind, existence tests, copying and the settings read at
// construction.
#include <gtest/gtest.h>

#include <string>

#include "brenta32.h"
#include "platform/platform.h"
#include "tandrel/tandrel.h"
#include "tests/support/handle_ledger.h"
#include "tests/support/paths.h"
#include "tests/support/temp_dir.h"
#include "vizuvor.h"

namespace tandrel::test {
namespace {

using platform::ScopedOverride;
using platform::Table;

// Builds CzuTandrel objects from a path, a kind and a lock extension, and checks the lock path
// they derive or refuse, the existence tests, and what copying and construction do. The two
// helpers here turn the buffer-filling getters into strings, and an empty string is how a path
// that was not kept or not formed shows. The derivation tests use relative names that need not
// exist, while the existence tests create their files in a TempDir. The known archives and the
// selected product outlive a single object, so the tests that use them depend on the order of
// their steps.
std::string lock_path_of(const CzuTandrel& file) {
    char out[512];
    file.GetLockFilePath(out);
    return out;
}

// 512 bytes are enough, because a guarded path over 511 characters is not kept at all (see
// PathsBeyondTheLimitsGetNoLockPath).
std::string file_path_of(const CzuTandrel& file) {
    char out[512];
    file.GetFilePath(out);
    return out;
}

// The given extension replaces the one in the guarded path, and its leading dot is optional:
// data/proj.D03 with lck or .lck gives data/proj.lck. An empty extension drops the dot as well, so
// data/proj.x becomes data/proj.
TEST(GuardedFile, DerivesTheLockPathFromTheGuardedPath) {
    const struct {
        const char* path;
        const char* ext;
        std::string lock;
    } cases[] = {
        {"data/proj.D03", "lck", native("data/proj.lck")},
        {"data/proj.D03", ".lck", native("data/proj.lck")},
        {"data/proj", "lck", native("data/proj.lck")},
        {"data/proj.x", "", native("data/proj")},
        // A lock path that would be one of the guarded files is never formed.
        {"data/proj.d02", "D04", ""},
    };
    for (const auto& c : cases) {
        CzuTandrel file(native(c.path).c_str(), FILE_TYPE_MULTIPART, c.ext);
        EXPECT_EQ(lock_path_of(file), c.lock) << c.path << " with " << (c.ext ? c.ext : "null");
    }
    // The comparison ignores letter case, so notes.TXT counts as notes.txt itself. For an archive
    // the guarded file is proj.qrx even though the object was given proj.x, which is why qrx is
    // refused.
    const CzuTandrel itself(native("data/notes.txt").c_str(), FILE_TYPE_SINGLE, "TXT");
    EXPECT_EQ(lock_path_of(itself), "");
    const CzuTandrel archive(native("data/proj.x").c_str(), FILE_TYPE_ARCHIVE, "qrx");
    EXPECT_EQ(lock_path_of(archive), "");
    // Whichever member names the set, the lock path has to be the same, or two users of one set
    // would hold different lock files.
    for (const char* member : {"D01", "d02", "D03", "D04", "d05"}) {
        CzuTandrel file(native(std::string("data/proj.") + member).c_str(), FILE_TYPE_MULTIPART,
                        "lck");
        EXPECT_EQ(lock_path_of(file), native("data/proj.lck"));
    }
}

// Only a lock path that names one of the guarded files is refused: the file itself for a single
// file, a member for a set, whose own path names none of them.
TEST(GuardedFile, RefusesOnlyALockPathThatIsAGuardedFile) {
    const std::string refused = "";
    // data/proj without an extension shows the difference between the kinds. A set owns proj.d01
    // to proj.d05 and an archive owns proj.qrx, so data/proj is free to be the lock; for a single
    // file it is the guarded file. Kind 7, which has no enumerator here, is refused in the same
    // way as a single file.
    const struct {
        enumFileType kind;
        const char* path;
        const char* ext;
        std::string lock;
    } cases[] = {
        {FILE_TYPE_MULTIPART, "data/proj", nullptr, native("data/proj")},
        {FILE_TYPE_MULTIPART, "data/proj", "", native("data/proj")},
        {FILE_TYPE_MULTIPART, "data/proj.d03", nullptr, native("data/proj")},
        {FILE_TYPE_MULTIPART, "data/proj", "lck", native("data/proj.lck")},
        {FILE_TYPE_MULTIPART, "data/proj", "d01", refused},
        {FILE_TYPE_MULTIPART, "data/proj.D03", "d05", refused},
        {FILE_TYPE_ARCHIVE, "data/proj", nullptr, native("data/proj")},
        {FILE_TYPE_ARCHIVE, "data/proj.qrx", "", native("data/proj")},
        {FILE_TYPE_ARCHIVE, "data/proj", "QRX", refused},
        {FILE_TYPE_ARCHIVE, "data/proj.qrx", "lck", native("data/proj.lck")},
        {FILE_TYPE_SINGLE, "data/proj", nullptr, refused},
        {FILE_TYPE_SINGLE, "data/proj", "", refused},
        {FILE_TYPE_SINGLE, "data/proj.txt", nullptr, native("data/proj")},
        {FILE_TYPE_SINGLE, "data/proj.txt", "TXT", refused},
        {FILE_TYPE_SINGLE, "data/proj.d01", "lck", native("data/proj.lck")},
        {static_cast<enumFileType>(7), "data/proj", nullptr, refused},
    };
    for (const auto& c : cases) {
        const CzuTandrel file(native(c.path).c_str(), c.kind, c.ext);
        EXPECT_EQ(lock_path_of(file), c.lock)
            << "kind " << c.kind << ", " << c.path << " with " << (c.ext ? c.ext : "null");
    }
}

TEST(GuardedFile, NullPathKindSevenAndUserData) {
    // A null path acts as an empty one, so the lock path is nothing but the dot and the extension.
    CzuTandrel none(nullptr, FILE_TYPE_SINGLE, "lck");
    EXPECT_EQ(file_path_of(none), "");
    EXPECT_EQ(lock_path_of(none), ".lck");
    char empty[1] = "";
    EXPECT_EQ(none.DoesFileExists(empty), 0);
    EXPECT_EQ(none.GetUserData(), 0u);

    TempDir dir;
    write_file(dir / "a.txt", "x");
    // a.txt exists, so the 0 from IsFilePathValid comes from the kind alone. The constructor still
    // stores the unknown kind as given, and a copy carries it over along with the user data.
    CzuTandrel seven((dir / "a.txt").c_str(), static_cast<enumFileType>(7), "lck");
    EXPECT_EQ(seven.GetFileType(), 7);
    EXPECT_EQ(seven.IsFilePathValid(), 0);
    seven.SetUserData(0xDEADBEEF);
    const CzuTandrel copy(seven);
    EXPECT_EQ(copy.GetUserData(), 0xDEADBEEFu);
    EXPECT_EQ(copy.GetFileType(), 7);
}

TEST(GuardedFile, PathsBeyondTheLimitsGetNoLockPath) {
    const std::string sep(1, separator());
    const std::string too_long = native(std::string(600, 'p') + ".x");
    CzuTandrel over(too_long.c_str(), FILE_TYPE_SINGLE, "lck");
    EXPECT_EQ(file_path_of(over), "") << "a path over 511 characters is not cut";
    EXPECT_EQ(lock_path_of(over), "");

    // The guarded path fits, but the lock path with its 13-character extension would not.
    const std::string fits = native(std::string(253, 'f') + "/" + std::string(250, 'n') + ".x");
    // Before native converts it, the guarded path has 253 + 1 + 250 + 2 = 506 characters.
    // Replacing .x with .lockextension makes 504 + 14 = 518, which is past 511, so only the lock
    // path is lost.
    CzuTandrel tight(fits.c_str(), FILE_TYPE_SINGLE, "lockextension");
    EXPECT_EQ(file_path_of(tight), fits);
    EXPECT_EQ(lock_path_of(tight), "");

    // A folder part of 256 bytes or more is split like any other.
    const std::string folder_300 = sep + std::string(298, 'f') + sep;
    // The folder has 1 + 298 + 1 = 300 characters and the lock path 308, so the total stays within
    // the limit.
    CzuTandrel deep((folder_300 + "proj.x").c_str(), FILE_TYPE_MULTIPART, "lck");
    EXPECT_EQ(lock_path_of(deep), folder_300 + "proj.lck");

    // A base name of 256 bytes cannot be split: the path is kept, the lock path is not formed.
    const std::string name_256 = sep + std::string(256, 'n') + ".x";
    // The whole path has only 1 + 256 + 2 = 259 characters, so it is the length of the base name,
    // not the total, that prevents the split.
    CzuTandrel unsplittable(name_256.c_str(), FILE_TYPE_MULTIPART, "lck");
    EXPECT_EQ(file_path_of(unsplittable), name_256);
    EXPECT_EQ(lock_path_of(unsplittable), "");
    EXPECT_EQ(unsplittable.IsFilePathValid(), 0);
}

TEST(GuardedFile, ExistenceTests) {
    TempDir dir;
    CzuTandrel file((dir / "proj.dat").c_str(), FILE_TYPE_SINGLE, "lck");
    char folder[512], empty[1] = "";
    snprintf(folder, sizeof folder, "%s", dir.path().c_str());
    // A folder counts as existing, although the parameter is meant for files.
    EXPECT_EQ(file.DoesFileExists(folder), 1);
    EXPECT_EQ(file.DoesFileExists(empty), 0);
    EXPECT_EQ(file.DoesFileExists(nullptr), 0);
    EXPECT_EQ(file.IsFilePathValid(), 0);
    write_file(dir / "proj.dat", "data");
    EXPECT_EQ(file.IsFilePathValid(), 1);

    // An archive that only the archive library knows exists too.
    char known[512];
    snprintf(known, sizeof known, "%s", (dir / "known.qrx").c_str());
    EXPECT_EQ(file.DoesFileExists(known), 0);
    brAddKnownArchive(known);
    EXPECT_EQ(file.DoesFileExists(known), 1);
    // The object is given known.xyz but is valid through known.qrx: for an archive the extension
    // of the given path does not matter.
    CzuTandrel archive((dir / "known.xyz").c_str(), FILE_TYPE_ARCHIVE, "lck");
    EXPECT_EQ(archive.IsFilePathValid(), 1);
    // Closing the library forgets the known archives. known.qrx was never on disk, so nothing is
    // left to find, and no later test sees the entry.
    ftHardClose();
    EXPECT_EQ(archive.IsFilePathValid(), 0);
}

// The platform table takes a plain function, which cannot carry state, so the count is global and
// the test sets it to zero first.
int g_exists_calls;
// Forwards to the default implementation, so the answers stay real while the calls are counted.
int counting_exists(const char* path) {
    ++g_exists_calls;
    return platform::defaults().exists(path);
}

TEST(GuardedFile, MultipartSetStopsAtTheFirstMissingMember) {
    TempDir dir;
    for (const char* member : {"proj.d01", "proj.d02", "proj.d04", "proj.d05"})
        write_file(dir / member, member);
    // The path names the missing member itself. The test runs d01, d02, d03 in order and ends
    // there, which makes the three calls expected below.
    CzuTandrel file((dir / "proj.D03").c_str(), FILE_TYPE_MULTIPART, "lck");
    g_exists_calls = 0;
    {
        ScopedOverride exists(&Table::exists, counting_exists);
        EXPECT_EQ(file.IsFilePathValid(), 0);
    }
    EXPECT_EQ(g_exists_calls, 3) << "members 4 and 5 are not tested";
    write_file(dir / "proj.d03", "3");
    EXPECT_EQ(file.IsFilePathValid(), 1);
}

#if !defined(_WIN32)
// Left out on Windows, where file names ignore letter case anyway. Both the base name and the
// extension differ in case from the files on disk.
TEST(GuardedFile, MembersAreFoundWhateverTheirLetterCase) {
    TempDir dir;
    for (const char* member : {"Proj.D01", "Proj.D02", "Proj.D03", "Proj.D04", "Proj.D05"})
        write_file(dir / member, member);
    CzuTandrel file((dir / "proj.d03").c_str(), FILE_TYPE_MULTIPART, "lck");
    EXPECT_EQ(file.IsFilePathValid(), 1);
}
#endif

// Every mutex handle that the objects open or duplicate is closed exactly once.
TEST(GuardedFile, CopiesOwnTheirHandles) {
    // Declared outside the inner block so that it outlives the objects and still counts the
    // handles their destructors close.
    const HandleLedger ledger;
    {
        CzuTandrel a(native("data/a.dat").c_str(), FILE_TYPE_SINGLE, "lck");
        CzuTandrel b(native("data/b.dat").c_str(), FILE_TYPE_ARCHIVE, "lk");
        auto* c = new CzuTandrel(a);
        // Each object holds two mutex handles, so a, b and c make six.
        EXPECT_EQ(ledger.open(), 6u);
        // Assignment has to give up the two handles b already holds and take duplicates of those
        // of a; the total must not grow.
        b = a;
        const CzuTandrel& itself = b; // an assignment to itself, as a container's shuffle makes it
        // Closing the old handles before duplicating the source would destroy the source here, as
        // both are the same object.
        b = itself;
        EXPECT_EQ(lock_path_of(b), native("data/a.lck"));
        EXPECT_EQ(b.GetFileType(), FILE_TYPE_SINGLE);
        delete c; // the source goes last, the copy first: both orders occur here
        EXPECT_EQ(ledger.open(), 4u);
    }
    EXPECT_EQ(ledger.open(), 0u);
    EXPECT_EQ(ledger.bad_closes(), 0);
}

TEST(GuardedFile, ConstructionSelectsTheCurrentProduct) {
    char selected[256] = "";
    // "before" is a marker: it shows whether construction replaced the selection. This half has to
    // run before a current product is stored below.
    ZuRegInitializeProduct("before", 0);
    { CzuTandrel file(native("data/a.dat").c_str(), FILE_TYPE_SINGLE, "lck"); }
    ASSERT_TRUE(ZuRegGetSelectedProduct(selected, sizeof selected));
    EXPECT_STREQ(selected, "before") << "no current product is stored, so none is selected";

    ASSERT_TRUE(ZuRegSetProductInfo("Current Product", "Quorant"));
    { CzuTandrel file(native("data/a.dat").c_str(), FILE_TYPE_SINGLE, "lck"); }
    ASSERT_TRUE(ZuRegGetSelectedProduct(selected, sizeof selected));
    EXPECT_STREQ(selected, "Quorant");
}

} // namespace
} // namespace tandrel::test
