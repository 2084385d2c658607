// Fuzzes what the tool shows of a lock file's text: the terminal escaping never lets a control
// character through (C0, DEL, or a C1 control in UTF-8), and the JSON output of any bytes parses
// back.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include <nlohmann/json.hpp>

#include "tools/tandrel/terminal_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string shown = tandrel::cli::printable(text);
    for (size_t i = 0; i < shown.size(); ++i) {
        const unsigned char u = static_cast<unsigned char>(shown[i]);
        if (u < 0x20 || u == 0x7f) __builtin_trap();
        if (u == 0xC2 && i + 1 < shown.size() && static_cast<unsigned char>(shown[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(shown[i + 1]) <= 0x9F)
            __builtin_trap();
    }
    const nlohmann::json one = {{"holder", text}, {"lock_time", text}};
    const std::string dumped = one.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    for (const char c : dumped)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n') __builtin_trap();
    (void)nlohmann::json::parse(dumped);
    return 0;
}
