// The network adapter address: every outcome of the NetBIOS walk, the control blocks it issues,
// and copies that each own their slots.
#include <gtest/gtest.h>

#include <string>

#include "tandrel/identity.h"
#include "tests/identity/netbios_script.h"

namespace tandrel::test {
namespace {

// Checks CzuNetAdapter against a scripted NetBIOS. Constructing the adapter does the whole walk
// and keeps the outcome, so a ScriptedNetbios must be in place before the adapter is built, and
// GetCardAddress then answers without further calls. Script and call log share one static object,
// which a new ScriptedNetbios overwrites, so the log starts empty again.
constexpr UCHAR kFail = 0x23;
#define ZERO                                                                                       \
    { 0, 0, 0, 0, 0, 0 }
#define ADDR                                                                                       \
    { 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E }

struct Outcome {
    const char* what;
    NetbiosScript script;
    UCHAR ret_code;
    const char* address;
    int result;
};

TEST(NetAdapter, OutcomesOfTheWalk) {
    // Adapters read as number, reset code, status code, address. Zero addresses are passed over,
    // and the first slot with an address or a failure decides: a failed reset on LANA 0 gives "Y"
    // although LANA 1 has an address, while an address on LANA 0 outlives a failure on LANA 1.
    const Outcome cases[] = {
        {"enumeration fails", {kFail, {}, {}}, kFail, "NNNNNNNNNNNN", 0},
        {"no LANA", {NRC_GOODRET, {}, {}}, 0, "NNNNNNNNNNNN", 0},
        {"all addresses zero", {0, {{0, 0, 0, ZERO}, {1, 0, 0, ZERO}}, {}}, 0, "NNNNNNNNNNNN", 0},
        {"zero, then an address",
         {0, {{2, 0, 0, ZERO}, {5, 0, 0, ADDR}}, {}},
         0,
         "001a2b3c4d5e",
         1},
        {"first reset fails", {0, {{0, kFail, 0, ADDR}, {1, 0, 0, ADDR}}, {}}, 0, "Y", 1},
        {"third status fails after two zeros",
         {0, {{0, 0, 0, ZERO}, {1, 0, 0, ZERO}, {2, 0, kFail, ADDR}}, {}},
         0,
         "Y",
         1},
        {"an address, then a failure",
         {0, {{0, 0, 0, ADDR}, {1, 0, kFail, ZERO}}, {}},
         0,
         "001a2b3c4d5e",
         1},
        {"digits in lower case, zeros kept",
         {0, {{0, 0, 0, {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}}}, {}},
         0,
         "0a0b0c0d0e0f",
         1},
    };
    for (const Outcome& c : cases) {
        ScriptedNetbios netbios(c.script);
        CzuNetAdapter adapter;
        char address[13] = "untouched";
        EXPECT_EQ(adapter.GetCardAddress(address), c.result) << c.what;
        EXPECT_STREQ(address, c.address) << c.what;
        // Reflects the enumeration alone: cases with a failing reset or status query still expect
        // 0.
        EXPECT_EQ(adapter.GetNCBRetCode(), c.ret_code) << c.what;
    }
}

// The control block with only the named fields set; the buffer is compared apart.
NCB expected(UCHAR command, UCHAR lana, uint16_t length) {
    NCB ncb;
    // Clears padding and reserved bytes too, because whole blocks are compared with memcmp.
    memset(&ncb, 0, sizeof ncb);
    ncb.ncb_command = command;
    ncb.ncb_lana_num = lana;
    ncb.ncb_length = length;
    if (command == NCBASTAT) memcpy(ncb.ncb_callname, "*               ", NCBNAMSZ);
    return ncb;
}

TEST(NetAdapter, IssuesOneEnumerationThenAResetAndAStatusPerLana) {
    // The gaps expose a walk that passes the index instead of the LANA number, and 9 must still be
    // queried after 7 has given an address.
    ScriptedNetbios netbios({0, {{3, 0, 0, ZERO}, {7, 0, 0, ADDR}, {9, 0, 0, ZERO}}, {}});
    CzuNetAdapter adapter;
    const std::vector<NCB>& calls = script().calls;
    ASSERT_EQ(calls.size(), 1u + 2u * 3u);
    const NCB wanted[] = {expected(NCBENUM, 0, 256),  expected(NCBRESET, 3, 0),
                          expected(NCBASTAT, 3, 600), expected(NCBRESET, 7, 0),
                          expected(NCBASTAT, 7, 600), expected(NCBRESET, 9, 0),
                          expected(NCBASTAT, 9, 600)};
    for (size_t i = 0; i < calls.size(); ++i) {
        NCB seen = calls[i];
        // The buffer's address is not predictable, so only its presence is checked before it is
        // nulled for the comparison.
        EXPECT_EQ(seen.ncb_buffer != nullptr, wanted[i].ncb_command != NCBRESET) << i;
        seen.ncb_buffer = nullptr;
        EXPECT_EQ(memcmp(&seen, &wanted[i], sizeof seen), 0) << "call " << i;
    }

    char address[13];
    EXPECT_EQ(adapter.GetCardAddress(address), 1);
    EXPECT_EQ(adapter.GetCardAddress(address), 1);
    EXPECT_STREQ(address, "001a2b3c4d5e");
    EXPECT_EQ(script().calls.size(), 7u) << "answers come from the snapshot";
    EXPECT_EQ(adapter.GetCardAddress(nullptr), 0);
}

TEST(NetAdapter, CopiesOwnTheirSlotsWhateverTheOrderOfDestruction) {
    for (int source_first = 0; source_first < 2; ++source_first) {
        CzuNetAdapter* target;
        CzuNetAdapter* source;
        {
            // One slot here against two in the source, whose address sits in the second, so the
            // assignment has to replace the slot count as well as the contents.
            ScriptedNetbios none({0, {{0, 0, 0, ZERO}}, {}});
            target = new CzuNetAdapter;
        }
        {
            ScriptedNetbios two({0, {{0, 0, 0, ZERO}, {1, 0, 0, ADDR}}, {}});
            source = new CzuNetAdapter;
        }
        *target = *source;
        *target = *target;
        CzuNetAdapter constructed(*source);
        // With the source gone, slots shared with it would be read after being freed below, and
        // freed twice in either order.
        if (source_first) delete source;
        char address[13];
        EXPECT_EQ(target->GetCardAddress(address), 1);
        EXPECT_STREQ(address, "001a2b3c4d5e");
        EXPECT_EQ(constructed.GetCardAddress(address), 1);
        EXPECT_EQ(target->GetNCBRetCode(), 0);
        delete target;
        if (!source_first) delete source;
    }
}

} // namespace
} // namespace tandrel::test
