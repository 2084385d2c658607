// The library's messages go to the host's handler when it set one, else to the platform's
// message box.
#ifndef TANDREL_LOCKING_MESSAGES_H
#define TANDREL_LOCKING_MESSAGES_H

namespace tandrel {

void show_message(const char* text, const char* caption);

} // namespace tandrel

#endif
