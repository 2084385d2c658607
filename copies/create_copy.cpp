// Making the working copy, and whether the recorded one exists.
#include "platform/platform.h"
#include "tandrel/tandrel.h"

int CzuTandrel::HasMyCopy() const {
    return tandrel::platform::os().exists(m_szCopyFilePath);
}

// Working copies arrive with their own subsystem; until then none is made.
int CzuTandrel::CreateCopy(const char*) {
    return 0;
}
