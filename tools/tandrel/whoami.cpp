// tandrel whoami: the identity that this user's locks record, and its parts.
#include <stdio.h>

#include <nlohmann/json.hpp>

#include "tools/tandrel/commands.h"
#include "tools/tandrel/terminal_text.h"

namespace tandrel::cli {

int whoami(bool json) {
    const CzuSysUtil me;
    if (json) {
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
        printf("%s\n", out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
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

int kind(const std::vector<std::string>& extensions) {
    int result = 0;
    for (const std::string& ext : extensions) {
        const int found = TRGetFileType(ext.c_str());
        printf("%s: %s\n", printable(ext).c_str(), found < 0 ? "no extension" : kind_name(found));
        if (found < 0) result = kUsageError;
    }
    return result;
}

} // namespace tandrel::cli
