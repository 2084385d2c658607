// tandrel whoami: the identity that this user's locks record, and its parts.
#include <stdio.h>

#include <nlohmann/json.hpp>

#include "tools/tandrel/commands.h"
#include "tools/tandrel/lock_report.h"
#include "tools/tandrel/terminal_text.h"

namespace tandrel::cli {

// Two commands that answer as JSON or as plain text. One reads the identity from a local
// CzuSysUtil and returns 0 even when a part is flagged invalid; the other classifies each
// extension in turn and reports bad ones through its exit code. Text output passes outside strings
// through printable, while JSON gets them unfiltered.
int whoami(bool json) {
    const CzuSysUtil me;
    if (json) {
        // The validity calls yield ints, so != 0 is what makes these fields JSON booleans rather
        // than numbers.
        const nlohmann::json out = {
            {"holder_name", me.GetUsrName()},
            {"user_id", me.GetUsrID()},
            {"user_name", me.GetWndUsrName()},
            {"computer_name", me.GetComputerNameA()},
            {"adapter_address", me.GetAdapterAddress()},
            {"user_name_valid", me.IsUserNameValid() != 0},
            {"computer_name_valid", me.IsComputerNameValid() != 0},
            {"adapter_address_valid", me.IsAdapterAddressValid() != 0},
        };
        print_json(out);
        return 0;
    }
    const auto flag = [](int valid) { return valid ? "" : " (not available)"; };
    printf("holder name:     %s\n", printable(me.GetUsrName()).c_str());
    printf("user ID:         %s\n", printable(me.GetUsrID()).c_str());
    printf("user name:       %s%s\n", printable(me.GetWndUsrName()).c_str(),
           flag(me.IsUserNameValid()));
    printf("computer name:   %s%s\n", printable(me.GetComputerNameA()).c_str(),
           flag(me.IsComputerNameValid()));
    printf("adapter address: %s%s\n", printable(me.GetAdapterAddress()).c_str(),
           flag(me.IsAdapterAddressValid()));
    return 0;
}

int kind(const std::vector<std::string>& extensions, bool json) {
    int result = 0;
    nlohmann::json all = nlohmann::json::array();
    for (const std::string& ext : extensions) {
        const int found = TRGetFileType(ext.c_str());
        // Keeps going after a failure, and a later success never resets the result: one negative
        // kind among three still prints three entries and returns kUsageError.
        if (found < 0) result = kUsageError;
        if (json) {
            // A negative kind becomes JSON null, so kind_name is not called with it.
            all.push_back({{"extension", ext},
                           {"kind", found < 0 ? nlohmann::json() : nlohmann::json(kind_name(found))}});
            continue;
        }
        printf("%s: %s\n", printable(ext).c_str(), found < 0 ? "no extension" : kind_name(found));
    }
    // Printed once after the loop so the output is a single array, [] for no extensions.
    if (json) print_json(all);
    return result;
}

} // namespace tandrel::cli
