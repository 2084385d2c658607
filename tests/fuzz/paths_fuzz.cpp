// Fuzzes the guarded-file object's paths over arbitrary paths, kinds and lock extensions: the
// constructor, every path accessor, the file sets, the parent folder and the kind of an
// extension. Every output stays within its 512 bytes and is terminated.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "core/file_set.h"
#include "tandrel/tandrel.h"

namespace {

// The protected helpers, reached as a subclass would.
struct Helpers : CzuTandrel {
    using CzuTandrel::CzuTandrel;
    using CzuTandrel::GetParentDir;
    using CzuTandrel::TrimLeft;
    using CzuTandrel::TrimRight;
};

// Nothing beyond the 512 bytes; and, where something was written, a terminator within them.
void check(const char (&out)[512 + 8], bool written = true) {
    if (written && memchr(out, '\0', 512) == nullptr) __builtin_trap();
    for (size_t i = 512; i < sizeof out; ++i)
        if (out[i] != 'z') __builtin_trap();
}

} // namespace

// Input: a kind byte, then the path and the lock extension, separated by a zero byte.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int kind = static_cast<int8_t>(data[0]) % 4;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t split = rest.find('\0');
    const std::string path = rest.substr(0, split);
    const std::string ext = split == std::string::npos ? "" : rest.substr(split + 1);

    Helpers file(path.c_str(), static_cast<enumFileType>(kind), ext.c_str());
    using Accessor = void (CzuTandrel::*)(char*) const;
    const Accessor accessors[] = {
        &CzuTandrel::GetFilePath,          &CzuTandrel::GetLockFilePath,
        &CzuTandrel::GetCopyFilePath,      &CzuTandrel::GetFileName,
        &CzuTandrel::GetLockFileName,      &CzuTandrel::GetCopyFileName,
        &CzuTandrel::GetFileNameNoExt,     &CzuTandrel::GetLockFileNameNoExt,
        &CzuTandrel::GetCopyFileNameNoExt, &CzuTandrel::GetFileDir,
        &CzuTandrel::GetLockFileDir,       &CzuTandrel::GetCopyFileDir,
    };
    for (const Accessor accessor : accessors) {
        char out[512 + 8];
        memset(out, 'z', sizeof out);
        (file.*accessor)(out);
        check(out);
    }
    tandrel::FileSet set;
    if (tandrel::name_file_set(path.c_str(), kind, &set))
        for (int i = 0; i < set.count; ++i)
            if (strlen(set.names[i]) >= sizeof set.names[i]) __builtin_trap();
    char parent[512 + 8];
    memset(parent, 'z', sizeof parent);
    const DWORD length = file.GetParentDir(path.c_str(), parent, 512);
    check(parent, length != 0 && length != 0xFFFFFFFF); // no parent: nothing is written
    if (length != 0 && length != 0xFFFFFFFF && strlen(parent) != length) __builtin_trap();
    if (path.size() < 512) {
        char text[512];
        memcpy(text, path.c_str(), path.size() + 1);
        file.TrimLeft(text);
        file.TrimRight(text, '.');
    }
    TRGetFileType(ext.c_str());
    TRGetFileType(path.c_str());
    return 0;
}
