// Reading the entries of a lock file, whoever wrote it.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "tandrel/tandrel.h"
#include "tests/support/read_only.h"
#include "tests/support/temp_dir.h"

namespace tandrel::test {
namespace {

// Checks how the entries of a lock file are read back from text that the tests write themselves,
// without any call to Lock. Reader opens up GetLockFileInfo for a data file such as proj.dat,
// whose lock file is proj.lck beside it. Its entry() fills a 512-byte buffer with 'z' and a final
// zero before the call, so a buffer left alone comes back as 511 z's and can be told from an empty
// value. A capacity passed to it must not exceed 512.
struct Reader : CzuTandrel {
    explicit Reader(const std::string& path) : CzuTandrel(path.c_str(), FILE_TYPE_SINGLE, "lck") {}
    using CzuTandrel::GetLockFileInfo;
    std::string entry(enumLFEntryType type, int capacity = 512) const {
        char value[512];
        memset(value, 'z', sizeof value);
        value[511] = '\0';
        GetLockFileInfo(value, capacity, type);
        return value;
    }
};

const std::string kUntouched(511, 'z');

TEST(LockFileReader, ReadsEachEntryOfAWrittenLockFile) {
    TempDir dir;
    const Reader file(dir / "proj.dat");
    write_file(dir / "proj.lck", "UserName:ann$PC1\nLockTime:Wed Nov  1 22:13:20 2023\n"
                                 "CopyFile: /copies/Temp1.dat");
    EXPECT_EQ(file.entry(LF_ENTRY_USERNAME), "ann$PC1");
    EXPECT_EQ(file.entry(LF_ENTRY_LOCKTIME), "Wed Nov  1 22:13:20 2023");
    // The value starts right after the colon, so the space before the path belongs to it.
    EXPECT_EQ(file.entry(LF_ENTRY_COPYFILE), " /copies/Temp1.dat");
}

TEST(LockFileReader, BuffersAndCapacities) {
    TempDir dir;
    const Reader file(dir / "proj.dat");
    write_file(dir / "proj.lck", "UserName:ann$PC1\nLockTime:Wed Nov  1 22:13:20 2023\n");
    const struct {
        int type;
        int capacity;
        // Compared over all 511 bytes, past the terminator: capacity 4 gives "ann", a zero and 507
        // untouched z's, and capacity 1 only the zero.
        std::string value;
    } cases[] = {
        {3, 512, kUntouched},
        {-1, 512, kUntouched},
        {LF_ENTRY_USERNAME, 0, kUntouched},
        {LF_ENTRY_USERNAME, -1, kUntouched},
        {LF_ENTRY_USERNAME, 1, std::string(1, '\0') + std::string(510, 'z')},
        {LF_ENTRY_USERNAME, 4, "ann" + std::string(1, '\0') + std::string(507, 'z')},
    };
    for (const auto& c : cases) {
        char value[512];
        memset(value, 'z', sizeof value);
        value[511] = '\0';
        file.GetLockFileInfo(value, c.capacity, static_cast<enumLFEntryType>(c.type));
        EXPECT_EQ(std::string(value, 511), c.value.substr(0, 511))
            << "entry " << c.type << ", capacity " << c.capacity;
    }
    char value[8] = "keep";
    // The cast picks the overload that takes text; a bare nullptr would not convert to the enum.
    file.GetLockFileInfo(value, 8, static_cast<const char*>(nullptr));
    EXPECT_STREQ(value, "keep");
}

TEST(LockFileReader, ReadsWhatTheTextSays) {
    TempDir dir;
    const Reader file(dir / "proj.dat");
    // An entry is the first place its word occurs, even inside another value: in
    // "UserName:LockTime$PC1" the word LockTime is found in the user name, one character ('$') is
    // skipped, and the time reads "PC1". Only '\n' ends a value, so a '\r' stays in it.
    const struct {
        const char* content;
        std::string user, time, copy;
    } cases[] = {
        {"UserName:LockTime$PC1\nLockTime:Wed Nov  1 22:13:20 2023\n", "LockTime$PC1", "PC1", ""},
        {"UserName:ann$PC1\r\nLockTime:Wed Nov  1 22:13:20 2023\r\n", "ann$PC1\r",
         "Wed Nov  1 22:13:20 2023\r", ""},
        {"", "", "", ""},
        {"LockTime:Thu\nsomething", "", "Thu", ""},
        {"UserName", "", "", ""},
    };
    for (const auto& c : cases) {
        write_file(dir / "proj.lck", c.content);
        EXPECT_EQ(file.entry(LF_ENTRY_USERNAME), c.user) << c.content;
        EXPECT_EQ(file.entry(LF_ENTRY_LOCKTIME), c.time) << c.content;
        EXPECT_EQ(file.entry(LF_ENTRY_COPYFILE), c.copy) << c.content;
    }
    EXPECT_EQ(std::remove((dir / "proj.lck").c_str()), 0);
    // A missing file gives an empty value, as a missing entry does, not an untouched buffer.
    EXPECT_EQ(file.entry(LF_ENTRY_USERNAME), "") << "no lock file";
}

TEST(LockFileReader, OnlyTheFirst1000BytesCount) {
    TempDir dir;
    const Reader file(dir / "proj.dat");
    // The word starts at byte 995, so the limit cuts it to "UserN"; after 980 dashes the whole
    // line ends at byte 997 and fits.
    write_file(dir / "proj.lck", std::string(995, '-') + "UserName:ann$PC1\n");
    EXPECT_EQ(file.entry(LF_ENTRY_USERNAME), "");
    write_file(dir / "proj.lck", std::string(980, '-') + "UserName:ann$PC1\n");
    EXPECT_EQ(file.entry(LF_ENTRY_USERNAME), "ann$PC1");
}

TEST(LockFileReader, ALockFileThatMayNotBeWrittenIsReadAllTheSame) {
    TempDir dir;
    const std::string folder = dir / "ro";
    const ReadOnlyFolder read_only(folder, [](const std::string& f) {
        write_file(f + "/proj.dat", "data");
        write_file(f + "/proj.lck", "UserName:ann$PC1\nLockTime:x\n");
    });
    if (!read_only.ready()) GTEST_SKIP() << read_only.reason();
    const Reader file(folder + "/proj.dat");
    // A plain read first shows that the file is readable, so a failure below lies with the reader.
    EXPECT_EQ(read_file(folder + "/proj.lck"), "UserName:ann$PC1\nLockTime:x\n");
    EXPECT_EQ(file.entry(LF_ENTRY_USERNAME), "ann$PC1") << "readers only read";
}

} // namespace
} // namespace tandrel::test
