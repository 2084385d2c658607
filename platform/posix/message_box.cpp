// The message box of POSIX: the caption, ": " and the text on standard error, then a line feed.
// The text carries a lock file's content, which anyone who can write the shared folder controls,
// so every control character but the line feed is shown as '?'.
#include "platform/backend.h"

#include <errno.h>
#include <unistd.h>

namespace tandrel::platform::backend {
namespace {

struct Line {
    char text[4096];
    size_t length = 0;

    void add(const char* s, bool keep_line_feeds) {
        for (; s != nullptr && *s != '\0' && length + 1 < sizeof text; ++s) {
            const unsigned char c = static_cast<unsigned char>(*s);
            const bool control = c < 0x20 || c == 0x7F;
            text[length++] = (control && !(keep_line_feeds && c == '\n')) ? '?' : *s;
        }
    }
};

} // namespace

void message_box(const char* text, const char* caption) {
    Line line;
    line.add(caption, false);
    line.add(": ", false);
    line.add(text, true);
    line.text[line.length++] = '\n';
    for (size_t done = 0; done < line.length;) {
        const ssize_t n = write(STDERR_FILENO, line.text + done, line.length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Standard error has no window station: the report is a line wherever the process runs.
int visible_desktop() {
    return 0;
}

} // namespace tandrel::platform::backend
