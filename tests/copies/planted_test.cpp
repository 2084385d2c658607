// What anyone who can write a shared folder can put there: a link, a FIFO or a folder at the name
// of a guarded file or of a member that the set lacks, and files at the partial names of copies.
// No copy or put-back waits for them, follows them, takes them for data, widens a mode because of
// them, or is kept from its work by them.
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "copies/copy_names.h"
#include "platform/platform.h"
#include "tests/copies/copy_fixture.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tandrel::test {
namespace {

namespace fs = std::filesystem;
using platform::os;

#if defined(_WIN32)
constexpr const char* kNoFifosOrLinks =
    "Windows has no FIFOs in folders, and a reparse point needs a privilege that Wine does not "
    "model";
constexpr const char* kNoModes = "Windows files carry no mode bits; ReplaceFile keeps their ACLs";

void make_fifo(const std::string&) {}
void open_other_ends(const std::vector<std::string>&) {}

class AnyUmask {
public:
    AnyUmask() {}
};
#else
void make_fifo(const std::string& path) {
    ASSERT_EQ(mkfifo(path.c_str(), 0666), 0) << path;
}

// Wakes whoever waits in an open of one of the FIFOs, for either end.
void open_other_ends(const std::vector<std::string>& fifos) {
    for (const std::string& fifo : fifos)
        for (const int flags : {O_WRONLY | O_NONBLOCK, O_RDONLY | O_NONBLOCK}) {
            const int fd = open(fifo.c_str(), flags);
            if (fd >= 0) close(fd);
        }
}

// No umask, so that nothing but the library decides a mode that a test sees.
class AnyUmask {
public:
    AnyUmask() : saved_(umask(0)) {}
    ~AnyUmask() { umask(saved_); }

private:
    mode_t saved_;
};
#endif

enum class Thing { kNothing, kFifo, kLink, kDanglingLink, kFolder };

struct Case {
    const char* what;
    int kind;
    const char* name; // in the guarded folder
    Thing thing;
};

class Planted : public Copies {
protected:
    void SetUp() override {
        Copies::SetUp();
        write_file(secret, "the user's private notes");
        fs::permissions(secret, fs::perms(0600));
        secret_mode = mode_of(secret); // what Windows makes of it
    }

    // Empties the guarded folder, the copy folder and the backup folder.
    void start_afresh() {
        for (const std::string& folder : {data, copies, dir / "bak"}) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
        fs::permissions(copies, fs::perms::owner_all); // the user's own, whatever the umask
        fifos.clear();
    }

    // Puts thing at path, in place of whatever is there.
    void plant(const std::string& path, Thing thing) {
        fs::remove_all(path);
        switch (thing) {
        case Thing::kNothing:
            break;
        case Thing::kFifo:
            make_fifo(path);
            fifos.push_back(path);
            break;
        case Thing::kLink:
            fs::create_symlink(secret, path);
            break;
        case Thing::kDanglingLink:
            fs::create_symlink(secret + ".gone", path);
            break;
        case Thing::kFolder:
            fs::create_directory(path);
            break;
        }
    }

    // Runs operation on a thread of its own and gives its result. One that has not ended within
    // a second fails the test, and the planted FIFOs are then opened from their other ends until
    // it ends, so that a regression fails the run instead of hanging it.
    int within_a_second(const std::string& what, const std::function<int()>& operation) {
        std::promise<int> result;
        std::future<int> done = result.get_future();
        std::thread runner([&] { result.set_value(operation()); });
        if (done.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
            ADD_FAILURE() << what << " did not end within a second";
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
                open_other_ends(fifos);
                if (std::chrono::steady_clock::now() > give_up) {
                    fprintf(stderr, "%s hangs for good\n", what.c_str());
                    fflush(stderr);
                    _Exit(1);
                }
            }
        }
        runner.join();
        return done.get();
    }

    static std::vector<std::string> entries(const std::string& folder) {
        std::vector<std::string> names;
        if (fs::is_directory(folder))
            for (const auto& entry : fs::directory_iterator(folder))
                names.push_back(entry.path().filename().string());
        return names;
    }

    static std::string original(const Case& c) {
        return c.kind == FILE_TYPE_MULTIPART ? "original" + std::string(c.name).substr(7)
                                             : "original";
    }

