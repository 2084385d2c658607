// The user and computer names, and the holder name composed from them; see holder_name.h.
#include "identity/holder_name.h"

#include "core/text.h"
#include "platform/platform.h"

namespace tandrel {

// Whatever a failed name call left in its buffer takes no part: the name stays empty.
void read_names(Names* names) {
    DWORD size = sizeof names->user;
    names->user_valid = platform::os().user_name(names->user, &size) != 0;
    names->user[names->user_valid ? sizeof names->user - 1 : 0] = '\0';
    size = sizeof names->computer;
    names->computer_valid = platform::os().computer_name(names->computer, &size) != 0;
    names->computer[names->computer_valid ? sizeof names->computer - 1 : 0] = '\0';
}

void compose_holder_name(const Names& names, char (&holder)[kHolderNameCapacity]) {
    copy_text(holder, sizeof holder, names.user);
    append_text(holder, sizeof holder, "$");
    append_text(holder, sizeof holder, names.computer);
}

void current_holder_name(char (&holder)[kHolderNameCapacity]) {
    Names names;
    read_names(&names);
    compose_holder_name(names, holder);
}

} // namespace tandrel
