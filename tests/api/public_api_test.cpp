// The library as a host sees it: the public header and the shared library or DLL alone.
#include <gtest/gtest.h>

#include <string>

#include "tandrel/tandrel.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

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

struct Counter : CzuTandrel {
    static DWORD& value() { return m_dwNextCookie; }
};

#if defined(_WIN32)
// The counter is alone in the DLL's shared section: a second process that loads the DLL advances
// the very counter that this one reads.
TEST(PublicApi, CopyCounterIsSharedByEveryProcessThatLoadsTheDll) {
    const DWORD before = Counter::value();
    ChildProcess helper("tandrel_api_helper", {"cookie-advance", "3"});
    ASSERT_TRUE(helper.started());
    EXPECT_EQ(std::stoul(helper.read_line()), before + 3);
    EXPECT_EQ(helper.wait(), 0);
    EXPECT_EQ(Counter::value(), before + 3);
}
#else
TEST(PublicApi, CopyCounterStartsAtOne) {
    EXPECT_EQ(Counter::value(), 1u) << "the class's own storage, before any copy";
}
#endif

} // namespace
} // namespace tandrel::test
