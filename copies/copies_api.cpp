// The exported functions on the user's working copies as a whole; see tandrel/copies.h.
#include "tandrel/copies.h"

#include "copies/copy_folder.h"
#include "copies/journal.h"
#include "core/failure_scope.h"
#include "core/text.h"
#include "outside/settings.h"
#include "platform/platform.h"

// These stand without a guarded-file object, whose construction would select the current product
// in the settings library; each selects it itself, so that the copy-folder setting reads as the
// objects read it.

int TRGetCopyFolder(char* folder, size_t size, char* setting, size_t setting_size,
                    TRCopyFolderSetting* why) {
    tandrel::FailureScope scope;
    tandrel::outside::select_current_product();
    tandrel::CopyFolder chosen;
    const bool had = tandrel::choose_copy_folder(&chosen);
    if (why != nullptr) *why = chosen.why;
    if (setting != nullptr && setting_size > 0)
        tandrel::copy_text(setting, setting_size, chosen.setting);
    if (folder == nullptr || size == 0)
        return scope.failed(tandrel::platform::Cause::kInvalidArgument, nullptr);
    if (!had) return scope.failed(chosen.path);
    return tandrel::copy_text(folder, size, chosen.path)
               ? scope.succeeded(1)
               : scope.failed(tandrel::platform::Cause::kNameTooLong, chosen.path);
}

int TRIsMyCopy(const char* lock_file_path, int kind, const char* copy_path) {
    tandrel::FailureScope scope;
    using tandrel::platform::Cause;
    if (lock_file_path == nullptr || copy_path == nullptr)
        return scope.failed(Cause::kInvalidArgument, copy_path);
    tandrel::outside::select_current_product();
    if (tandrel::journal::is_mine(copy_path, lock_file_path, kind)) return scope.succeeded(1);
    // A copy that is gone is recorded by no journal: that it is gone is the cause to tell.
    const uint64_t looked = tandrel::FailureScope::mark();
    if (!tandrel::platform::os().exists(copy_path))
        return scope.failed(Cause::kNotFound, copy_path, looked);
    return scope.failed(Cause::kCopyNotRecorded, copy_path);
}
