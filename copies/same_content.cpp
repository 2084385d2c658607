// Whether two files hold the same bytes; see same_content.h.
#include "copies/same_content.h"

#include <string.h>

#include <new>

#include "platform/platform.h"

using tandrel::platform::os;

namespace tandrel {
namespace {

constexpr uint32_t kChunk = 1 << 20;

// Fills buffer as far as the file goes; the count read, or false when a read failed.
bool read_chunk(HANDLE file, char* buffer, uint32_t* count) {
    *count = 0;
    while (*count < kChunk) {
        uint32_t got = 0;
        if (!os().read_file(file, buffer + *count, kChunk - *count, &got)) return false;
        if (got == 0) break;
        *count += got;
    }
    return true;
}

} // namespace

bool same_content(const char* a, const char* b) {
    if (os().shares_data(a, b)) return true;
    char* buffers = new (std::nothrow) char[2 * size_t{kChunk}];
    HANDLE first = buffers != nullptr ? os().open_to_read(a) : nullptr;
    HANDLE second = first != nullptr ? os().open_to_read(b) : nullptr;
    bool same = second != nullptr;
    while (same) {
        uint32_t got_a = 0, got_b = 0;
        same = read_chunk(first, buffers, &got_a) && read_chunk(second, buffers + kChunk, &got_b) &&
               got_a == got_b && memcmp(buffers, buffers + kChunk, got_a) == 0;
        if (got_a == 0) break;
    }
    os().close_file(second);
    os().close_file(first);
    delete[] buffers;
    return same;
}

} // namespace tandrel
