// The kinds of guarded files, and the exported classification of an extension.
#include "core/text.h"
#include "tandrel/tandrel.h"

extern "C" int TRGetFileType(const char* pszExt) {
    if (pszExt == nullptr || pszExt[0] == '\0') return -1;
    // Exactly one leading dot is left out; whatever follows is compared whole, so a name or a
    // path is no extension and gives 0.
    const char* ext = pszExt[0] == '.' ? pszExt + 1 : pszExt;
    if (tandrel::equal_ignoring_case(ext, "qrx")) return FILE_TYPE_ARCHIVE;
    static const char* const kMembers[] = {"D01", "D02", "D03", "D04", "D05"};
    for (const char* member : kMembers)
        if (tandrel::equal_ignoring_case(ext, member)) return FILE_TYPE_MULTIPART;
    return FILE_TYPE_SINGLE;
}