    static unsigned mode_of(const std::string& path) {
        return static_cast<unsigned>(fs::symlink_status(path).permissions() & fs::perms::all);
    }

    void expect_secret_untouched() {
        EXPECT_EQ(read_file(secret), "the user's private notes");
        EXPECT_EQ(mode_of(secret), secret_mode);
    }

    // Both kinds of copy with the thing in place of a guarded file or a missing member: 0, nothing
    // recorded, nothing left in the copy folders, and the thing left as it was.
    void no_copy_is_made(const Case& c) {
        SCOPED_TRACE(c.what);
        start_afresh();
        make_guarded(c.kind);
        // The set is named by a member that is there, as a host names it.
        const std::string guarded = in_data(c.kind == FILE_TYPE_MULTIPART ? "proj.d01" : c.name);
        const std::string at = in_data(c.name);
        plant(at, c.thing);
        const fs::file_type type = fs::symlink_status(at).type();
        CzuTandrel file(guarded.c_str(), static_cast<enumFileType>(c.kind), "lck");
        ASSERT_EQ(file.Lock(), 1);
        const std::string bak = dir / "bak" + separator() + "x.bak";
        EXPECT_EQ(within_a_second("a temporary copy", [&] { return file.CreateCopy(nullptr); }), 0);
        EXPECT_EQ(within_a_second("an explicit copy", [&] { return file.CreateCopy(bak.c_str()); }),
                  0);
        EXPECT_EQ(copy_path(file), "");
        EXPECT_EQ(read_file(in_data("proj.lck")), kLockText) << "no copy recorded";
        EXPECT_NE(file.Unlock(), 0);
        EXPECT_EQ(entries(copies), std::vector<std::string>());
        EXPECT_EQ(entries(dir / "bak"), std::vector<std::string>());
        EXPECT_EQ(fs::symlink_status(at).type(), type) << "left as it was";
        expect_secret_untouched();
    }

    // A rollback of a copy whose guarded file was replaced by the thing since: a link or a FIFO is
    // replaced by the file, never written through or waited for; a folder is left, and the copy
    // stays recorded. No partial file is left either way.
    void rollback_replaces_or_refuses(const Case& c) {
        SCOPED_TRACE(c.what);
        start_afresh();
        const std::string guarded = make_guarded(c.kind);
        const std::string at = in_data(c.name);
        CzuTandrel file(guarded.c_str(), static_cast<enumFileType>(c.kind), "lck");
        ASSERT_EQ(file.Lock(), 1);
        ASSERT_EQ(file.CreateCopy(nullptr), 1);
        const std::string copy = copy_path(file);
        plant(at, c.thing);
        const bool replaced = c.thing != Thing::kFolder;
        EXPECT_EQ(within_a_second("Rollback", [&] { return file.Rollback(); }), replaced ? 1 : 0);
        if (replaced) {
            EXPECT_EQ(fs::symlink_status(at).type(), fs::file_type::regular);
            EXPECT_EQ(read_file(at), original(c));
            EXPECT_EQ(copy_path(file), "");
        } else {
            EXPECT_TRUE(fs::is_directory(at));
            EXPECT_EQ(copy_path(file), copy) << "the copy stays recorded";
        }
        for (const std::string& name : entries(data))
            EXPECT_EQ(name.find(kPartialSuffix), std::string::npos) << name;
        EXPECT_NE(file.Unlock(), 0);
        expect_secret_untouched();
    }

    const std::string secret = dir / "secret.txt"; // what a planted link leads to
    unsigned secret_mode = 0;
    std::vector<std::string> fifos;
};

TEST_F(Planted, AFolderAtAGuardedNameIsNoSource) {
    const Case cases[] = {
        {"a folder as the guarded file", FILE_TYPE_SINGLE, "proj.dat", Thing::kFolder},
        {"a folder as a missing member", FILE_TYPE_MULTIPART, "proj.d03", Thing::kFolder},
    };
    for (const Case& c : cases) {
        no_copy_is_made(c);
        rollback_replaces_or_refuses(c);
    }
}

