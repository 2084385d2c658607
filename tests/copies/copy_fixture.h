// What the working-copy tests share: a guarded folder and a copy folder of their own, a fixed
// identity and clock, a counter of their own, and the archive stand-in's record of calls.
#ifndef TANDREL_TESTS_COPIES_COPY_FIXTURE_H
#define TANDREL_TESTS_COPIES_COPY_FIXTURE_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "brenta32.h"
#include "tandrel/tandrel.h"
#include "tests/support/fakes.h"
#include "tests/support/temp_dir.h"

namespace tandrel::test {

// Blocks of 4 KiB of which each differs, so that a block given to the wrong file shows.
inline std::string distinct_blocks(size_t blocks) {
    std::string text;
    for (size_t i = 0; i < blocks; ++i) {
        std::string block = "block " + std::to_string(i) + " ";
        block.resize(4096, static_cast<char>('a' + i % 26));
        text += block;
    }
    return text;
}

class Copies : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(copies);
        // The user's own folder, which copies go to only when nobody else may write it.
        std::filesystem::permissions(copies, std::filesystem::perms::owner_all);
        std::filesystem::create_directories(data);
        use_copy_folder(copies);
        brClearCallRecord();
    }

    // data/proj.dat, data/proj.d01..d05 or data/proj.qrx, each with content plus its name.
    std::string make_guarded(int kind, const std::string& content = "original") {
        if (kind == FILE_TYPE_MULTIPART) {
            for (int i = 1; i <= 5; ++i)
                write_file(in_data("proj.d0" + std::to_string(i)), content + std::to_string(i));
            return in_data("proj.D03");
        }
        if (kind == FILE_TYPE_ARCHIVE) {
            write_file(in_data("proj.qrx"), std::string("PK\3\4", 4) + content);
            return in_data("proj.qrx");
        }
        write_file(in_data("proj.dat"), content);
        return in_data("proj.dat");
    }

    std::string in_data(const std::string& name) const { return data + separator() + name; }
    std::string in_copies(const std::string& name) const { return copies + separator() + name; }

    static std::string copy_path(const CzuTandrel& file) {
        char path[512];
        file.GetCopyFilePath(path);
        return path;
    }
    static std::string copy_entry(const CzuTandrel& file) {
        char value[1024];
        file.GetLockFileInfo(value, sizeof value, LF_ENTRY_COPYFILE);
        return value;
    }
    static std::string call_record() {
        char text[8192];
        brCallRecord(text, sizeof text);
        return text;
    }

    TempDir dir;
    const std::string copies = dir / "copies";
    const std::string data = dir / "data";
    FakeIdentity identity;
    FixedClock clock;
    RecordedMessages messages;
    FakeCounter counter{3};
    // The user's own copy folder, for a setting that cannot be used, lies in the test's folder.
    platform::ScopedOverride<decltype(platform::Table::user_copy_folder)> own_folder{
        &platform::Table::user_copy_folder, [](char*, uint32_t) { return 0u; }};
};

// The lock file that Lock writes for ann on PC1 at the fixed time.
inline const std::string kLockText = "UserName:ann$PC1\nLockTime:Wed Nov  1 22:13:20 2023\n";

} // namespace tandrel::test

#endif
