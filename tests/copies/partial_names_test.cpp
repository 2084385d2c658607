// Partial names: they name their writer, computer and process, so that a file that a killed copy
// left behind can be told from one being written, and they end in a fresh random tag, so that
// nobody can take one before it is made.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <set>
#include <string>

#include "copies/copy_names.h"
#include "platform/platform.h"
#include "tests/support/fakes.h"

namespace tandrel::test {
namespace {

using platform::os;

// A process id that no process of this computer has: the highest that is free.
uint32_t gone_process() {
    uint32_t id = 4194300; // below Linux's largest pid_max, and a multiple of 4 as Windows' are
    while (os().process_alive(id))
        id -= 4;
    return id;
}

TEST(PartialNames, NameTheirWriterAndATagOfTheirOwn) {
    const FakeIdentity here("ann", "PC1");
    const std::string pid = std::to_string(os().process_id());
    const std::string stem = "folder/proj.d01." + std::string("PC1.") + pid + ".";
    std::set<std::string> tags;
    for (int i = 0; i < 64; ++i) {
        char name[kPathCapacity];
        ASSERT_TRUE(partial_name("folder/proj.d01", name));
        const std::string text = name;
        ASSERT_EQ(text.size(), stem.size() + 8 + strlen(kPartialSuffix)) << text;
        EXPECT_EQ(text.substr(0, stem.size()), stem);
        EXPECT_EQ(text.substr(text.size() - strlen(kPartialSuffix)), kPartialSuffix);
        const std::string tag = text.substr(stem.size(), 8);
        EXPECT_EQ(tag.find_first_not_of("0123456789abcdef"), std::string::npos) << tag;
        tags.insert(tag);

        char computer[kComputerCapacity] = "x";
        uint32_t writer = 0;
        ASSERT_TRUE(partial_writer(name + strlen("folder/"), computer, &writer)) << name;
        EXPECT_STREQ(computer, "PC1");
        EXPECT_EQ(writer, os().process_id());
    }
    EXPECT_EQ(tags.size(), 64u) << "a fresh tag for every name";

    const std::string longest(kPathCapacity - 1 - (stem.size() - strlen("folder/proj.d01")) - 8 -
                                  strlen(kPartialSuffix),
                              'n');
    char name[kPathCapacity];
    EXPECT_TRUE(partial_name(longest.c_str(), name)) << "511 characters fit";
    EXPECT_EQ(strlen(name), kPathCapacity - 1);
    EXPECT_FALSE(partial_name((longest + "n").c_str(), name)) << "512 do not";
}

TEST(PartialNames, CarryOnlyPlainCharactersOfTheComputersName) {
    const struct {
        const char* given;
        const char* carried;
    } cases[] = {
        {"PC1", "PC1"},
        {"my-pc_2", "my-pc_2"},
        {"PC 1.x/y", "PC_1_x_y"},
        {"\xc3\xbc"
         "ber",
         "__ber"},
        {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNO"},
        {"", "_"},
    };
    for (const auto& c : cases) {
        const FakeIdentity here("ann", c.given);
        char carried[kComputerCapacity];
        partial_computer(carried);
        EXPECT_STREQ(carried, c.carried) << c.given;
        char name[kPathCapacity], computer[kComputerCapacity];
        uint32_t pid = 0;
        ASSERT_TRUE(partial_name("proj.dat", name));
        EXPECT_TRUE(partial_writer(name, computer, &pid)) << name;
        EXPECT_STREQ(computer, c.carried);
    }
}

TEST(PartialNames, OnlyTheirOwnFormNamesAWriter) {
    const struct {
        const char* name;
        const char* computer; // null: no writer
        uint32_t pid;
    } cases[] = {
        {"proj.dat.PC1.12.deadbeef.tandrel-partial", "PC1", 12},
        {"a.B-_9.4294967295.DEADBEEF.tandrel-partial", "B-_9", 4294967295u},
        {"proj.dat.PC1.12.0000000f.tandrel-partial", "PC1", 12},
        {"proj.dat.tandrel-partial", nullptr, 0},
        {"proj.dat.3.tandrel-partial", nullptr, 0},
        {"proj.dat.PC1.12.deadbee.tandrel-partial", nullptr, 0},
        {"proj.dat.PC1.12.deadbeefa.tandrel-partial", nullptr, 0},
        {"proj.dat.PC1.12.deadbeeg.tandrel-partial", nullptr, 0},
        {"proj.dat.PC1..deadbeef.tandrel-partial", nullptr, 0},
        {"proj.dat.PC1.12345678901.deadbeef.tandrel-partial", nullptr, 0},
        {"proj.dat.PC1.4294967296.deadbeef.tandrel-partial", nullptr, 0},
        {"proj.dat..12.deadbeef.tandrel-partial", nullptr, 0},
        {"proj.dat.ABCDEFGHIJKLMNOP.12.deadbeef.tandrel-partial", nullptr, 0},
        {"proj.dat.P!C.12.deadbeef.tandrel-partial", nullptr, 0},
        {".PC1.12.deadbeef.tandrel-partial", nullptr, 0},
        {"proj.dat.PC1.12.deadbeef.tandrel-partial.bak", nullptr, 0},
        {"proj.dat.PC1.12.deadbeef.TANDREL-PARTIAL", nullptr, 0},
        {"", nullptr, 0},
    };
    for (const auto& c : cases) {
        char computer[kComputerCapacity] = "unset";
        uint32_t pid = 7;
        const bool parsed = partial_writer(c.name, computer, &pid);
        EXPECT_EQ(parsed, c.computer != nullptr) << c.name;
        if (c.computer == nullptr) {
            EXPECT_STREQ(computer, "unset") << c.name;
            EXPECT_EQ(pid, 7u) << c.name;
        } else {
            EXPECT_STREQ(computer, c.computer) << c.name;
            EXPECT_EQ(pid, c.pid) << c.name;
        }
    }
}

// What a remover of partial files asks: whether the process that wrote one still runs.
TEST(PartialNames, WritersAreToldRunningOrGone) {
    EXPECT_NE(os().process_alive(os().process_id()), 0);
    EXPECT_EQ(os().process_alive(0), 0) << "no process";
    EXPECT_EQ(os().process_alive(gone_process()), 0);
    EXPECT_EQ(os().process_alive(UINT32_MAX), 0) << "never a process group on POSIX";
}

} // namespace
} // namespace tandrel::test