TEST_F(Planted, ALinkOrAFifoAtAGuardedNameIsNeitherFollowedNorWaitedFor) {
#if defined(_WIN32)
    GTEST_SKIP() << kNoFifosOrLinks;
#endif
    const Case cases[] = {
        {"a FIFO as the guarded file", FILE_TYPE_SINGLE, "proj.dat", Thing::kFifo},
        {"a link as the guarded file", FILE_TYPE_SINGLE, "proj.dat", Thing::kLink},
        {"a FIFO as a missing member", FILE_TYPE_MULTIPART, "proj.d03", Thing::kFifo},
        {"a link as a missing member", FILE_TYPE_MULTIPART, "proj.d03", Thing::kLink},
        {"a dangling link as a missing member", FILE_TYPE_MULTIPART, "proj.d03",
         Thing::kDanglingLink},
    };
    for (const Case& c : cases) {
        no_copy_is_made(c);
        rollback_replaces_or_refuses(c);
    }
}

// A file put back where none is (the edit deleted it, or somebody put a link or a FIFO in its
// place) has no mode of its own to keep: it takes that of the set's other members, and never one
// wider than the copy's, which is what the member had when it was copied.
TEST_F(Planted, AFileWithoutAModeOfItsOwnIsPutBackWithTheSetsMode) {
#if defined(_WIN32)
    GTEST_SKIP() << kNoModes;
#endif
    const AnyUmask any_umask;
    const struct {
        Case put_back;
        unsigned copied; // the set's mode when it was copied
        unsigned now;    // ...and when it is put back
        unsigned expected;
    } rows[] = {
        {{"deleted; the set made private since", FILE_TYPE_MULTIPART, "proj.d03", Thing::kNothing},
         0644,
         0600,
         0600},
        {{"deleted; the set opened since", FILE_TYPE_MULTIPART, "proj.d03", Thing::kNothing},
         0600,
         0660,
         0600},
        {{"replaced by a link", FILE_TYPE_MULTIPART, "proj.d03", Thing::kLink}, 0644, 0600, 0600},
        {{"replaced by a FIFO", FILE_TYPE_MULTIPART, "proj.d03", Thing::kFifo}, 0644, 0600, 0600},
        {{"a single file, deleted: the copy's own mode", FILE_TYPE_SINGLE, "proj.dat",
          Thing::kNothing},
         0640,
         0640,
         0640},
    };
    for (const auto& row : rows) {
        const Case& c = row.put_back;
        SCOPED_TRACE(c.what);
        start_afresh();
        const std::string guarded = make_guarded(c.kind);
        std::vector<std::string> members;
        for (const std::string& name : entries(data))
            members.push_back(in_data(name));
        for (const std::string& member : members)
            fs::permissions(member, fs::perms(row.copied));
        CzuTandrel file(guarded.c_str(), static_cast<enumFileType>(c.kind), "lck");
        ASSERT_EQ(file.CreateCopy(nullptr), 1);
        for (const std::string& member : members)
            fs::permissions(member, fs::perms(row.now));
        const std::string at = in_data(c.name);
        fs::remove(at);
        plant(at, c.thing);
        EXPECT_EQ(within_a_second("Rollback", [&] { return file.Rollback(); }), 1);
        EXPECT_EQ(read_file(at), original(c));
        EXPECT_EQ(mode_of(at), row.expected);
        for (const std::string& member : members) {
            if (member == at) continue;
            EXPECT_EQ(mode_of(member), row.now) << member;
        }
        expect_secret_untouched();
    }
}

// Every partial name that a weak choice would give: the older fixed forms, and names of this very
// writer with the tags that counting, or an engine that nobody seeded, would draw.
std::vector<std::string> squatted_names(const std::string& target) {
    std::vector<std::string> names = {target + kPartialSuffix};
    for (int n = 1; n < 16; ++n)
        names.push_back(target + "." + std::to_string(n) + kPartialSuffix);
    char computer[kComputerCapacity];
    partial_computer(computer);
    const std::string writer =
        target + "." + computer + "." + std::to_string(os().process_id()) + ".";
    std::vector<uint32_t> tags;
    for (uint32_t n = 0; n < 16; ++n)
        tags.push_back(n);
    std::mt19937 unseeded;
    std::minstd_rand unseeded_too;
    for (int n = 0; n < 32; ++n) {
        tags.push_back(static_cast<uint32_t>(unseeded()));
        tags.push_back(static_cast<uint32_t>(unseeded_too()));
    }
    for (const uint32_t tag : tags) {
        char hex[9];
        snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(tag));
        names.push_back(writer + hex + kPartialSuffix);
    }
    return names;
}

