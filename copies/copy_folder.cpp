// Which folder the working copies go to; see copy_folder.h.
#include "copies/copy_folder.h"

#include <string.h>

#include "core/text.h"
#include "outside/settings.h"
#include "platform/platform.h"

using tandrel::platform::os;
using tandrel::platform::Ownership;

namespace tandrel {
namespace {

// An empty setting would name the root, a relative one the current folder of whichever host runs.
bool whole_path(const char* folder) {
    using platform::is_path_separator;
    return platform::paths_have_drives()
               ? (folder[0] != '\0' && folder[1] == ':' && is_path_separator(folder[2])) ||
                     (is_path_separator(folder[0]) && is_path_separator(folder[1]))
               : is_path_separator(folder[0]);
}

TRCopyFolderSetting judge(const char* folder) {
    if (folder[0] == '\0') return TR_SETTING_NONE;
    if (!whole_path(folder)) return TR_SETTING_NOT_WHOLE;
    platform::FileInfo info;
    // Through a link the setting may name a folder; what counts is the folder itself.
    if (!os().file_info(folder, &info) || info.regular || !os().exists(folder))
        return TR_SETTING_NOT_A_FOLDER;
    switch (os().ownership(folder, 1)) {
    case Ownership::kOwn:
        return TR_SETTING_USED;
    case Ownership::kOthers:
        return TR_SETTING_OTHERS;
    case Ownership::kOpen:
        return TR_SETTING_OPEN;
    case Ownership::kNone:
        break;
    }
    return TR_SETTING_NOT_A_FOLDER;
}

} // namespace

bool choose_copy_folder(CopyFolder* out) {
    out->path[0] = out->setting[0] = '\0';
    if (!outside::read_copy_folder(out->setting)) out->setting[0] = '\0';
    out->why = judge(out->setting);
    if (out->why == TR_SETTING_USED) return copy_text(out->path, sizeof out->path, out->setting);
    return os().user_copy_folder(out->path, sizeof out->path) > 0;
}

} // namespace tandrel
