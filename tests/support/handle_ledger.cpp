// The handle ledger of the tests; see handle_ledger.h.
#include "tests/support/handle_ledger.h"

#include <set>

#include "tests/support/run_objects.h"

namespace tandrel::test {
namespace {

using platform::defaults;

// A multiset, so that a handle value handed out twice must also be closed twice.
std::multiset<HANDLE> g_open;
int g_bad_closes;

// Null means that the open failed, so there is nothing to close later and nothing is recorded.
HANDLE note(HANDLE h) {
    if (h != nullptr) g_open.insert(h);
    return h;
}

bool forget(HANDLE h) {
    const auto found = g_open.find(h);
    if (found == g_open.end()) {
        ++g_bad_closes;
        return false;
    }
    // Erases through the iterator, which takes out one entry; erasing by value would drop all
    // equal ones.
    g_open.erase(found);
    return true;
}

// Under the run's name, as every mutex of a test.
HANDLE open_mutex(const char* name) {
    return note(run_table().open_mutex(name));
}
HANDLE duplicate_mutex(HANDLE m) {
    return note(defaults().duplicate_mutex(m));
}
// Null is ignored and not counted as a bad close. A handle not on record is counted but not passed
// on, since its value may meanwhile belong to something else.
void close_mutex(HANDLE m) {
    if (m != nullptr && forget(m)) defaults().close_mutex(m);
}
HANDLE create_file(const char* path, const void* text, uint32_t size) {
    return note(defaults().create_lock_file(path, text, size));
}
HANDLE adopt_file(const char* path) {
    return note(defaults().adopt_lock_file(path));
}
HANDLE open_file(const char* path) {
    return note(defaults().open_to_read(path));
}
// The handle leaves the record before the removal is tried, whatever that returns. A null or
// unknown handle gives 0 without touching the file.
int remove_file(HANDLE f, const char* path) { // closes the holder's handle
    return f != nullptr && forget(f) ? defaults().remove_lock_file(f, path) : 0;
}
HANDLE duplicate_file(HANDLE f) {
    return note(defaults().duplicate_file(f));
}
void close_file(HANDLE f) {
    if (f != nullptr && forget(f)) defaults().close_file(f);
}

} // namespace

// Starts from an empty record, so a handle opened before this object and closed during its life
// counts as a bad close.
HandleLedger::HandleLedger()
    : open_mutex_(&platform::Table::open_mutex, test::open_mutex),
      duplicate_mutex_(&platform::Table::duplicate_mutex, test::duplicate_mutex),
      close_mutex_(&platform::Table::close_mutex, test::close_mutex),
      create_file_(&platform::Table::create_lock_file, create_file),
      adopt_file_(&platform::Table::adopt_lock_file, adopt_file),
      open_file_(&platform::Table::open_to_read, open_file),
      remove_file_(&platform::Table::remove_lock_file, remove_file),
      duplicate_file_(&platform::Table::duplicate_file, test::duplicate_file),
      close_file_(&platform::Table::close_file, test::close_file) {
    g_open.clear();
    g_bad_closes = 0;
}

size_t HandleLedger::open() const {
    return g_open.size();
}

int HandleLedger::bad_closes() const {
    return g_bad_closes;
}

} // namespace tandrel::test
