// What the commands share about a named file: the kind it is guarded as, whether it exists and
// can have a lock file, the names of lock files, and the library's messages, which the tool
// reports in its own words.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "tools/tandrel/commands.h"
#include "tools/tandrel/failure.h"
#include "tools/tandrel/lock_report.h"
#include "tools/tandrel/terminal_text.h"

namespace tandrel::cli {

bool equal_ignoring_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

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
            printable_path(path).c_str());
    return false;
}

bool has_lock_ext(const std::string& name, const FileOptions& options) {
    const std::string& ext = options.lock_ext;
    const size_t dot = ext.empty() || ext[0] != '.' ? 1 : 0; // with or without its dot
    const size_t length = ext.size() + dot;
    return name.size() > length && (dot == 0 || name[name.size() - length] == '.') &&
           equal_ignoring_case(name.substr(name.size() - ext.size()), ext);
}

bool guarded_exists(const CzuTandrel& file, LibraryFailure* why) {
    char guarded[512];
    file.GetFilePath(guarded);
    if (file.DoesFileExists(guarded)) return true;
    *why = last_failure();
    return false;
}

int check_exists(const CzuTandrel& file, const std::string& path) {
    LibraryFailure why;
    return guarded_exists(file, &why) ? 0 : fail(path, why);
}

namespace {

std::string g_message;

void keep_message(const char* text, const char*, void*) {
    g_message = text;
    for (char& c : g_message)
        if (c == '\n') c = ' ';
}

} // namespace

void take_library_messages() {
    TRSetMessageHandler(keep_message, nullptr);
}

std::string library_message() {
    return g_message;
}

} // namespace tandrel::cli
