// Ending a working copy: commit, rollback, and putting it back while it stays recorded.
#include "tandrel/tandrel.h"

// Until working copies exist there is nothing to end.
int CzuTandrel::Commit() {
    return 0;
}
int CzuTandrel::Rollback() {
    return 0;
}
int CzuTandrel::ReplacedByCopy() {
    return 0;
}
