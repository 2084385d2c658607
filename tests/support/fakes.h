// Fakes of the platform table for the tests: a fixed identity (ann on PC1 with the adapter
// 00-1A-2B-3C-4D-5E), a fixed clock (Wed Nov  1 22:13:20 2023) and a message box that records
// what it was shown instead of waiting for a click.
#ifndef TANDREL_TESTS_SUPPORT_FAKES_H
#define TANDREL_TESTS_SUPPORT_FAKES_H

#include <string>
#include <vector>

#include "platform/platform.h"

namespace tandrel::test {

struct Message {
    std::string caption, text;
};

// Every message box shown while the object lives, in order.
class RecordedMessages {
public:
    RecordedMessages();
    const std::vector<Message>& shown() const;

private:
    platform::ScopedOverride<decltype(platform::Table::message_box)> guard_;
};

// The user name and computer name given, and one adapter; the holder name is user$computer.
class FakeIdentity {
public:
    explicit FakeIdentity(std::string user = "ann", std::string computer = "PC1");

private:
    platform::ScopedOverride<decltype(platform::Table::user_name)> user_;
    platform::ScopedOverride<decltype(platform::Table::computer_name)> computer_;
    platform::ScopedOverride<decltype(platform::Table::netbios)> netbios_;
};

class FixedClock {
public:
    FixedClock();

private:
    platform::ScopedOverride<decltype(platform::Table::now)> now_;
    platform::ScopedOverride<decltype(platform::Table::local_time)> local_;
};

// A copy counter of this test alone, starting at start, instead of the machine-wide one.
class FakeCounter {
public:
    explicit FakeCounter(uint32_t start);
    uint32_t value() const;

private:
    platform::ScopedOverride<decltype(platform::Table::counter_load)> load_;
    platform::ScopedOverride<decltype(platform::Table::counter_fetch_add)> add_;
    platform::ScopedOverride<decltype(platform::Table::counter_compare_exchange)> exchange_;
};

// The library's waits for a named mutex, cut to at most kShortWaitMs each while the object lives:
// each waits on the real mutex and gives what the real wait gives, a time-out with its cause
// included, so that a mutex that another process holds for longer than the library waits shows
// the library's behaviour without the test waiting the whole time. A wait for ever stays one.
class ShortMutexWaits {
public:
    static constexpr uint32_t kShortWaitMs = 300;
    ShortMutexWaits();
    // The longest wait that the library asked for (a wait for ever aside).
    uint32_t longest_asked() const;

private:
    platform::ScopedOverride<decltype(platform::Table::wait_mutex)> wait_;
};

// File copies that fail on demand: of the copies in place and the new copies, counted together,
// the first `succeeding` work, the `failing` after them fail without touching anything, and the
// rest work again.
class FailingCopies {
public:
    FailingCopies(int succeeding, int failing);

private:
    platform::ScopedOverride<decltype(platform::Table::copy_file)> copy_;
    platform::ScopedOverride<decltype(platform::Table::copy_new)> copy_new_;
};

// Fails the nth call, counting from 1, of the entries that change files or bring them to the
// disk: opens of a lock file for reading, the holder's reads of its own, writes, truncations,
// exclusive creations, copies, renames, replacements, flushes, deletions and folder creations. The
// failing call changes nothing, gives its entry's failure and records an input/output error of its
// path as the thread's last failure, as the entry would. A fault that was never reached means
// that the operation ran through without it.
class FaultAt {
public:
    explicit FaultAt(int n);
    ~FaultAt();
    FaultAt(const FaultAt&) = delete;
    FaultAt& operator=(const FaultAt&) = delete;

    bool reached() const;
    const char* entry() const; // the entry that failed, or ""

private:
    platform::Table saved_;
};

// The settings of a test: the current product "Quorant" with the copy folder given.
void use_copy_folder(const std::string& folder);

constexpr const char* kFixedTimeText = "Wed Nov  1 22:13:20 2023";

} // namespace tandrel::test

#endif