TEST_F(Planted, PlantedPartialNamesKeepNoPutBackAndNoCopyFromItsWork) {
    CzuTandrel multi(make_guarded(FILE_TYPE_MULTIPART).c_str(), FILE_TYPE_MULTIPART, "lck");
    ASSERT_EQ(multi.Lock(), 1);
    ASSERT_EQ(multi.CreateCopy(nullptr), 1);
    std::vector<std::string> planted;
    for (int i = 1; i <= 5; ++i) {
        const std::string member = in_data("proj.d0" + std::to_string(i));
        write_file(member, "edited");
        for (const std::string& name : squatted_names(member))
            planted.push_back(name);
    }
    // The copy folder's next numbers are squatted too.
    for (int number = 4; number <= 6; ++number)
        for (int i = 1; i <= 5; ++i)
            for (const std::string& name : squatted_names(
                     in_copies("Temp" + std::to_string(number) + ".d0" + std::to_string(i))))
                planted.push_back(name);
    for (const std::string& name : planted)
        write_file(name, "planted");

    EXPECT_EQ(within_a_second("Rollback", [&] { return multi.Rollback(); }), 1);
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(read_file(in_data("proj.d0" + std::to_string(i))),
                  "original" + std::to_string(i));
    EXPECT_EQ(read_file(in_data("proj.lck")), kLockText);

    ASSERT_EQ(within_a_second("a temporary copy", [&] { return multi.CreateCopy(nullptr); }), 1);
    const std::string copy = copy_path(multi);
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(read_file(copy.substr(0, copy.size() - 1) + std::to_string(i)),
                  "original" + std::to_string(i));
    EXPECT_EQ(multi.Commit(), 1);
    for (const std::string& name : planted)
        EXPECT_EQ(read_file(name), "planted") << name;
    EXPECT_NE(multi.Unlock(), 0);
}

// An explicit copy is refused beside a partial file of its target that may still be written, and
// made beside one of another name; one that a process of this computer left behind when it ended
// is never completed, and goes.
TEST_F(Planted, AnExplicitCopyWaitsOnlyForPartialFilesThatMayStillBeWritten) {
    uint32_t gone = 4194300;
    while (os().process_alive(gone))
        gone -= 4;
    const std::string live = std::to_string(os().process_id()), ended = std::to_string(gone);
    const struct {
        const char* what;
        std::string partial; // without the suffix
        int made;
        bool stays = true;
    } cases[] = {
        {"one of this process", "x.bak.PC1." + live + ".0badcafe", 0},
        {"one of another computer", "x.bak.PC2." + ended + ".0badcafe", 0},
        {"the older form", "x.bak", 0},
        {"the older numbered form", "x.bak.3", 0},
        {"one under another letter case", "X.BAK.PC1." + live + ".0badcafe", 0},
        {"one whose writer here has ended", "x.bak.PC1." + ended + ".0badcafe", 1, false},
        {"one of another name", "x.bak2.PC1." + live + ".0badcafe", 1},
        {"one of a longer name", "x.bak.old.PC1." + live + ".0badcafe", 1},
    };
    CzuTandrel single(make_guarded(FILE_TYPE_SINGLE).c_str(), FILE_TYPE_SINGLE, "lck");
    const std::string folder = dir / "bak";
    for (const auto& c : cases) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        const std::string partial = folder + separator() + c.partial + kPartialSuffix;
        write_file(partial, "partial");
        EXPECT_EQ(single.CreateCopy((folder + separator() + "x.bak").c_str()), c.made) << c.what;
        EXPECT_EQ(file_exists(partial), c.stays) << c.what;
        if (c.stays) {
            EXPECT_EQ(read_file(partial), "partial") << c.what;
        }
        EXPECT_EQ(single.Commit(), 1);
    }
}

} // namespace
} // namespace tandrel::test
