// The kind that a named file is guarded as, and whether it can have a lock file.
#include <stdio.h>
#include <string.h>

#include "tools/tandrel/commands.h"
#include "tools/tandrel/lock_report.h"
#include "tools/tandrel/terminal_text.h"

namespace tandrel::cli {

const char* kind_name(int kind) {
    switch (kind) {
    case FILE_TYPE_SINGLE:
        return "single";
    case FILE_TYPE_MULTIPART:
        return "multipart";
    case FILE_TYPE_ARCHIVE:
        return "archive";
    default:
        return "none";
    }
}

bool kind_of(const std::string& path, const FileOptions& options, enumFileType* kind) {
    for (int k = FILE_TYPE_SINGLE; k <= FILE_TYPE_ARCHIVE; ++k) {
        if (options.kind == kind_name(k)) {
            *kind = static_cast<enumFileType>(k);
            return true;
        }
    }
    if (!options.kind.empty()) return false;
    // The extension is what follows the last dot of the name, as the library splits it.
    const size_t name = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    const bool has_ext = dot != std::string::npos && (name == std::string::npos || dot > name);
    const int found = has_ext ? TRGetFileType(path.c_str() + dot) : FILE_TYPE_SINGLE;
    *kind = static_cast<enumFileType>(found < 0 ? FILE_TYPE_SINGLE : found);
    return true;
}

bool has_lock_path(const CzuTandrel& file, const std::string& path) {
    if (!path_of(file, &CzuTandrel::GetLockFilePath).empty()) return true;
    fprintf(stderr,
            "tandrel: %s can have no lock file: it would be one of the guarded files themselves "
            "(choose another --lock-ext), or its path would be longer than 511 characters\n",
            printable(path).c_str());
    return false;
}

} // namespace tandrel::cli
