// Shows what the library makes of a guarded file: its kind, its lock path, the names that the
// path helpers give and whether its files exist.
//
//     tandrel_show PATH [KIND] [LOCK-EXT]     KIND: single, multipart or archive (default: from
//                                             the extension); LOCK-EXT: default lck
#include <stdio.h>
#include <string.h>

#include "tandrel/tandrel.h"

namespace {

// The using-declaration makes DoesFileExists callable from main, outside the class.
class Shown : public CzuTandrel {
public:
    using CzuTandrel::CzuTandrel;
    using CzuTandrel::DoesFileExists;
};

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

// A kind given as text must match one of the names exactly, or the result is -1. Without one the
// extension decides, and an extension that TRGetFileType does not know counts as a single file, so
// -1 can only come from a given text.
int kind_of(const char* text, const char* path) {
    if (text != nullptr) {
        // This relies on the three kinds having consecutive values, with single the lowest and
        // archive the highest.
        for (int kind = FILE_TYPE_SINGLE; kind <= FILE_TYPE_ARCHIVE; ++kind)
            if (strcmp(text, kind_name(kind)) == 0) return kind;
        return -1;
    }
    const char* dot = strrchr(path, '.');
    const int kind = TRGetFileType(dot != nullptr ? dot : "");
    return kind < 0 ? FILE_TYPE_SINGLE : kind;
}

} // namespace

int main(int argc, char** argv) {
    // argc counts the program name too, so 2 to 4 stands for one to three arguments.
    if (argc < 2 || argc > 4) {
        fprintf(stderr, "usage: %s PATH [single|multipart|archive] [LOCK-EXT]\n", argv[0]);
        return 2;
    }
    const int kind = kind_of(argc > 2 ? argv[2] : nullptr, argv[1]);
    if (kind < 0) {
        // argv[2] is present here, since kind_of gives a negative kind only for a text it was
        // handed.
        fprintf(stderr, "unknown kind: %s\n", argv[2]);
        return 2;
    }
    Shown file(argv[1], static_cast<enumFileType>(kind), argc > 3 ? argv[3] : "lck");

    // The accessors are told no size and may fill 512 bytes, so this must not be made smaller.
    char text[512];
    printf("kind:             %d (%s)\n", file.GetFileType(), kind_name(file.GetFileType()));
    file.GetFilePath(text);
    printf("path:             %s\n", text);
    file.GetFileDir(text);
    printf("folder:           %s\n", text);
    file.GetFileName(text);
    printf("name:             %s\n", text);
    file.GetFileNameNoExt(text);
    printf("base name:        %s\n", text);
    file.GetLockFilePath(text);
    printf("lock file:        %s\n", text);
    file.GetLockFileName(text);
    printf("lock file name:   %s\n", text);
    // The buffer holds the lock file's name by now, so the guarded path is fetched again for the
    // existence test.
    file.GetFilePath(text);
    printf("path exists:      %s\n", file.DoesFileExists(text) ? "yes" : "no");
    printf("file set present: %s\n", file.IsFilePathValid() ? "yes" : "no");
    printf("locked:           %s\n", file.IsLocked() ? "yes" : "no");
    // Missing files still end with 0, as they are an answer and not an error; 2 is kept for wrong
    // arguments.
    return 0;
}
