// Which folder the working copies go to. The copy-folder setting is used when it names, by a
// whole path, a folder that exists and that nobody but the user can change; otherwise the user's
// own folder is, and the reason stays known so that a tool can tell the user. A folder that
// others may write would let them take or plant the names of the user's backups.
#ifndef TANDREL_COPIES_COPY_FOLDER_H
#define TANDREL_COPIES_COPY_FOLDER_H

#include "core/path_parts.h"
#include "tandrel/copies.h"

namespace tandrel {

struct CopyFolder {
    char path[kPathCapacity];    // the folder in use; empty when there is none
    char setting[kPathCapacity]; // what the setting says, as it says it
    TRCopyFolderSetting why;     // whether the setting is used, and why not
};

// False when no folder can be had at all (the setting cannot be used and the user's own folder
// cannot be made).
bool choose_copy_folder(CopyFolder* out);

} // namespace tandrel

#endif
