// The library as a host sees it: the public header and the shared library or DLL alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tandrel/tandrel.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "vizuvor.h"

#if !defined(_WIN32)
// Other headers of a host declare these global names with types of their own; Tandrel's headers
// keep theirs in a namespace, so both compile side by side.
typedef unsigned long DWORD;
typedef long HANDLE;
struct LANA_ENUM {
    int other;
};
static_assert(sizeof(tandrel::win::DWORD) == 4, "DWORD is 32 bits, as on Windows");
#endif

namespace tandrel::test {
namespace {

TEST(PublicApi, ExportsTheClassAndTheClassifier) {
    EXPECT_EQ(TRGetFileType(".qrx"), FILE_TYPE_ARCHIVE);
    EXPECT_EQ(TRGetFileType("D04"), FILE_TYPE_MULTIPART);
    EXPECT_EQ(TRGetFileType(""), -1);

    TempDir dir;
    for (const char* member : {"proj.d01", "proj.d02", "proj.d03", "proj.d04", "proj.d05"})
        write_file(dir / member, member);
    CzuTandrel* file = new CzuTandrel((dir / "proj.D03").c_str(), FILE_TYPE_MULTIPART, "lck");
    char text[512];
    file->GetLockFilePath(text);
    EXPECT_EQ(std::string(text), dir / "proj.lck");
    file->GetFileName(text);
    EXPECT_STREQ(text, "proj.D03");
    EXPECT_EQ(file->IsFilePathValid(), 1);
    EXPECT_EQ(file->IsLocked(), 0);
    CzuTandrel copy(*file);
    delete file;
    copy.GetFileNameNoExt(text);
    EXPECT_STREQ(text, "proj");
}

struct Shown {
    std::vector<std::string> texts, captions;
};

void record(const char* text, const char* caption, void* context) {
    static_cast<Shown*>(context)->texts.push_back(text);
    static_cast<Shown*>(context)->captions.push_back(caption);
}

// A host's handler gets both messages, exactly as the box would show them; without one, or after
// setting none again, they go where they always went.
TEST(PublicApi, TheHostsHandlerReceivesBothMessages) {
    TempDir dir;
    write_file(dir / "proj.dat", "data");
    write_file(dir / "proj.lck", "UserName:bob$PC2\nLockTime:Thu Nov  2 08:00:00 2023\n");
    Shown shown;
    TRSetMessageHandler(record, &shown);
    CzuTandrel missing((dir / "missing.dat").c_str(), FILE_TYPE_SINGLE, "lck");
    CzuTandrel held((dir / "proj.dat").c_str(), FILE_TYPE_SINGLE, "lck");
    EXPECT_EQ(missing.Lock(), 0);
    EXPECT_EQ(held.Lock(), 0);
    TRSetMessageHandler(nullptr, &shown);
    ASSERT_EQ(shown.texts.size(), 2u);
    EXPECT_EQ(shown.texts[0], "The file you are trying to lock doesn't exist!");
    EXPECT_EQ(shown.texts[1], "The file is currently locked by bob$PC2\nat the time Thu Nov  2 "
                              "08:00:00 2023.");
    EXPECT_EQ(shown.captions, (std::vector<std::string>{"Error", "Error"}));
#if !defined(_WIN32) // the default on Windows is a modal box that nobody here would close
    testing::internal::CaptureStderr();
    EXPECT_EQ(missing.Lock(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: The file you are trying to lock doesn't exist!\n");
    EXPECT_EQ(shown.texts.size(), 2u);
#endif
}

TEST(PublicApi, ExportsTheIdentityClasses) {
    const CzuSysUtil first;
    CzuSysUtil second;
    second = first;
    EXPECT_STREQ(second.GetUsrName(), first.GetUsrName());
    EXPECT_EQ(std::string(first.GetUsrName()),
              std::string(first.GetWndUsrName()) + "$" + first.GetComputerNameA());
    CzuNetAdapter adapter;
    char address[13];
    EXPECT_EQ(adapter.GetCardAddress(address), first.IsAdapterAddressValid());
    EXPECT_STREQ(address, first.GetAdapterAddress());
}

// The whole editing cycle of each kind, through the shared library or DLL alone: lock, copy,
// change, roll back; copy again, change, commit; unlock.
TEST(PublicApi, TheWholeEditingCycleOfEachKind) {
    TempDir dir;
    const std::string copies = dir / "copies";
    std::filesystem::create_directories(copies);
    ZuRegSetProductInfo("Current Product", "Quorant");
    ZuRegInitializeProduct("Quorant", 0);
    ZuRegSetUserInfo("InstallDir", "ClipboardDir", copies.c_str());

    const struct {
        enumFileType kind;
        std::vector<std::string> files;
        std::string prefix;
    } kinds[] = {
        {FILE_TYPE_SINGLE, {"proj.dat"}, ""},
        {FILE_TYPE_MULTIPART, {"proj.d01", "proj.d02", "proj.d03", "proj.d04", "proj.d05"}, ""},
        {FILE_TYPE_ARCHIVE, {"proj.qrx"}, std::string("PK\3\4", 4)},
    };
    for (const auto& k : kinds) {
        for (const std::string& name : k.files)
            write_file(dir / name, k.prefix + "original " + name);
        const auto all_are = [&](const std::string& state) {
            for (const std::string& name : k.files)
                if (read_file(dir / name) != k.prefix + state + " " + name) return false;
            return true;
        };
        {
            CzuTandrelLk file((dir / k.files[0]).c_str(), k.kind, "lck");
            ASSERT_EQ(file.IsLockedByMe(), 1) << k.kind;
            EXPECT_EQ(file.GetLockState(), LS_LIVE);
            EXPECT_EQ(TRGetLockState((dir / "proj.lck").c_str()), LS_LIVE);
            long long made = 0;
            EXPECT_NE(TRGetLockFileMade((dir / "proj.lck").c_str(), &made), 0);
            TRLockInfo info;
            EXPECT_EQ(TRReadLockFile((dir / "proj.lck").c_str(), &info), 1);
            EXPECT_EQ(info.state, LS_LIVE);
            EXPECT_EQ(file.TakeOverLock(0), 1) << "the holder holds it already";
            ASSERT_EQ(file.CreateCopy(), 1);
            for (const std::string& name : k.files)
                write_file(dir / name, k.prefix + "changed " + name);
            EXPECT_EQ(file.Rollback(), 1);
            EXPECT_TRUE(all_are("original")) << k.kind;

            ASSERT_EQ(file.CreateCopy(), 1);
            char copy[512];
            file.GetCopyFilePath(copy);
            for (const std::string& name : k.files)
                write_file(dir / name, k.prefix + "changed " + name);
            EXPECT_EQ(file.Commit(), 1);
            EXPECT_TRUE(all_are("changed")) << k.kind;
            EXPECT_FALSE(file_exists(copy)) << "the copy is gone";
            EXPECT_EQ(file.HasMyCopy(), 0);
        }
        EXPECT_FALSE(file_exists(dir / "proj.lck")) << k.kind;
        EXPECT_EQ(TRGetLockState((dir / "proj.lck").c_str()), LS_NONE);
    }
}

// Two processes making temporary copies at once never take the same number.
TEST(PublicApi, ConcurrentTemporaryCopiesTakeDistinctNumbers) {
    TempDir dir;
    ZuRegSetProductInfo("Current Product", "Quorant");
    ZuRegInitializeProduct("Quorant", 0);
    ZuRegSetUserInfo("InstallDir", "ClipboardDir", dir.path().c_str());
    write_file(dir / "a.dat", "a");
    write_file(dir / "b.dat", "b");
    ChildProcess first("tandrel_api_helper", {"copies", dir / "a.dat", "300"});
    ChildProcess second("tandrel_api_helper", {"copies", dir / "b.dat", "300"});
    std::set<unsigned long> numbers;
    for (ChildProcess* helper : {&first, &second}) {
        for (int i = 0; i < 300; ++i) {
            const std::string line = helper->read_line();
            ASSERT_NE(line, "failed");
            ASSERT_FALSE(line.empty());
            EXPECT_TRUE(numbers.insert(std::stoul(line)).second) << "number " << line << " twice";
        }
        EXPECT_EQ(helper->wait(), 0);
    }
    EXPECT_EQ(numbers.size(), 600u);
}

struct Counter : CzuTandrel {
    static tandrel::win::DWORD& value() { return m_dwNextCookie; }
};

#if defined(_WIN32)
// The counter is alone in the DLL's shared section: a second process that loads the DLL advances
// the very counter that this one reads.
TEST(PublicApi, CopyCounterIsSharedByEveryProcessThatLoadsTheDll) {
    // Other tests that run at the same time load the DLL too and may take numbers meanwhile.
    const win::DWORD before = Counter::value();
    ChildProcess helper("tandrel_api_helper", {"cookie-advance", "3"});
    ASSERT_TRUE(helper.started());
    const win::DWORD seen = static_cast<win::DWORD>(std::stoul(helper.read_line()));
    EXPECT_GE(seen, before + 3);
    EXPECT_EQ(helper.wait(), 0);
    EXPECT_GE(Counter::value(), seen);
}
#else
TEST(PublicApi, CopyCounterStartsAtOne) {
    EXPECT_EQ(Counter::value(), 1u) << "the class's own storage, before any copy";
}
#endif

} // namespace
} // namespace tandrel::test
