// Trimming white space, or a given character, from either end of a string, in place. Strings are
// walked by characters of the ANSI code page and only the first byte of each is tested.
#include <string.h>

#include "core/text.h"
#include "tandrel/tandrel.h"

namespace {

// What isspace accepts in the C locale; a byte from 0x80 up never is.
bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

template <class Match> void trim_left(char* psz, Match matches) {
    if (psz == nullptr) return;
    const char* rest = psz;
    while (*rest != '\0' && matches(*rest))
        rest = tandrel::next_char(rest);
    if (rest != psz) memmove(psz, rest, strlen(rest) + 1);
}

template <class Match> void trim_right(char* psz, Match matches) {
    if (psz == nullptr) return;
    char* run = nullptr; // where the current run of matching characters began
    for (char* c = psz; *c != '\0'; c = const_cast<char*>(tandrel::next_char(c))) {
        if (!matches(*c))
            run = nullptr;
        else if (run == nullptr)
            run = c;
    }
    if (run != nullptr) *run = '\0';
}

} // namespace

void CzuTandrel::TrimLeft(char* psz) {
    trim_left(psz, is_space);
}

void CzuTandrel::TrimLeft(char* psz, char ch) {
    trim_left(psz, [ch](char c) { return ch != '\0' && c == ch; });
}

void CzuTandrel::TrimRight(char* psz) {
    trim_right(psz, is_space);
}

void CzuTandrel::TrimRight(char* psz, char ch) {
    trim_right(psz, [ch](char c) { return ch != '\0' && c == ch; });
}
