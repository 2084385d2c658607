// Small text operations; see text.h.
#include "core/text.h"

#include <string.h>

#include "platform/platform.h"

namespace tandrel {

const char* next_char(const char* s) {
    // Callers test for the terminator before each step, as a call on it would lead past the end. A
    // lead byte right before the terminator counts as one byte, so that a walk cannot jump over
    // the end.
    if (platform::os().is_lead_byte(static_cast<unsigned char>(*s)) && s[1] != '\0') return s + 2;
    return s + 1;
}

bool copy_text(char* out, size_t capacity, const char* text) {
    if (capacity == 0) return false;
    // append_text measures out with strlen, so an uninitialised buffer must become an empty string
    // first.
    out[0] = '\0';
    return append_text(out, capacity, text);
}

bool append_text(char* out, size_t capacity, const char* text) {
    if (text == nullptr) return true;
    const size_t length = strlen(out);
    const size_t count = strlen(text);
    if (length + count >= capacity) return false;
    memcpy(out + length, text, count + 1);
    return true;
}

bool equal_ignoring_case(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        // Bytes outside A to Z are compared as they are, whatever the locale.
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
        if (x == '\0') return true;
    }
}

} // namespace tandrel
