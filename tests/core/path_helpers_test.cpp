// The path accessors, the parent of a path, creating folders and trimming.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "tandrel/tandrel.h"
#include "tests/support/paths.h"
#include "tests/support/temp_dir.h"

namespace tandrel::test {
namespace {

// Exercises the path, folder and trimming helpers of CzuTandrel without taking a lock. The derived
// type makes the helpers it names public, so that the tests can call them directly. Results go
// into buffers supplied by the caller, and the tests fill these beforehand to tell an output that
// was emptied from one that was left alone. Apart from CreateDir, the helpers are tested on text
// alone and the paths need not exist.
struct Helpers : CzuTandrel {
    Helpers(const char* path = nullptr) : CzuTandrel(path, FILE_TYPE_MULTIPART, "lck") {}
    using CzuTandrel::CreateDir;
    using CzuTandrel::GetFileDirGeneric;
    using CzuTandrel::GetParentDir;
    using CzuTandrel::TrimLeft;
    using CzuTandrel::TrimRight;
};

// Takes a pointer to a member function, so one helper serves every getter that fills a buffer.
template <class Accessor> std::string get(const Helpers& file, Accessor accessor) {
    char out[512];
    // Without this fill, a zero byte left on the stack could stand in for a terminator that the
    // getter failed to write.
    memset(out, 'z', sizeof out);
    (file.*accessor)(out);
    return out;
}

TEST(PathHelpers, AccessorsOfTheGuardedLockAndCopyPaths) {
    const Helpers file(native("data/proj.D03").c_str());
    EXPECT_EQ(get(file, &CzuTandrel::GetFilePath), native("data/proj.D03"));
    EXPECT_EQ(get(file, &CzuTandrel::GetFileName), "proj.D03");
    EXPECT_EQ(get(file, &CzuTandrel::GetFileNameNoExt), "proj");
    EXPECT_EQ(get(file, &CzuTandrel::GetFileDir), native("data"));
    EXPECT_EQ(get(file, &CzuTandrel::GetLockFileName), "proj.lck");
    EXPECT_EQ(get(file, &CzuTandrel::GetLockFileNameNoExt), "proj");
    EXPECT_EQ(get(file, &CzuTandrel::GetLockFileDir), native("data"));
    for (auto accessor : {&CzuTandrel::GetCopyFilePath, &CzuTandrel::GetCopyFileName,
                          &CzuTandrel::GetCopyFileNameNoExt, &CzuTandrel::GetCopyFileDir})
        EXPECT_EQ(get(file, accessor), "") << "no working copy is recorded";
}

TEST(PathHelpers, FolderKeepsAllButOneTrailingSeparator) {
    const Helpers file;
    // The separator before the file name is dropped and an earlier one stays: /data//proj.x gives
    // /data/. On Windows a forward slash also ends the folder but is kept, as D:/data/ shows.
    const struct {
        std::string path, folder;
    } cases[] = {
        {"proj.x", ""},
#if defined(_WIN32)
        {"D:\\proj.x", "D:"},
        {"D:/data/proj.x", "D:/data/"},
        {"D:\\data\\\\proj.x", "D:\\data\\"},
#else
        {"/proj.x", ""},
        {"/data/proj.x", "/data"},
        {"/data//proj.x", "/data/"},
#endif
    };
    for (const auto& c : cases) {
        // The fill proves that an empty folder is really written for proj.x, whereas a null path,
        // tested below, leaves the buffer as it was.
        char out[512] = "untouched";
        file.GetFileDirGeneric(c.path.c_str(), out);
        EXPECT_EQ(out, c.folder) << c.path;
    }
    char out[512] = "untouched";
    file.GetFileDirGeneric(nullptr, out);
    EXPECT_STREQ(out, "untouched");
}

TEST(PathHelpers, ParentDirCutsToCapacityAndAlwaysTerminates) {
    Helpers file;
    const std::string sep(1, separator());
    // The result is the number of characters written without the terminator: at size 4 the parent
    // data is cut to dat, result 3. Trailing separators are skipped first, so data/sub/// also
    // gives data. 0 means an empty parent, or no parent at all with the buffer untouched.
    // 0xFFFFFFFF marks unusable input: an empty or overlong path, or no room.
    const struct {
        std::string path;
        win::DWORD size;
        win::DWORD result;
        const char* parent; // null: untouched
    } cases[] = {
        {native("data/sub") + sep + sep + sep, 512, static_cast<win::DWORD>(native("data").size()),
         nullptr},
        {native("data/sub"), 4, 3, nullptr},
        {native("data/sub"), 2, 1, nullptr},
        {sep + "x", 512, 0, ""},
        {"plain", 512, 0, "untouched"},
        {native("") + sep, 512, 0, "untouched"},
        {"", 512, 0xFFFFFFFF, "untouched"},
        {native("data"), 0, 0xFFFFFFFF, "untouched"},
        {std::string(600, 'a') + sep + "b", 512, 0xFFFFFFFF, "untouched"},
    };
    for (const auto& c : cases) {
        char parent[512];
        snprintf(parent, sizeof parent, "untouched");
        EXPECT_EQ(file.GetParentDir(c.path.c_str(), parent, c.size), c.result) << c.path;
        // Rows without a parent text expect the first c.result characters of data, which covers
        // the full and the cut results alike.
        const std::string expected =
            c.parent != nullptr ? c.parent : native("data").substr(0, c.result);
        EXPECT_EQ(parent, expected) << c.path;
    }
    char parent[4];
    EXPECT_EQ(file.GetParentDir(nullptr, parent, 4), 0xFFFFFFFF);
    EXPECT_EQ(file.GetParentDir("a", nullptr, 4), 0xFFFFFFFF);
}

#if defined(_WIN32)
TEST(PathHelpers, ParentDirCountsBackslashesOnly) {
    Helpers file;
    char parent[512] = "untouched";
    // D: needs three bytes with its terminator, so it fits in 4; size 2 leaves room for D alone.
    EXPECT_EQ(file.GetParentDir("D:\\data", parent, 4), 2u);
    EXPECT_STREQ(parent, "D:");
    EXPECT_EQ(file.GetParentDir("D:\\data", parent, 2), 1u);
    EXPECT_STREQ(parent, "D");
    snprintf(parent, sizeof parent, "untouched");
    // Forward slashes do not separate here, so the path counts as having no parent and the buffer
    // stays as it was.
    EXPECT_EQ(file.GetParentDir("D:/data/sub", parent, sizeof parent), 0u);
    EXPECT_STREQ(parent, "untouched");
}
#endif

TEST(PathHelpers, CreateDirMakesMissingParentsInOrder) {
    TempDir dir;
    Helpers file;
    const std::string a = dir / "a", b = a + separator() + "b", c = b + separator() + "c";
    // Only the temporary folder exists yet, so this one call has to make a, then b, then c.
    EXPECT_EQ(file.CreateDir(c.c_str()), 1);
    EXPECT_TRUE(file_exists(a) && file_exists(b) && file_exists(c));
    EXPECT_EQ(file.CreateDir(c.c_str()), 1) << "an existing folder";
    write_file(dir / "plain", "x");
    EXPECT_EQ(file.CreateDir((dir / "plain").c_str()), 1) << "anything of that name counts";
    // plain is a file, so no folder can be made below it, although CreateDir accepts plain itself.
    EXPECT_EQ(file.CreateDir((dir / "plain" + separator() + "sub").c_str()), 0);
    EXPECT_EQ(file.CreateDir(""), 0);
    EXPECT_EQ(file.CreateDir(nullptr), 0);
    EXPECT_EQ(file.CreateDir("no-parent-here"), 1) << "made in the current folder";
    std::remove("no-parent-here");
}

TEST(PathHelpers, Trimming) {
    Helpers file;
    // Each row gives the text after trimming the left end alone and the right end alone; white
    // space inside the text stays.
    const struct {
        const char* text;
        const char* left;
        const char* right;
    } spaces[] = {
        {"   ", "", ""},
        {" \t\r\n\v\fa b \n", "a b \n", " \t\r\n\v\fa b"},
        {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"}, // bytes from 0x80 up are never white space
        {"", "", ""},
    };
    for (const auto& c : spaces) {
        char left[64], right[64];
        // Trimming works in place, so each direction gets its own copy of the text.
        snprintf(left, sizeof left, "%s", c.text);
        snprintf(right, sizeof right, "%s", c.text);
        file.TrimLeft(left);
        file.TrimRight(right);
        EXPECT_STREQ(left, c.left);
        EXPECT_STREQ(right, c.right);
    }
    char text[64] = "//a/b//";
    file.TrimLeft(text, '/');
    EXPECT_STREQ(text, "a/b//");
    file.TrimRight(text, '/');
    EXPECT_STREQ(text, "a/b");
    // A trim character of zero must change nothing: if it matched the terminator, TrimLeft would
    // run past the end of the text.
    file.TrimLeft(text, '\0');
    file.TrimRight(text, '\0');
    EXPECT_STREQ(text, "a/b");
    // Null text is accepted by both, with the default white space and with a given character.
    file.TrimLeft(nullptr);
    file.TrimRight(nullptr, 'x');
}

} // namespace
} // namespace tandrel::test
