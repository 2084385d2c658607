// Small text operations on 8-bit strings of the ANSI code page, each bounded by its output.
#ifndef TANDREL_CORE_TEXT_H
#define TANDREL_CORE_TEXT_H

#include <stddef.h>

namespace tandrel {

// The byte after the character that starts at s: two bytes on for a lead byte of the ANSI code
// page, unless a terminator follows it.
const char* next_char(const char* s);

// Copies text (null counts as empty) into out, which holds capacity bytes, when it fits;
// otherwise leaves out empty and gives false.
bool copy_text(char* out, size_t capacity, const char* text);

// Appends text to the string in out, which holds capacity bytes, when the result fits;
// otherwise leaves out as it was and gives false.
bool append_text(char* out, size_t capacity, const char* text);

// Whether a and b are equal when ASCII letters are compared without regard to case.
bool equal_ignoring_case(const char* a, const char* b);

} // namespace tandrel

#endif
