// One lock file per file, whatever the spelling: each pair of spellings of one file meets at one
// lock file, and the second Lock is refused. Names that Windows opens as a device or a stream
// form no lock path there. And paths far beyond MAX_PATH lock, copy, roll back and unlock.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tandrel/tandrel.h"
#include "tests/support/child_process.h"
#include "tests/support/fakes.h"
#include "tests/support/temp_dir.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include "platform/posix/case_resolution.h"
#endif

namespace tandrel::test {
namespace {

namespace fs = std::filesystem;

std::string lock_path(const CzuTandrel& file) {
    char path[512];
    file.GetLockFilePath(path);
    return path;
}

bool has_lock_extension(const std::string& name) {
    if (name.size() < 4) return false;
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return ext == ".lck";
}

// Files at paths of any length, through the library's own platform table: the test's run-time
// library stops at MAX_PATH on Windows.
void put(const std::string& path, const std::string& text) {
    platform::os().delete_file(path.c_str());
    ASSERT_EQ(
        platform::os().write_new(path.c_str(), text.data(), static_cast<uint32_t>(text.size())),
        platform::Outcome::kDone)
        << path;
}

std::string get(const std::string& path) {
    HANDLE file = platform::os().open_to_read(path.c_str());
    if (file == nullptr) return "";
    char buffer[256];
    uint32_t count = 0;
    platform::os().read_file(file, buffer, sizeof buffer, &count);
    platform::os().close_file(file);
    return std::string(buffer, count);
}

class Spellings : public ::testing::Test {
protected:
    // The lock files in folder, by their names on the disk.
    static size_t lock_files(const std::string& folder) {
        size_t count = 0;
        EXPECT_TRUE(platform::os().list_folder(
            folder.c_str(),
            [](const char* name, void* context) {
                *static_cast<size_t*>(context) += has_lock_extension(name) ? 1 : 0;
            },
            &count));
        return count;
    }

    // Two spellings of one file: one lock file between them, whichever locks first; each keeps
    // the path as the host gave it.
    void expect_one_lock(const std::string& first, const std::string& second,
                         const std::string& folder) {
        CzuTandrel a(first.c_str(), FILE_TYPE_SINGLE, "lck");
        CzuTandrel b(second.c_str(), FILE_TYPE_SINGLE, "lck");
        char given[512];
        b.GetFilePath(given);
        EXPECT_EQ(given, second);
        ASSERT_EQ(a.Lock(), 1) << first;
        EXPECT_EQ(b.Lock(), 0) << second << " beside " << first;
        EXPECT_EQ(lock_files(folder), 1u) << second;
        EXPECT_NE(a.Unlock(), 0);
        ASSERT_EQ(b.Lock(), 1) << second;
        EXPECT_EQ(a.Lock(), 0) << first << " beside " << second;
        EXPECT_EQ(lock_files(folder), 1u) << second;
        EXPECT_NE(b.Unlock(), 0);
        EXPECT_EQ(lock_files(folder), 0u);
    }

