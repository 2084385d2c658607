// Fakes of the platform table for the tests; see fakes.h.
#include "tests/support/fakes.h"

#include <string.h>

#include "platform/cause.h"
#include "vizuvor.h"

namespace tandrel::test {
namespace {

// The fakes are free functions without an object to keep state in, so what they record or answer
// with lives in variables here. Two guards of one kind alive at once share the same state, and
// each constructor resets it.
std::vector<Message> g_messages;
std::string g_user, g_computer;

// A null caption or text is recorded as an empty string, since a std::string cannot be built from
// null.
void record_message(const char* text, const char* caption) {
    g_messages.push_back({caption != nullptr ? caption : "", text != nullptr ? text : ""});
}

// The terminating zero counts towards the room needed: "ann" takes 4 bytes, so a *size of 3 gives
// 0 and leaves the buffer alone. *size itself is never changed.
int give(const std::string& name, char* buffer, DWORD* size) {
    if (name.size() + 1 > *size) return 0;
    memcpy(buffer, name.c_str(), name.size() + 1);
    return 1;
}
int fake_user(char* buffer, DWORD* size) {
    return give(g_user, buffer, size);
}
int fake_computer(char* buffer, DWORD* size) {
    return give(g_computer, buffer, size);
}

// Answers the two commands that lead to an adapter's address; for other commands it reports
// success and writes nothing.
UCHAR one_adapter(NCB* ncb) {
    static const UCHAR kAddress[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    if (ncb->ncb_command == NCBENUM) {
        // The enumeration's reply begins with the number of adapters, then their numbers: one
        // adapter, number 0.
        ncb->ncb_buffer[0] = 1;
        ncb->ncb_buffer[1] = 0;
    } else if (ncb->ncb_command == NCBASTAT) {
        // An adapter status begins with the six address bytes; the rest of the caller's buffer
        // stays as it was.
        memcpy(ncb->ncb_buffer, kAddress, 6);
    }
    return NRC_GOODRET;
}

// In UTC this is 22:13:20 on 1 November 2023, the same moment that fixed_local_time spells out, so
// the two agree as in a zone without offset.
int64_t fixed_now() {
    return 1698876800;
}

// Ignores the time passed in. The month counts from 0, so 10 is November, and weekday 3 is
// Wednesday counted from Sunday as 0; kFixedTimeText is the same moment as text.
int fixed_local_time(int64_t, platform::LocalTime* out) {
    *out = {2023, 10, 1, 3, 22, 13, 20};
    return 1;
}

// Stands in for the counter that the pointer arguments name; the three functions below ignore
// those pointers. It is a plain variable, not an atomic one.
uint32_t g_counter;
uint32_t counter_load(volatile DWORD*) {
    return g_counter;
}
// Gives the value from before the addition: from 7 it returns 7 and leaves 8. After 0xFFFFFFFF it
// wraps to 0.
uint32_t counter_fetch_add(volatile DWORD*) {
    return g_counter++;
}
// Returns whether the exchange took place, not the old value: with the counter at 5, (5, 0) stores
// 0 and gives 1, while (4, 0) changes nothing and gives 0.
int counter_compare_exchange(volatile DWORD*, uint32_t expected, uint32_t desired) {
    if (g_counter != expected) return 0;
    g_counter = desired;
    return 1;
}

platform::WaitResult (*g_long_wait)(HANDLE, uint32_t);
uint32_t g_longest_asked;
// A wait of 5000 ms is noted as 5000 but lasts at most 300; one of 100 ms passes unchanged.
platform::WaitResult short_wait(HANDLE mutex, uint32_t milliseconds) {
    constexpr uint32_t kForever = 0xFFFFFFFFu;
    // The length noted is the one asked for, before the cut. A wait for ever is left out, as its
    // value would outrank every real length.
    if (milliseconds != kForever && milliseconds > g_longest_asked) g_longest_asked = milliseconds;
    const uint32_t cut = milliseconds == kForever || milliseconds < ShortMutexWaits::kShortWaitMs
                             ? milliseconds
                             : ShortMutexWaits::kShortWaitMs;
    return g_long_wait(mutex, cut);
}

// The wait in force before the guard replaces it is the one that it cuts short.
decltype(platform::Table::wait_mutex) start_short_waits() {
    g_long_wait = platform::os().wait_mutex;
    g_longest_asked = 0;
    return short_wait;
}

// Both kinds of copy draw on these two counts, so their order among each other decides which one
// fails.
int g_copies_before_failures, g_failures;
// A failure that the seam makes says why, as the entry it stands for would: an input/output
// error of the path.
bool copy_fails(const char* target) {
    // The successes are used up first, then the failures. With 1 and 2, the first call works, the
    // second and third fail, and from the fourth on copies work again.
    if (g_copies_before_failures > 0)
        --g_copies_before_failures;
    else if (g_failures > 0 && g_failures--) {
        platform::set_failure(platform::Cause::kInputOutput, 0, target);
        return true;
    }
    return false;
}
// The real copy comes from the defaults, because the table's own entry is this function while the
// guard lives.
int failing_copy(const char* source, const char* target) {
    return copy_fails(target) ? 0 : platform::defaults().copy_file(source, target);
}
platform::Outcome failing_copy_new(const char* source, const char* target,
                                   const platform::FileInfo* like) {
    return copy_fails(target) ? platform::Outcome::kFailed
                              : platform::defaults().copy_new(source, target, like);
}

// The number of the call to fail, and the calls counted so far across all the entries that FaultAt
// replaces.
int g_fault_at, g_fault_calls;
const char* g_fault_entry = "";
bool fault(const char* entry, const char* path = nullptr) {
    // Counting goes on after the fault, so the equality holds for one call alone: with 3, calls 1
    // and 2 go through, the third fails and the fourth goes through again.
    if (++g_fault_calls != g_fault_at) return false;
    g_fault_entry = entry;
    platform::set_failure(platform::Cause::kInputOutput, 0, path);
    return true;
}

using platform::defaults;
using platform::FileInfo;
using platform::Outcome;

HANDLE fault_open(const char* path) {
    return fault("open_to_read", path) ? nullptr : defaults().open_to_read(path);
}
int fault_write(HANDLE file, const void* data, uint32_t size, uint32_t* written) {
    if (!fault("write_file")) return defaults().write_file(file, data, size, written);
    // A failed write reports no bytes written, so that the caller does not read a stale count; the
    // pointer may be null.
    if (written != nullptr) *written = 0;
    return 0;
}
int fault_truncate(HANDLE file, uint64_t size) {
    return fault("truncate_file") ? 0 : defaults().truncate_file(file, size);
}
int fault_delete(const char* path) {
    return fault("delete_file", path) ? 0 : defaults().delete_file(path);
}
int fault_copy(const char* source, const char* target) {
    return fault("copy_file", target) ? 0 : defaults().copy_file(source, target);
}
platform::DirResult fault_create_dir(const char* path) {
    return fault("create_dir", path) ? platform::DirResult::kFailed : defaults().create_dir(path);
}
// Where an entry takes two paths, the failure is recorded against the one that would have been
// written.
Outcome fault_copy_new(const char* source, const char* target, const FileInfo* like) {
    return fault("copy_new", target) ? Outcome::kFailed : defaults().copy_new(source, target, like);
}
Outcome fault_rename_new(const char* from, const char* to) {
    return fault("rename_new", to) ? Outcome::kFailed : defaults().rename_new(from, to);
}
Outcome fault_replace(const char* replacement, const char* target) {
    return fault("replace_file", target) ? Outcome::kFailed
                                         : defaults().replace_file(replacement, target);
}
int fault_flush_folder(const char* folder) {
    return fault("flush_folder", folder) ? 0 : defaults().flush_folder(folder);
}
int fault_flush_file(HANDLE file) {
    return fault("flush_file") ? 0 : defaults().flush_file(file);
}
int fault_read_at(HANDLE file, uint64_t offset, void* buffer, uint32_t size, uint32_t* got) {
    if (!fault("read_at")) return defaults().read_at(file, offset, buffer, size, got);
    if (got != nullptr) *got = 0;
    return 0;
}
Outcome fault_create_new(const char* path) {
    return fault("create_new", path) ? Outcome::kFailed : defaults().create_new(path);
}

} // namespace

// The whole table is copied before the body replaces its entries. The replacements hand on to the
// defaults, not to overrides that were in force before.
FaultAt::FaultAt(int n) : saved_(platform::os()) {
    g_fault_at = n;
    g_fault_calls = 0;
    g_fault_entry = "";
    platform::Table& os = platform::os();
    os.open_to_read = fault_open;
    os.write_file = fault_write;
    os.truncate_file = fault_truncate;
    os.delete_file = fault_delete;
    os.copy_file = fault_copy;
    os.create_dir = fault_create_dir;
    os.copy_new = fault_copy_new;
    os.rename_new = fault_rename_new;
    os.replace_file = fault_replace;
    os.flush_folder = fault_flush_folder;
    os.flush_file = fault_flush_file;
    os.read_at = fault_read_at;
    os.create_new = fault_create_new;
}

// Puts back every entry, not just those replaced here, so guards made during this object's life
// must end before it does.
FaultAt::~FaultAt() {
    platform::os() = saved_;
}

// With n as 3 and only two calls made this is false, so a test can raise n from 1 until a run is
// no longer interrupted.
bool FaultAt::reached() const {
    return g_fault_calls >= g_fault_at;
}

const char* FaultAt::entry() const {
    return g_fault_entry;
}

// The argument is evaluated before the guard is constructed, so start_short_waits still finds the
// earlier wait in the table. In the other order short_wait would call itself.
ShortMutexWaits::ShortMutexWaits() : wait_(&platform::Table::wait_mutex, start_short_waits()) {}

uint32_t ShortMutexWaits::longest_asked() const {
    return g_longest_asked;
}

FailingCopies::FailingCopies(int succeeding, int failing)
    : copy_(&platform::Table::copy_file, failing_copy),
      copy_new_(&platform::Table::copy_new, failing_copy_new) {
    g_copies_before_failures = succeeding;
    g_failures = failing;
}

FakeCounter::FakeCounter(uint32_t start)
    : load_(&platform::Table::counter_load, counter_load),
      add_(&platform::Table::counter_fetch_add, counter_fetch_add),
      exchange_(&platform::Table::counter_compare_exchange, counter_compare_exchange) {
    g_counter = start;
}

uint32_t FakeCounter::value() const {
    return g_counter;
}

// A plain call, not a guard: nothing here puts earlier settings back.
void use_copy_folder(const std::string& folder) {
    ZuRegSetProductInfo("Current Product", "Quorant");
    ZuRegInitializeProduct("Quorant", 0);
    ZuRegSetUserInfo("InstallDir", "ClipboardDir", folder.c_str());
}

RecordedMessages::RecordedMessages() : guard_(&platform::Table::message_box, record_message) {
    g_messages.clear();
}

// Refers to the shared list itself: it grows with later messages and is emptied by the next
// RecordedMessages.
const std::vector<Message>& RecordedMessages::shown() const {
    return g_messages;
}

FakeIdentity::FakeIdentity(std::string user, std::string computer)
    : user_(&platform::Table::user_name, fake_user),
      computer_(&platform::Table::computer_name, fake_computer),
      netbios_(&platform::Table::netbios, one_adapter) {
    g_user = std::move(user);
    g_computer = std::move(computer);
}

FixedClock::FixedClock()
    : now_(&platform::Table::now, fixed_now),
      local_(&platform::Table::local_time, fixed_local_time) {}

} // namespace tandrel::test
