// The identity strings: how the names and the adapter text are composed, every failing name, and
// the real machine without fakes.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "platform/platform.h"
#include "tandrel/identity.h"
#include "tests/identity/netbios_script.h"

namespace tandrel::test {
namespace {

using platform::ScopedOverride;
using platform::Table;

// Checks how CzuSysUtil joins the user name to the computer name and to the adapter text with a
// "$". The fixture swaps the platform's two name calls and NetBIOS for fakes that answer from
// globals and a script. An object keeps what it read when constructed, so a test sets the globals
// first and builds the object afterwards. The last test uses no fixture and reads the real
// machine.
std::string g_user, g_computer;
bool g_user_fails, g_computer_fails;

// A failing call leaves garbage in the buffer, as nothing forbids it to.
int fake_name(const std::string& name, bool fails, char* buffer, DWORD* size) {
    if (fails) {
        memset(buffer, 'G', *size - 1);
        buffer[*size - 1] = '\0';
        return 0;
    }
    // The size counts the terminator, so "ann" needs 4 bytes.
    if (name.size() + 1 > *size) return 0;
    // The size is not updated on success, so the caller has to rely on the terminator for the
    // length.
    memcpy(buffer, name.c_str(), name.size() + 1);
    return 1;
}
int fake_user(char* buffer, DWORD* size) {
    return fake_name(g_user, g_user_fails, buffer, size);
}
int fake_computer(char* buffer, DWORD* size) {
    return fake_name(g_computer, g_computer_fails, buffer, size);
}

class SysUtil : public ::testing::Test {
protected:
    // The globals outlive a test, and some tests leave a failure flag set, so they are reset
    // before each one.
    void SetUp() override {
        g_user = "ann";
        g_computer = "PC1";
        g_user_fails = g_computer_fails = false;
    }
    ScopedOverride<decltype(Table::user_name)> user_{&Table::user_name, fake_user};
    ScopedOverride<decltype(Table::computer_name)> computer_{&Table::computer_name, fake_computer};
    ScriptedNetbios netbios_{{0, {{0, 0, 0, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}}}, {}}};
};

TEST_F(SysUtil, AnnOnPC1) {
    const CzuSysUtil id;
    EXPECT_STREQ(id.GetUsrName(), "ann$PC1");
    EXPECT_STREQ(id.GetUsrID(), "ann$001a2b3c4d5e");
    EXPECT_STREQ(id.GetWndUsrName(), "ann");
    EXPECT_STREQ(id.GetComputerNameA(), "PC1");
    EXPECT_STREQ(id.GetAdapterAddress(), "001a2b3c4d5e");
    EXPECT_EQ(id.IsAdapterAddressValid(), 1);
    EXPECT_EQ(id.IsUserNameValid(), 1);
    EXPECT_EQ(id.IsComputerNameValid(), 1);
}

TEST_F(SysUtil, NoQualifyingAdapter) {
    // Overwrites the fixture's script, which is not put back afterwards; the next fixture installs
    // its own.
    ScriptedNetbios zeros({0, {{0, 0, 0, {0, 0, 0, 0, 0, 0}}}, {}});
    const CzuSysUtil id;
    EXPECT_STREQ(id.GetAdapterAddress(), "NNNNNNNNNNNN");
    EXPECT_EQ(id.IsAdapterAddressValid(), 0);
    EXPECT_STREQ(id.GetUsrID(), "ann$NNNNNNNNNNNN");
    EXPECT_STREQ(id.GetUsrName(), "ann$PC1");
}

TEST_F(SysUtil, LongestNamesFit) {
    // With terminators these names need 257 and 16 bytes. A smaller buffer in the library would
    // make the fake fail and the lengths below fall short: 256 + 1 + 15 = 272 and 256 + 1 + 12 =
    // 269.
    g_user = std::string(256, 'u');
    g_computer = std::string(15, 'C');
    const CzuSysUtil id;
    EXPECT_EQ(strlen(id.GetUsrName()), 272u);
    EXPECT_EQ(strlen(id.GetUsrID()), 269u);
    EXPECT_EQ(std::string(id.GetUsrName()), g_user + "$" + g_computer);
}

TEST_F(SysUtil, AFailedNameContributesNothing) {
    const struct {
        bool user_fails, computer_fails;
        const char *holder, *id;
    } cases[] = {
        {true, false, "$PC1", "$001a2b3c4d5e"},
        {false, true, "ann$", "ann$001a2b3c4d5e"},
        {true, true, "$", "$001a2b3c4d5e"},
    };
    for (const auto& c : cases) {
        g_user_fails = c.user_fails;
        g_computer_fails = c.computer_fails;
        const CzuSysUtil id;
        EXPECT_STREQ(id.GetUsrName(), c.holder);
        EXPECT_STREQ(id.GetUsrID(), c.id);
        EXPECT_EQ(id.IsUserNameValid(), !c.user_fails);
        EXPECT_EQ(id.IsComputerNameValid(), !c.computer_fails);
        // The fake left a buffer full of G's, so an empty string shows that the return value was
        // heeded.
        EXPECT_STREQ(id.GetWndUsrName(), c.user_fails ? "" : "ann");
        EXPECT_STREQ(id.GetComputerNameA(), c.computer_fails ? "" : "PC1");
    }
}

TEST_F(SysUtil, CopyAndMoveAssignment) {
    CzuSysUtil a;
    g_user = "bob";
    g_computer_fails = true;
    // Built after the globals changed, so b and c differ from a in names and validity, and a
    // skipped field would show.
    CzuSysUtil b, c;
    ASSERT_STREQ(b.GetUsrName(), "bob$");
    b = a;
    c = std::move(a);
    // The moved-from object is included: it must keep its strings.
    for (const CzuSysUtil* id : {&a, &b, &c}) {
        EXPECT_STREQ(id->GetUsrName(), "ann$PC1");
        EXPECT_STREQ(id->GetUsrID(), "ann$001a2b3c4d5e");
        EXPECT_STREQ(id->GetComputerNameA(), "PC1");
        EXPECT_EQ(id->IsComputerNameValid(), 1);
    }
}

TEST(SysUtilOnThisMachine, HolderNameIsUserDollarComputer) {
    char user[257], computer[16];
    DWORD size = sizeof user;
    ASSERT_TRUE(platform::os().user_name(user, &size));
    // The call may have changed the size, so it is set again for the shorter buffer.
    size = sizeof computer;
    ASSERT_TRUE(platform::os().computer_name(computer, &size));
    const CzuSysUtil first, second;
    EXPECT_EQ(std::string(first.GetUsrName()), std::string(user) + "$" + computer);
    EXPECT_STREQ(first.GetUsrName(), second.GetUsrName());
    // The adapter part depends on the machine, so two objects are compared with each other instead
    // of with a fixed text.
    EXPECT_STREQ(first.GetUsrID(), second.GetUsrID());
    printf("holder %s, user ID %s\n", first.GetUsrName(), first.GetUsrID());
}

} // namespace
} // namespace tandrel::test
