// Untrusted text made harmless for a terminal; see terminal_text.h.
#include "tools/tandrel/terminal_text.h"

namespace tandrel::cli {
namespace {

void escape(std::string& out, unsigned char byte) {
    static const char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
}

// The length of the well-formed UTF-8 character at s (at most left bytes), or 0.
size_t utf8_length(const unsigned char* s, size_t left, unsigned* code) {
    const unsigned char lead = s[0];
    const size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                          : lead >= 0xE0                 ? 3
                          : lead >= 0xC2 && lead <= 0xDF ? 2
                                                         : 0;
    if (length == 0 || length > left || (lead >= 0xF5)) return 0;
    unsigned value = lead & (0xFF >> (length + 1));
    for (size_t i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        value = (value << 6) | (s[i] & 0x3F);
    }
    const unsigned smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *code = value;
    return length;
}

// A backslash separates the folders of a Windows path and can be no part of a name there, so a
// path is shown with it as its user typed it; elsewhere it is a character of a name like any
// other, and is doubled as in any text.
#if defined(_WIN32)
constexpr bool kBackslashSeparates = true;
#else
constexpr bool kBackslashSeparates = false;
#endif

std::string shown(const std::string& text, bool single_backslash) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char byte = s[i];
        if (byte == '\\') {
            out += single_backslash ? "\\" : "\\\\";
            ++i;
        } else if (byte < 0x20 || byte == 0x7F) {
            escape(out, byte);
            ++i;
        } else if (byte < 0x80) {
            out += static_cast<char>(byte);
            ++i;
        } else {
            // Bytes that are no UTF-8, and the C1 controls U+0080 to U+009F, are escaped too.
            unsigned code = 0;
            const size_t length = utf8_length(s + i, text.size() - i, &code);
            if (length == 0 || code <= 0x9F) {
                const size_t count = length == 0 ? 1 : length;
                for (size_t k = 0; k < count; ++k)
                    escape(out, s[i + k]);
                i += count;
            } else {
                out.append(text, i, length);
                i += length;
            }
        }
    }
    return out;
}

} // namespace

std::string printable(const std::string& text) {
    return shown(text, false);
}

std::string printable_path(const std::string& path) {
    return shown(path, kBackslashSeparates);
}

} // namespace tandrel::cli
