// The names of a lock's states, as the tool shows them and its JSON carries them.
#ifndef TANDREL_TOOLS_TANDREL_STATE_NAME_H
#define TANDREL_TOOLS_TANDREL_STATE_NAME_H

#include "tandrel/tandrel.h"

namespace tandrel::cli {

inline const char* state_name(enumLockState state) {
    switch (state) {
    case LS_NONE:
        return "none";
    case LS_LIVE:
        return "live";
    case LS_LEFT_BEHIND:
        return "left-behind";
    default:
        return "unknown";
    }
}

} // namespace tandrel::cli

#endif
