// Counts the mutex and lock-file handles that the library opens, duplicates and closes, for the
// length of its life, so that a test can tell that each one was closed exactly once.
#ifndef TANDREL_TESTS_SUPPORT_HANDLE_LEDGER_H
#define TANDREL_TESTS_SUPPORT_HANDLE_LEDGER_H

#include <stddef.h>

#include "platform/platform.h"

namespace tandrel::test {

class HandleLedger {
public:
    HandleLedger();
    size_t open() const;    // handles open now
    int bad_closes() const; // closes of handles that were not open

private:
    platform::ScopedOverride<decltype(platform::Table::open_mutex)> open_mutex_;
    platform::ScopedOverride<decltype(platform::Table::duplicate_mutex)> duplicate_mutex_;
    platform::ScopedOverride<decltype(platform::Table::close_mutex)> close_mutex_;
    platform::ScopedOverride<decltype(platform::Table::create_lock_file)> create_file_;
    platform::ScopedOverride<decltype(platform::Table::adopt_lock_file)> adopt_file_;
    platform::ScopedOverride<decltype(platform::Table::open_to_read)> open_file_;
    platform::ScopedOverride<decltype(platform::Table::remove_lock_file)> remove_file_;
    platform::ScopedOverride<decltype(platform::Table::duplicate_file)> duplicate_file_;
    platform::ScopedOverride<decltype(platform::Table::close_file)> close_file_;
};

} // namespace tandrel::test

#endif
