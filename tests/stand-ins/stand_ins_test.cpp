// Our stand-ins of the maker's settings and archive libraries behave as the library relies on.
#include <gtest/gtest.h>

#include <string>

#include "brenta32.h"
#include "tests/support/temp_dir.h"
#include "vizuvor.h"

namespace tandrel::test {
namespace {

std::string call_record() {
    char text[4096];
    brCallRecord(text, sizeof text);
    return text;
}

TEST(ArchiveStandIn, OpensOnlyZipFilesAndStoresPendingContent) {
    TempDir dir;
    const std::string zip = dir / "proj.qrx", text = dir / "plain.qrx";
    write_file(zip, std::string("PK\3\4", 4) + "old");
    write_file(text, "not an archive");
    brClearCallRecord();
    EXPECT_EQ(ftOpenZipFile(text.c_str()), nullptr);
    EXPECT_EQ(ftOpenZipFile((dir / "missing.qrx").c_str()), nullptr);
    FTZipFile* archive = ftOpenZipFile(zip.c_str());
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(ftOpenZipFile(zip.c_str()), archive) << "held until closed";
    EXPECT_NE(ftGetObjectMap(zip.c_str()), nullptr);

    const std::string pending = std::string("PK\3\4", 4) + "new";
    // Pending content stays in memory: the file keeps its old bytes until Store writes them.
    archive->SetPendingContent(pending.data(), pending.size());
    EXPECT_EQ(read_file(zip), std::string("PK\3\4", 4) + "old");
    archive->Store(true, true);
    EXPECT_EQ(read_file(zip), pending);

    EXPECT_EQ(ftClearFile(zip.c_str()), 1);
    EXPECT_EQ(ftGetObjectMap(zip.c_str()), nullptr);
    // A known archive has an object map though it was neither opened nor written to disk; the hard
    // close forgets it.
    brAddKnownArchive((dir / "only-known.qrx").c_str());
    EXPECT_NE(ftGetObjectMap((dir / "only-known.qrx").c_str()), nullptr);
    EXPECT_EQ(ftHardClose(), 1);
    EXPECT_EQ(ftGetObjectMap((dir / "only-known.qrx").c_str()), nullptr);

    // Failed opens and lookups are recorded as well. SetPendingContent and brAddKnownArchive leave
    // no line, and "1 1" are the two true arguments of Store.
    const std::string expected = "ftOpenZipFile " + text + "\nftOpenZipFile " + dir.path() +
                                 std::string(1, separator()) + "missing.qrx\nftOpenZipFile " + zip +
                                 "\nftOpenZipFile " + zip + "\nftGetObjectMap " + zip + "\nStore " +
                                 zip + " 1 1\nftClearFile " + zip + "\nftGetObjectMap " + zip +
                                 "\nftGetObjectMap " + dir.path() + std::string(1, separator()) +
                                 "only-known.qrx\nftHardClose\n" + "ftGetObjectMap " + dir.path() +
                                 std::string(1, separator()) + "only-known.qrx\n";
    EXPECT_EQ(call_record(), expected);
}

TEST(SettingsStandIn, KeepsValuesPerProductAndAnswersADefaultCopyFolder) {
    char value[512];
    EXPECT_EQ(
        ZuRegGetProductInfo(VIZUVOR_HKEY_CURRENT_USER, nullptr, "Current Product", value, 255), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(VIZUVOR_HKEY_CURRENT_USER),
              static_cast<uintptr_t>(0xFFFFFFFF80000001ull))
        << "the current user's root as Windows defines it, sign-extended";
    ASSERT_TRUE(ZuRegSetProductInfo("Current Product", "Quorant"));
    ASSERT_TRUE(
        ZuRegGetProductInfo(VIZUVOR_HKEY_CURRENT_USER, nullptr, "Current Product", value, 255));
    EXPECT_STREQ(value, "Quorant");
    // "Quorant" has 7 characters and needs 8 with its terminating null, so a size of 7 is refused.
    EXPECT_EQ(ZuRegGetProductInfo(VIZUVOR_HKEY_CURRENT_USER, nullptr, "Current Product", value, 7),
              0)
        << "a value that does not fit is not read";

    // Nothing has set this value yet, so the answer is the default.
    ASSERT_TRUE(ZuRegGetUserInfo("InstallDir", "ClipboardDir", value, 511));
    EXPECT_TRUE(file_exists(value)) << "the default copy folder is made: " << value;

    TempDir dir;
    ZuRegInitializeProduct("Quorant", 0);
    ASSERT_TRUE(ZuRegSetUserInfo("InstallDir", "ClipboardDir", dir.path().c_str()));
    ASSERT_TRUE(ZuRegGetUserInfo("InstallDir", "ClipboardDir", value, 511));
    EXPECT_EQ(value, dir.path());
    // The folder set above was stored under Quorant; after the switch the same query no longer
    // finds it.
    ZuRegInitializeProduct("Other", 0);
    ASSERT_TRUE(ZuRegGetUserInfo("InstallDir", "ClipboardDir", value, 511));
    EXPECT_NE(value, dir.path()) << "values belong to their product";
    EXPECT_EQ(ZuRegGetUserInfo("InstallDir", "Unknown", value, 511), 0);
}

} // namespace
} // namespace tandrel::test
