// Splitting and composing paths, and the file sets of each kind, with the target's own syntax.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "core/file_set.h"
#include "core/path_parts.h"
#include "platform/platform.h"
#include "tandrel/tandrel.h"

namespace tandrel {
namespace {

// Checks how split_path cuts a path into drive, folder, name and extension, how make_path joins
// such parts again, and how name_file_set derives the files of a kind from one path. The split
// tests put rows of expected parts through expect_split; the others call the functions directly.
// The tests with literal paths exist once for Windows and once for POSIX, since drives and the
// backslash mean something only on the former. The tests after the #endif run on both and build
// their paths from platform::path_separator().
struct SplitCase {
    std::string path, drive, folder, name, ext;
};

// EXPECT rather than ASSERT lets the remaining parts and rows run after a mismatch; the path is
// streamed because the line of a failure alone doesn't tell which row it was.
void expect_split(const SplitCase& c) {
    PathParts parts;
    split_path(c.path.c_str(), &parts);
    EXPECT_EQ(parts.drive, c.drive) << c.path;
    EXPECT_EQ(parts.folder, c.folder) << c.path;
    EXPECT_EQ(parts.name, c.name) << c.path;
    EXPECT_EQ(parts.ext, c.ext) << c.path;
}

#if defined(_WIN32)
TEST(PathParts, SplitsWindowsPaths) {
    // The extension starts at the last dot behind the last separator, and keeps its dot: "a.b.c"
    // gives "a.b" and ".c", while the dot in "\dir.x\file" belongs to the folder. A share has no
    // drive, so its leading backslashes stay in the folder.
    const SplitCase cases[] = {
        {"D:\\data\\proj.D03", "D:", "\\data\\", "proj", ".D03"},
        {"\\\\server\\share\\a.b.c", "", "\\\\server\\share\\", "a.b", ".c"},
        {"D:\\dir.x\\file", "D:", "\\dir.x\\", "file", ""},
        {"D:/data/proj.x", "D:", "/data/", "proj", ".x"},
        {".profile", "", "", "", ".profile"},
        {"proj", "", "", "proj", ""},
        {"D:proj.x", "D:", "", "proj", ".x"},
    };
    for (const SplitCase& c : cases)
        expect_split(c);
}

TEST(PathParts, ComposesWindowsPaths) {
    char out[512];
    // The extension may come with or without its dot; both forms give exactly one.
    ASSERT_TRUE(make_path(out, sizeof out, "D:", "\\data\\", "proj", "lck"));
    EXPECT_STREQ(out, "D:\\data\\proj.lck");
    ASSERT_TRUE(make_path(out, sizeof out, "D:", "\\data\\", "proj", ".lck"));
    EXPECT_STREQ(out, "D:\\data\\proj.lck");
    // A missing colon and a missing trailing separator are filled in, and a null extension adds no
    // dot.
    ASSERT_TRUE(make_path(out, sizeof out, "D", "\\data", "proj", nullptr));
    EXPECT_STREQ(out, "D:\\data\\proj");
    // A forward slash already ends the folder, so no backslash follows it; an empty extension
    // counts as none.
    ASSERT_TRUE(make_path(out, sizeof out, nullptr, "/data/", "proj", ""));
    EXPECT_STREQ(out, "/data/proj");
}

TEST(FileSet, NamesTheFilesOfEachKind) {
    FileSet set;
    ASSERT_TRUE(name_file_set("D:\\data\\proj.D03", FILE_TYPE_MULTIPART, &set));
    // ASSERT stops here on a wrong count, before names[4] is read.
    ASSERT_EQ(set.count, 5);
    EXPECT_STREQ(set.names[0], "D:\\data\\proj.d01");
    EXPECT_STREQ(set.names[4], "D:\\data\\proj.d05");
    // The archive kind replaces whatever extension was given, whereas the single kind below keeps
    // the path as it is.
    ASSERT_TRUE(name_file_set("D:\\data\\proj.xyz", FILE_TYPE_ARCHIVE, &set));
    ASSERT_EQ(set.count, 1);
    EXPECT_STREQ(set.names[0], "D:\\data\\proj.qrx");
    ASSERT_TRUE(name_file_set("D:\\data\\proj.xyz", FILE_TYPE_SINGLE, &set));
    EXPECT_STREQ(set.names[0], "D:\\data\\proj.xyz");
}
#else
TEST(PathParts, SplitsPosixPaths) {
    const SplitCase cases[] = {
        {"/data/proj.D03", "", "/data/", "proj", ".D03"},
        {"//server/share/a.b.c", "", "//server/share/", "a.b", ".c"},
        {"/dir.x/file", "", "/dir.x/", "file", ""},
        {"D:\\data\\proj.x", "", "", "D:\\data\\proj", ".x"}, // no drives, '\' is a character
        {".profile", "", "", "", ".profile"},
        {"proj", "", "", "proj", ""},
    };
    for (const SplitCase& c : cases)
        expect_split(c);
}

TEST(PathParts, ComposesPosixPaths) {
    char out[512];
    ASSERT_TRUE(make_path(out, sizeof out, "", "/data/", "proj", "lck"));
    EXPECT_STREQ(out, "/data/proj.lck");
    ASSERT_TRUE(make_path(out, sizeof out, nullptr, "/data", "proj", ".lck"));
    EXPECT_STREQ(out, "/data/proj.lck");
}

TEST(FileSet, NamesTheFilesOfEachKind) {
    FileSet set;
    // Any member can stand for the set: the given ".D03" is dropped and the names run from .d01 to
    // .d05, in lower case.
    ASSERT_TRUE(name_file_set("/data/proj.D03", FILE_TYPE_MULTIPART, &set));
    ASSERT_EQ(set.count, 5);
    EXPECT_STREQ(set.names[0], "/data/proj.d01");
    EXPECT_STREQ(set.names[4], "/data/proj.d05");
    ASSERT_TRUE(name_file_set("/data/proj.xyz", FILE_TYPE_ARCHIVE, &set));
    ASSERT_EQ(set.count, 1);
    EXPECT_STREQ(set.names[0], "/data/proj.qrx");
    ASSERT_TRUE(name_file_set("/data/proj.xyz", FILE_TYPE_SINGLE, &set));
    EXPECT_STREQ(set.names[0], "/data/proj.xyz");
}
#endif

TEST(FileSet, OtherKindsAndUnusablePathsNameNothing) {
    FileSet set;
    const std::string sep(1, platform::path_separator());
    // 7 is none of the kinds tested above: the call succeeds, with an empty set.
    EXPECT_TRUE(name_file_set((sep + "a" + sep + "b.x").c_str(), 7, &set));
    EXPECT_EQ(set.count, 0);
    // The whole path has only 263 characters, so it is the 256-byte name that gets it refused.
    const std::string long_base = sep + "f" + sep + std::string(256, 'n') + ".d01";
    EXPECT_FALSE(name_file_set(long_base.c_str(), FILE_TYPE_MULTIPART, &set));
    EXPECT_EQ(set.count, 0);
    EXPECT_FALSE(name_file_set("", FILE_TYPE_ARCHIVE, &set))
        << "would name .qrx in the current folder";
    // Here both parts fit and only the total is too long: 1 + 253 + 1 + 255 is 510, and ".qrx"
    // makes it 514.
    const std::string long_name = sep + std::string(253, 'f') + sep + std::string(255, 'n') + ".x";
    EXPECT_FALSE(name_file_set(long_name.c_str(), FILE_TYPE_ARCHIVE, &set))
        << "over 511 characters";
}

TEST(PathParts, APartThatDoesNotFitEmptiesAllFour) {
    const std::string sep(1, platform::path_separator());
    const std::string name_256 = sep + "f" + sep + std::string(256, 'n'); // 256 bytes of name
    PathParts parts;
    // The folder and ".x" would fit on their own, but are emptied too, so a failed split leaves no
    // partial result.
    EXPECT_FALSE(split_path((name_256 + ".x").c_str(), &parts));
    EXPECT_STREQ(parts.folder, "");
    EXPECT_STREQ(parts.name, "");
    EXPECT_STREQ(parts.ext, "");
    EXPECT_TRUE(split_path((sep + std::string(400, 'f') + sep + "proj.x").c_str(), &parts))
        << "a folder fits whenever the path does";
    // The extension is the part that is too long here, 301 bytes with its dot; in the next check
    // it is the name again, without a folder.
    EXPECT_FALSE(split_path(("a." + std::string(300, 'e')).c_str(), &parts));
    EXPECT_FALSE(split_path((std::string(256, 'n') + ".x").c_str(), &parts));
}

TEST(PathParts, ComposingNeverWritesBeyondItsOutput) {
    char out[16];
    // The fill makes a stray write visible: the array is larger than the capacity of 10 passed
    // below, so out[10] is the first byte that must stay 'z'.
    memset(out, 'z', sizeof out);
    // Ten characters need eleven bytes with the terminator, so they are refused; the nine of the
    // last call fill the ten bytes exactly.
    EXPECT_FALSE(make_path(out, 10, nullptr, nullptr, "0123456789", nullptr));
    EXPECT_STREQ(out, "");
    EXPECT_EQ(out[10], 'z');
    EXPECT_TRUE(make_path(out, 10, nullptr, nullptr, "012345678", nullptr));
}

// A double-byte code page (lead bytes 0x81-0x9F and 0xE0-0xFC, as in Shift-JIS) whose trail
// bytes include the separator and the dot: neither is taken for what it looks like.
int shift_jis_lead(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

TEST(PathParts, TrailBytesAreNeverSeparatorsOrDots) {
    // Must be in place before the first split or join, and stays so to the end of the test. 0x95
    // and 0x81 both count as lead bytes under it.
    platform::ScopedOverride lead(&platform::Table::is_lead_byte, shift_jis_lead);
    const char sep = platform::path_separator();
    // folder "<sep>ab<sep>", then a name whose two-byte characters end in the separator and a dot
    const std::string path = std::string(1, sep) + "ab" + sep + "\x95" + sep + "x\x81.y";
    PathParts parts;
    ASSERT_TRUE(split_path(path.c_str(), &parts));
    EXPECT_EQ(std::string(parts.folder), std::string(1, sep) + "ab" + sep);
    EXPECT_EQ(std::string(parts.name), std::string("\x95") + sep + "x\x81.y");
    // The only dot follows 0x81 and is its trail byte, so there is no extension.
    EXPECT_STREQ(parts.ext, "");

    // A folder ending in such a character still gets its separator when composed.
    char out[64];
    // The last byte equals the separator but is the trail byte of 0x95. Comparing just that byte
    // would leave the separator out and run folder and name together.
    const std::string folder = std::string("dir\x95") + sep;
    ASSERT_TRUE(make_path(out, sizeof out, nullptr, folder.c_str(), "n", nullptr));
    EXPECT_EQ(std::string(out), folder + sep + "n");
}

} // namespace
} // namespace tandrel
