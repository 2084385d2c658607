// Classifies an extension and derives a lock path through the installed library.
#include <stdio.h>
#include <string.h>

#include <tandrel/tandrel.h>

int main() {
    CzuTandrel file("/data/proj.D03", FILE_TYPE_MULTIPART, "lck");
    char lock[512];
    file.GetLockFilePath(lock);
    printf("%d %s\n", TRGetFileType("D03"), lock);
    return TRGetFileType("D03") == FILE_TYPE_MULTIPART && strcmp(lock, "/data/proj.lck") == 0 ? 0
                                                                                              : 1;
}
