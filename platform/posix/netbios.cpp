// NetBIOS on POSIX, answering the three commands the library issues as Windows does. NCBENUM
// gives one LANA per network interface that has a hardware address, loopback left out, in the
// order of the interface index; it takes a snapshot of the interfaces that NCBRESET and NCBASTAT
// then answer from, so one enumeration and its status walk see one and the same list.
#include "platform/posix/backend.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

namespace tandrel::platform::posix {
namespace {

constexpr int kLoopbackType = 772; // ARPHRD_LOOPBACK

struct Adapter {
    long index;
    UCHAR address[6];
};

struct Snapshot {
    std::mutex guard;
    int count = 0;
    Adapter adapters[MAX_LANA + 1];
};

Snapshot& snapshot() {
    static Snapshot s;
    return s;
}

// Reads a small /sys attribute into text, terminated; false when there is none.
bool read_attribute(const char* interface, const char* attribute, char* text, size_t capacity) {
    char path[512];
    if (snprintf(path, sizeof path, "/sys/class/net/%s/%s", interface, attribute) >=
        static_cast<int>(sizeof path))
        return false;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = read(fd, text, capacity - 1);
    close(fd);
    if (n <= 0) return false;
    text[n] = '\0';
    return true;
}

bool parse_address(const char* text, UCHAR* address) {
    unsigned b[6];
    if (sscanf(text, "%2x:%2x:%2x:%2x:%2x:%2x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
        return false;
    for (int i = 0; i < 6; ++i)
        address[i] = static_cast<UCHAR>(b[i]);
    return true;
}

int scan(Adapter* adapters, int capacity) {
    DIR* folder = opendir("/sys/class/net");
    if (folder == nullptr) return 0;
    int count = 0;
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_name[0] == '.' || count == capacity) continue;
        char text[64];
        if (!read_attribute(entry->d_name, "type", text, sizeof text) ||
            atoi(text) == kLoopbackType)
            continue;
        Adapter adapter;
        if (!read_attribute(entry->d_name, "address", text, sizeof text) ||
            !parse_address(text, adapter.address) ||
            !read_attribute(entry->d_name, "ifindex", text, sizeof text))
            continue;
        adapter.index = atol(text);
        adapters[count++] = adapter;
    }
    closedir(folder);
    std::sort(adapters, adapters + count,
              [](const Adapter& a, const Adapter& b) { return a.index < b.index; });
    return count;
}

UCHAR complete(NCB* ncb, UCHAR code) {
    ncb->ncb_retcode = code;
    ncb->ncb_cmd_cplt = code;
    return code;
}

} // namespace

UCHAR netbios(NCB* ncb) {
    if (ncb == nullptr) return NRC_ILLCMD;
    Snapshot& s = snapshot();
    std::lock_guard<std::mutex> hold(s.guard);
    switch (ncb->ncb_command) {
    case NCBENUM: {
        s.count = scan(s.adapters, MAX_LANA + 1);
        if (ncb->ncb_buffer == nullptr || ncb->ncb_length < 1 + s.count)
            return complete(ncb, NRC_BUFLEN);
        ncb->ncb_buffer[0] = static_cast<UCHAR>(s.count);
        for (int i = 0; i < s.count; ++i)
            ncb->ncb_buffer[1 + i] = static_cast<UCHAR>(i);
        return complete(ncb, NRC_GOODRET);
    }
    case NCBRESET:
        return complete(ncb, ncb->ncb_lana_num < s.count ? NRC_GOODRET : NRC_BRIDGE);
    case NCBASTAT: {
        if (ncb->ncb_lana_num >= s.count) return complete(ncb, NRC_BRIDGE);
        if (ncb->ncb_buffer == nullptr || ncb->ncb_length < sizeof(ADAPTER_STATUS))
            return complete(ncb, NRC_BUFLEN);
        ADAPTER_STATUS status = {};
        memcpy(status.adapter_address, s.adapters[ncb->ncb_lana_num].address, 6);
        memcpy(ncb->ncb_buffer, &status, sizeof status);
        return complete(ncb, NRC_GOODRET);
    }
    default:
        return complete(ncb, NRC_ILLCMD);
    }
}

} // namespace tandrel::platform::posix
