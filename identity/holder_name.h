// The names that identify the current user on this computer, without the network adapter: what
// a lock file records, and all that Lock and IsLockedByMyUsrName need.
#ifndef TANDREL_IDENTITY_HOLDER_NAME_H
#define TANDREL_IDENTITY_HOLDER_NAME_H

#include <stddef.h>

namespace tandrel {

constexpr size_t kUserNameCapacity = 257;    // UNLEN + terminator
constexpr size_t kComputerNameCapacity = 16; // MAX_COMPUTERNAME_LENGTH + terminator
constexpr size_t kHolderNameCapacity = 273;  // user, "$", computer, terminator

// The user name and the computer name as the platform gives them; a name whose call failed is
// empty, and its flag says so.
struct Names {
    char user[kUserNameCapacity];
    char computer[kComputerNameCapacity];
    bool user_valid;
    bool computer_valid;
};

void read_names(Names* names);

// "user$computer"; the array is as wide as its parts together, so it is never cut.
void compose_holder_name(const Names& names, char (&holder)[kHolderNameCapacity]);

// Both at once, for a caller that needs the holder name alone.
void current_holder_name(char (&holder)[kHolderNameCapacity]);

} // namespace tandrel

#endif