    TempDir dir;
    FakeIdentity identity;
    FixedClock clock;
    RecordedMessages messages;
};

#if defined(_WIN32)

// Win32 drops one trailing dot of a folder's name and every trailing dot and space of the last
// name; the host's own spelling is what a user typed or a dialog gave.
TEST_F(Spellings, TrailingDotsAndSpacesMeetAtOneLockFile) {
    fs::create_directory(dir / "sub");
    write_file(dir / "f.dat", "data");
    write_file(dir / "sub\\g.dat", "data");
    const struct Row {
        std::string first, second, folder;
    } rows[] = {
        {dir / "f.dat", dir / "f.dat.", dir.path()},
        {dir / "f.dat", dir / "f.dat. .", dir.path()},
        {dir / "f.dat.", dir / "F.DAT  ..", dir.path()},
        {dir / "sub\\g.dat", dir / "sub.\\g.dat", dir / "sub"},
        {dir / "sub\\g.dat", dir / "sub.\\g.dat. ", dir / "sub"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.second);
        expect_one_lock(row.first, row.second, row.folder);
    }
}

TEST_F(Spellings, AShortNameMeetsItsLongName) {
    const std::string long_name = dir / "longfilename.dat";
    write_file(long_name, "data");
    char short_name[MAX_PATH];
    const DWORD length = GetShortPathNameA(long_name.c_str(), short_name, sizeof short_name);
    if (length == 0 || length >= sizeof short_name ||
        _stricmp(short_name + length - 16, "longfilename.dat") == 0)
        GTEST_SKIP() << "this file system gives longfilename.dat no 8.3 name";
    expect_one_lock(long_name, short_name, dir.path());
    expect_one_lock(short_name, long_name, dir.path());
}

#else

// Windows and a case-insensitive share ignore case beyond ASCII, and so does the lookup here:
// names in UTF-8, folders too.
TEST_F(Spellings, LetterCaseBeyondAsciiMeetsAtOneLockFile) {
    fs::create_directory(fs::u8path(dir / "\xC3\x84rger")); // Ärger
    const struct Row {
        std::string on_disk, other, folder;
    } rows[] = {
        {"\xC3\x9C"
         "bersicht.dat",
         "\xC3\xBC"
         "bersicht.dat",
         dir.path()},                                                                 // Ü, ü
        {"\xCE\xA3\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1.dat",                              // Σοφία
         "\xCF\x83\xCE\x9F\xCE\xA6\xCE\x8A\xCE\x91.dat", dir.path()},                 // σΟΦΊΑ
        {"\xD0\x94\xD0\x9E\xD0\x9C.dat", "\xD0\xB4\xD0\xBE\xD0\xBC.dat", dir.path()}, // ДОМ, дом
        {"\xC3\x84rger/f.dat", "\xC3\xA4rger/f.dat", dir / "\xC3\x84rger"}, // Ärger, ärger
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.other);
        write_file(dir / row.on_disk, "data");
        expect_one_lock(dir / row.on_disk, dir / row.other, row.folder);
    }
}

// What the lookup takes for one name: the simple folding, letters of the same length in UTF-8
// only, and no byte that begins no character of UTF-8 taken for a letter.
TEST(CaseFolding, NamesEqualIgnoringCase) {
    const struct Row {
        const char *a, *b;
        bool same;
    } rows[] = {
        {"\xC3\x9C", "\xC3\xBC", true},         // Ü ü
        {"\xCE\xA3", "\xCF\x82", true},         // Σ ς: final sigma folds as sigma
        {"\xC7\x84", "\xC7\x85", true},         // Ǆ ǅ
        {"\xD4\xB1", "\xD5\xA1", true},         // Armenian Ա ա
        {"\xE1\xBA\xA0", "\xE1\xBA\xA1", true}, // Ạ ạ
        {"\xEF\xBC\xA1", "\xEF\xBD\x81", true}, // full-width Ａ ａ
        {"\xC3\x9F", "ss", false},              // ß is no "ss" in the simple folding
        {"\xC4\xB0", "\xC4\xB1", false},        // İ and ı fold to nothing alike
        {"\xC3\x9C", "\xC3\x9D", false},        // Ü is no Ý
        {"\xDC", "\xFC", false},                // Latin-1 bytes are no letters of UTF-8
        {"\xC3\x9C"
         "x",
         "\xC3\xBC"
         "X",
         true},
        {"\xC3", "\xC3", true}, // a stray byte equals itself
    };
    for (const Row& row : rows) {
        const size_t length = strlen(row.a);
        ASSERT_EQ(length, strlen(row.b)) << row.a;
        EXPECT_EQ(platform::posix::same_ignoring_case(row.a, row.b, length), row.same)
            << row.a << " / " << row.b;
    }
}

#endif

// Windows opens these as devices (every object would "hold" NUL) or writes into a stream of the
// file: no lock path is formed, and Lock is refused. Names that only look like them are files.
// On POSIX they are all plain names.
TEST_F(Spellings, DevicesAndStreamsFormNoLockPathOnWindows) {
    write_file(dir / "f.dat", "data");
    const struct Row {
        std::string path;
        bool device_or_stream;
        const char* ext;
    } rows[] = {
        {dir / "NUL", true, "lck"},        {dir / "nul.dat", true, "lck"},
        {dir / "CON.txt", true, "lck"},    {dir / "Con .txt", true, "lck"},
        {dir / "COM1", true, "lck"},       {dir / "lpt9.log", true, "lck"},
        {dir / "AUX.tar.gz", true, "lck"}, {dir / "f.dat:stream", true, "lck"},
        {dir / "f.dat", true, ":stream"},  {dir / "CONSOLE.txt", false, "lck"},
        {dir / "COM10.dat", false, "lck"}, {dir / "LPT0.dat", false, "lck"},
        {dir / "NULL", false, "lck"},
    };
#if defined(_WIN32)
    const bool windows = true;
#else
    const bool windows = false;
#endif
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path + " " + row.ext);
        const bool refused = windows && row.device_or_stream;
        if (!refused) write_file(row.path, "data");
        CzuTandrel file(row.path.c_str(), FILE_TYPE_SINGLE, row.ext);
        EXPECT_EQ(lock_path(file).empty(), refused);
        EXPECT_EQ(file.Lock(), refused ? 0 : 1);
        if (!refused) {
            EXPECT_NE(file.Unlock(), 0);
        }
    }
    EXPECT_EQ(read_file(dir / "f.dat"), "data");
    EXPECT_EQ(lock_files(dir.path()), 0u);
}

