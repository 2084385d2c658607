// Each operation on a working copy against a full file system (a small tmpfs filled up) and a
// read-only one (a tmpfs remounted read-only): the result says what happened, and nothing is
// lost. Needs root for the mounts, and skips without it.
#include <stdio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/copies/copy_fixture.h"
#include "tests/support/read_only.h"

namespace tandrel::test {
namespace {

// Runs copy operations while one part lies on a mount that takes no more writes: the copy folder,
// the guarded file, the lock file or the copy itself. A block mounts small, lets a callback put
// files there while writing still works, then collects return values in rows, which report prints
// and compares at the end. In between, contents, copy path and lock text are checked, since a
// return value alone does not show that the original survived. The sizes belong together: 256 KiB
// holds a 100 KiB file, but with the filler in place there is no room for a second one.
constexpr int kSmallKib = 256;
const std::string kBig(100 * 1024, 'o');    // the original of a guarded file
const std::string kEdited(100 * 1024, 'e'); // ...and its edit, of the same size
const std::string kShort(10 * 1024, 's');   // an edit that made it shorter

// Writes into the folder until it is full.
void fill_up(const std::string& folder) {
    // Mode wb empties a filler left by an earlier call, so a second call takes back its old room
    // together with whatever was freed since. The flush after each block matters because stdio may
    // accept bytes into its buffer and meet the full disk only when it passes them on.
    FILE* file = fopen((folder + "/filler").c_str(), "wb");
    const std::string block(4096, 'f');
    while (file != nullptr && fwrite(block.data(), 1, block.size(), file) == block.size() &&
           fflush(file) == 0) {
    }
    if (file != nullptr) fclose(file);
}

struct Row {
    const char* what;
    int expected;
    int result;
};

class FullAndReadOnly : public Copies {
protected:
    void report(const char* table, const std::vector<Row>& rows) {
        // EXPECT lets the loop go on, so one wrong row does not hide those after it.
        for (const Row& row : rows) {
            printf("%-10s %-58s %d (expected %d)\n", table, row.what, row.result, row.expected);
            EXPECT_EQ(row.result, row.expected) << row.what;
        }
    }
    const std::string small = dir / "small";
};

TEST_F(FullAndReadOnly, AFullFileSystem) {
    std::vector<Row> rows;
    {
        const MountedFolder full(small, kSmallKib, false, fill_up);
        // A skip returns from the whole test, so the later blocks and the table are left out as
        // well.
        if (!full.ready()) GTEST_SKIP() << full.reason();
        CzuTandrel file(make_guarded(FILE_TYPE_SINGLE, kBig).c_str(), FILE_TYPE_SINGLE, "lck");
        ASSERT_EQ(file.Lock(), 1);
        use_copy_folder(small);
        rows.push_back({"CreateCopy into a full copy folder", 0, file.CreateCopy(nullptr)});
        rows.push_back({"CreateCopy to a path on a full disk", 0,
                        file.CreateCopy((small + "/x.bak").c_str())});
        EXPECT_EQ(copy_path(file), "");
        EXPECT_EQ(read_file(in_data("proj.lck")), kLockText);
        // rfind with position 0 tests for a prefix only, so a leftover such as x.bak with a suffix
        // is caught too, while the filler passes.
        for (const auto& entry : std::filesystem::directory_iterator(small)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name.rfind("Temp3.dat", 0) != 0 && name.rfind("x.bak", 0) != 0) << name;
        }
        EXPECT_NE(file.Unlock(), 0);
    }
    {
        // The guarded file lies on the full disk, its copy elsewhere.
        const MountedFolder full(small, kSmallKib, false, [](const std::string& folder) {
            // Written before the filler, so the original is whole and the filler gets only the
            // rest, about 156 KiB.
            write_file(folder + "/proj.dat", kBig);
            fill_up(folder);
        });
        if (!full.ready()) GTEST_SKIP() << full.reason();
        use_copy_folder(copies);
        CzuTandrel file((small + "/proj.dat").c_str(), FILE_TYPE_SINGLE, "lck");
        ASSERT_EQ(file.CreateCopy(nullptr), 1);
        // The edit has the size of the original, so putting the original back needs no more room
        // than the file already holds.
        write_file(small + "/proj.dat", kEdited);
        rows.push_back(
            {"Rollback with no room beside the file: written over in place", 1, file.Rollback()});
        EXPECT_EQ(read_file(small + "/proj.dat"), kBig);

        ASSERT_EQ(file.CreateCopy(nullptr), 1);
        const std::string copy = copy_path(file);
        write_file(small + "/proj.dat", kShort);
        // The 10 KiB edit freed 90 KiB of the file's 100. Filling again takes them, so putting
        // back 100 KiB lacks 90 KiB. The failed Rollback must leave the short edit whole, neither
        // emptied nor half overwritten.
        fill_up(small);
        rows.push_back(
            {"Rollback of a copy longer than the full disk has room for", 0, file.Rollback()});
        EXPECT_EQ(read_file(small + "/proj.dat"), kShort) << "left as it was";
        EXPECT_EQ(copy_path(file), copy) << "the copy stays recorded";
        EXPECT_EQ(read_file(copy), kBig);
        rows.push_back(
            {"Commit of a copy whose guarded file lies on a full disk", 1, file.Commit()});
    }
    {
        // The lock file lies on the full disk.
        std::unique_ptr<CzuTandrel> file;
        // The session is made and locked inside the callback because the lock file needs room for
        // its text, which is gone after fill_up. The pointer lets the object outlive the callback.
        const MountedFolder full(small, kSmallKib, false, [&](const std::string& folder) {
            write_file(folder + "/proj.dat", "original");
            file = std::make_unique<CzuTandrel>((folder + "/proj.dat").c_str(), FILE_TYPE_SINGLE,
                                                "lck");
            file->Lock();
            fill_up(folder);
        });
        if (!full.ready()) GTEST_SKIP() << full.reason();
        use_copy_folder(copies);
        const int made = file->CreateCopy(nullptr);
        const std::string lock = read_file(small + "/proj.lck");
        // Either result is accepted, since tmpfs hands out whole pages and a short entry may still
        // fit into the one that the lock text uses. What must hold is agreement: the entry and the
        // copy file exist exactly when CreateCopy gave 1.
        EXPECT_EQ(lock.find("CopyFile: ") != std::string::npos, made == 1) << lock;
        EXPECT_EQ(file_exists(copy_path(*file)), made == 1);
        rows.push_back({"Commit with the lock file on a full disk", 1, file->Commit()});
        EXPECT_EQ(read_file(small + "/proj.lck"), kLockText);
        EXPECT_NE(file->Unlock(), 0);
    }
    report("full disk", rows);
}

TEST_F(FullAndReadOnly, AReadOnlyFileSystem) {
    std::vector<Row> rows;
    {
        const ReadOnlyFolder read_only(small, [](const std::string&) {});
        if (!read_only.ready()) GTEST_SKIP() << read_only.reason();
        CzuTandrel file(make_guarded(FILE_TYPE_MULTIPART).c_str(), FILE_TYPE_MULTIPART, "lck");
        ASSERT_EQ(file.Lock(), 1);
        use_copy_folder(small);
        rows.push_back({"CreateCopy into a read-only copy folder", 0, file.CreateCopy(nullptr)});
        rows.push_back({"CreateCopy to a path on a read-only disk", 0,
                        file.CreateCopy((small + "/x.bak").c_str())});
        EXPECT_EQ(copy_path(file), "");
        EXPECT_EQ(read_file(in_data("proj.lck")), kLockText);
        EXPECT_NE(file.Unlock(), 0);
    }
    {
        // The copy lies on a disk that became read-only since it was made.
        std::unique_ptr<CzuTandrel> file;
        const ReadOnlyFolder read_only(small, [&](const std::string& folder) {
            use_copy_folder(folder);
            file = std::make_unique<CzuTandrel>(make_guarded(FILE_TYPE_SINGLE).c_str(),
                                                FILE_TYPE_SINGLE, "lck");
            file->Lock();
            // Made while the folder can still be written; the Rollback below could not give 1
            // without this copy.
            file->CreateCopy(nullptr);
        });
        if (!read_only.ready()) GTEST_SKIP() << read_only.reason();
        write_file(in_data("proj.dat"), "edited");
        rows.push_back({"Rollback from a copy on a read-only disk", 1, file->Rollback()});
        EXPECT_EQ(read_file(in_data("proj.dat")), "original");
        // The journal of copies lies in the copy folder: what it cannot record is no backup.
        rows.push_back({"CreateCopy elsewhere while the copy folder is read-only", 0,
                        file->CreateCopy((dir / "x.bak").c_str())});
        use_copy_folder(copies);
        // Same target as the refused call above; only the copy folder has changed, which pins the
        // refusal on the journal's place and not on x.bak.
        ASSERT_EQ(file->CreateCopy((dir / "x.bak").c_str()), 1);
        EXPECT_EQ(file->Commit(), 1);
        EXPECT_EQ(read_file(in_data("proj.lck")), kLockText);
        EXPECT_NE(file->Unlock(), 0);
    }
    {
        const ReadOnlyFolder read_only(
            small, [](const std::string& f) { write_file(f + "/proj.dat", "edited"); });
        if (!read_only.ready()) GTEST_SKIP() << read_only.reason();
        CzuTandrel file((small + "/proj.dat").c_str(), FILE_TYPE_SINGLE, "lck");
        const std::string bak = dir / "ro.bak";
        use_copy_folder(copies);
        ASSERT_EQ(file.CreateCopy(bak.c_str()), 1);
        // The copy was taken from a file that already held "edited". Changing it makes the two
        // differ, so a put-back that wrongly went through would show as "original" in the guarded
        // file.
        write_file(bak, "original");
        rows.push_back({"Rollback onto a file on a read-only disk", 0, file.Rollback()});
        rows.push_back(
            {"ReplacedByCopy onto a file on a read-only disk", 0, file.ReplacedByCopy()});
        EXPECT_EQ(read_file(small + "/proj.dat"), "edited");
        EXPECT_EQ(copy_path(file), bak) << "the copy stays recorded";
        rows.push_back({"Commit of a copy whose guarded file is read-only", 1, file.Commit()});
    }
    report("read-only", rows);
}

} // namespace
} // namespace tandrel::test
