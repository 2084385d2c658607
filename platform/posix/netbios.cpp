// NetBIOS on POSIX, answering the three commands the library issues as Windows does. NCBENUM
// gives one LANA per network interface that has a hardware (MAC) address, loopback left out, in
// the order of the interface index; it takes a snapshot of the interfaces that NCBRESET and
// NCBASTAT then answer from, so one enumeration and its status walk see one and the same list.
#include "platform/backend.h"

#include <dirent.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "platform/process_lock.h"

namespace tandrel::platform::backend {
namespace {

struct Adapter {
    long index;
    UCHAR address[6];
};

// A forked child keeps the snapshot, which still describes this computer's interfaces; the lock
// is one that a fork never leaves taken (process_lock.h).
struct Snapshot {
    platform::ProcessLock guard;
    int count = 0;
    Adapter adapters[MAX_LANA + 1];
};

// Made as the library loads: the guard of a local static is a lock that a fork could catch taken.
Snapshot g_snapshot;

// The kinds of link whose hardware address is a six-byte MAC.
bool has_mac(int type) {
    return type == ARPHRD_ETHER || type == ARPHRD_EETHER || type == ARPHRD_IEEE802 ||
           type == ARPHRD_IEEE80211 || type == ARPHRD_IEEE80211_PRISM ||
           type == ARPHRD_IEEE80211_RADIOTAP;
}

// The names from /sys/class/net, then one ioctl each for the hardware address and one for the
// index: cheaper than a netlink dump of the links, which carries every interface's statistics.
int scan(Adapter* adapters, int capacity) {
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return 0;
    DIR* names = opendir("/sys/class/net");
    int count = 0;
    while (names != nullptr && count < capacity) {
        const dirent* entry = readdir(names);
        if (entry == nullptr) break;
        ifreq request;
        memset(&request, 0, sizeof request);
        if (entry->d_name[0] == '.' || strlen(entry->d_name) >= sizeof request.ifr_name) continue;
        memcpy(request.ifr_name, entry->d_name, strlen(entry->d_name));
        if (ioctl(sock, SIOCGIFHWADDR, &request) != 0 || !has_mac(request.ifr_hwaddr.sa_family))
            continue;
        memcpy(adapters[count].address, request.ifr_hwaddr.sa_data, 6);
        if (ioctl(sock, SIOCGIFINDEX, &request) != 0) continue;
        adapters[count++].index = request.ifr_ifindex;
    }
    if (names != nullptr) closedir(names);
    close(sock);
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
    Snapshot& s = g_snapshot;
    const std::lock_guard<platform::ProcessLock> hold(s.guard);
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

} // namespace tandrel::platform::backend