// Folders nested until the guarded path has length characters; the file is made in the last.
std::string deep_path(const std::string& root, size_t length, const std::string& name) {
    std::string path = root;
    while (path.size() + 1 + name.size() < length) {
        const size_t room = length - path.size() - 1 - name.size();
        // Folders of 60 characters, and the last one of what is left.
        const size_t folder = room > 121 ? 60 : room - 1;
        path += separator() + std::string(folder, 'd');
        platform::os().create_dir(path.c_str());
    }
    return path + separator() + name;
}

// The whole cycle at lengths that the 8-bit calls of Windows cannot take, up to the 511
// characters that a guarded path may have.
TEST_F(Spellings, LongPathsLockCopyRollBackAndUnlock) {
    for (const size_t length : {size_t(300), size_t(400), size_t(511)}) {
        SCOPED_TRACE(length);
        const std::string root = dir / std::to_string(length);
        platform::os().create_dir(root.c_str());
        const std::string guarded = deep_path(root, length, "f.dat");
        ASSERT_EQ(guarded.size(), length);
        put(guarded, "original");
        const std::string copy = dir / (std::to_string(length) + ".bak");
        CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
        ASSERT_FALSE(lock_path(file).empty());
        ASSERT_EQ(file.Lock(), 1);
        CzuTandrel other(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
        EXPECT_EQ(other.GetLockState(), LS_LIVE);
        EXPECT_EQ(other.Lock(), 0);
        ASSERT_EQ(file.CreateCopy(copy.c_str()), 1);
        EXPECT_EQ(get(copy), "original");
        put(guarded, "edited");
        ASSERT_EQ(file.Rollback(), 1)
            << (messages.shown().empty() ? "" : messages.shown().back().text);
        EXPECT_EQ(get(guarded), "original");
        EXPECT_NE(file.Unlock(), 0);
        EXPECT_FALSE(platform::os().exists(lock_path(file).c_str()));
        EXPECT_EQ(other.GetLockState(), LS_NONE);
    }
    EXPECT_EQ(messages.shown().size(), 3u) << "one refusal per length, naming the holder";
}

#if defined(_WIN32)

// A Windows program names the file in its code page (ü is 0xFC in 1252), a Linux one in UTF-8
// under another case (Ü): one lock file between them, whichever comes first.
TEST_F(Spellings, WindowsAndLinuxMeetAtOneLockFileAcrossCase) {
    const std::string helper = linux_helper(), folder = unix_path(dir.path());
    if (helper.empty() || folder.empty())
        GTEST_SKIP() << "needs Wine and the native helper in TANDREL_NATIVE_HELPER";
    if (GetACP() != 1252) GTEST_SKIP() << "needs the code page 1252, where 0xFC is ü";
    const std::string guarded = dir / "\xFC"
                                      "bersicht.dat";
    // The arguments of a Linux program are turned from the code page into UTF-8 on their way:
    // 0xDC, Ü, arrives as its two bytes of UTF-8.
    const std::string from_linux = folder + "/\xDC"
                                            "bersicht.dat";
    write_file(guarded, "data");
    {
        CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
        ASSERT_EQ(file.Lock(), 1);
        ChildProcess linux_taker(helper, {"lock-leave", from_linux});
        std::string line = linux_taker.read_line();
        EXPECT_EQ(line.rfind("message Error: The file is currently locked by", 0), 0u) << line;
        EXPECT_EQ(linux_taker.read_line(), "locked 0");
        EXPECT_NE(file.Unlock(), 0);
    }
    ChildProcess linux_holder(helper, {"lock-hold", from_linux, "1500"});
    ASSERT_EQ(linux_holder.read_line(), "locked 1");
    CzuTandrel file(guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    EXPECT_EQ(file.Lock(), 0);
    EXPECT_EQ(lock_files(dir.path()), 1u);
    EXPECT_EQ(linux_holder.read_line(), "unlocked 1");
    EXPECT_EQ(lock_files(dir.path()), 0u);
}

#endif

} // namespace
} // namespace tandrel::test
