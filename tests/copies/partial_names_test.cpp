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
        char name[kPartialCapacity];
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
}

// A partial name is longer than its file's path, which may have 511 characters; a name of its own
// keeps within the 255 bytes a name may have, with a short form of a long file name that still
// tells that file's partial names from those of any other.
TEST(PartialNames, FitLongPathsAndLongNames) {
    const FakeIdentity here("ann", "ABCDEFGHIJKLMNO"); // the longest name a partial name carries
    const std::string folder = "folder/" + std::string(250, 'f') + "/";
    const std::string suffix = ".ABCDEFGHIJKLMNO." + std::to_string(os().process_id()) + ".";
    const auto stem_of = [](const std::string& base) {
        char stem[kStemCapacity];
        partial_stem(base.c_str(), stem);
        return std::string(stem);
    };
    const std::string most(kNameLimit - kPartialExtra, 'n'); // the longest name kept whole
    const struct {
        std::string base;
        bool whole; // the partial name carries the whole name
    } cases[] = {
        {"proj.dat", true},
        {std::string(511 - folder.size(), 'p'), false},
        {most, true},
        {most + "n", false},
        {std::string(250, 'n'), false},
        {std::string(194, 'n') + "\xc3\xa4" + std::string(60, 'n'), false},
    };
    for (const auto& c : cases) {
        char name[kPartialCapacity];
        ASSERT_TRUE(partial_name((folder + c.base).c_str(), name)) << c.base.size();
        const std::string text = name;
        ASSERT_EQ(text.substr(0, folder.size()), folder);
        const std::string own = text.substr(folder.size());
        EXPECT_LE(own.size(), kNameLimit) << c.base.size();
        const std::string stem = stem_of(c.base);
        EXPECT_EQ(own.substr(0, stem.size() + suffix.size()), stem + suffix) << c.base.size();
        EXPECT_EQ(stem == c.base, c.whole) << c.base.size();
        char computer[kComputerCapacity];
        uint32_t pid = 0;
        EXPECT_TRUE(partial_writer(own.c_str(), computer, &pid)) << own;
        EXPECT_EQ(pid, os().process_id());
        if (c.whole) continue;
        EXPECT_EQ(stem.size(), kNameLimit - kPartialExtra) << c.base.size();
        EXPECT_EQ(stem.substr(0, stem.size() - 9), c.base.substr(0, stem.size() - 9));
        EXPECT_EQ(stem[stem.size() - 9], '~');
    }
    // A path of 511 characters with a short name.
    const std::string deep = "folder/" + std::string(200, 'f') + "/" + std::string(200, 'g') + "/" +
                             std::string(93, 'h') + "/proj.dat";
    ASSERT_EQ(deep.size(), 511u);
    char name[kPartialCapacity];
    ASSERT_TRUE(partial_name(deep.c_str(), name));
    EXPECT_EQ(std::string(name).substr(0, deep.size() + suffix.size()), deep + suffix);
    EXPECT_EQ(strlen(name), deep.size() + suffix.size() + 8 + strlen(kPartialSuffix));
    // A cut never splits a character of two bytes.
    EXPECT_EQ(stem_of(std::string(193, 'n') + "\xc3\xa4" + std::string(60, 'n')).size(),
              kNameLimit - kPartialExtra - 1);
    // Long names that differ only past the cut have partial names of their own; letter case,
    // which names do not differ by, makes no other one.
    const std::string start(240, 'n');
    EXPECT_NE(stem_of(start + "a.bak"), stem_of(start + "b.bak"));
    EXPECT_EQ(stem_of(start + "a.bak"), stem_of(start + "A.BAK"));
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
        char name[kPartialCapacity], computer[kComputerCapacity];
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
