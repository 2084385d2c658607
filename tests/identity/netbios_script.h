// A scripted NetBIOS for the identity tests: each LAN adapter number answers its reset and its
// status query from a table, and every control block the library passes is recorded.
#ifndef TANDREL_TESTS_IDENTITY_NETBIOS_SCRIPT_H
#define TANDREL_TESTS_IDENTITY_NETBIOS_SCRIPT_H

#include <string.h>

#include <vector>

#include "platform/platform.h"

namespace tandrel::test {

struct ScriptedLana {
    UCHAR number;
    UCHAR reset_code;
    UCHAR status_code;
    UCHAR address[6];
};

struct NetbiosScript {
    UCHAR enum_code = NRC_GOODRET;
    std::vector<ScriptedLana> lanas;
    std::vector<NCB> calls;
};

inline NetbiosScript& script() {
    static NetbiosScript s;
    return s;
}

inline UCHAR scripted_netbios(NCB* ncb) {
    NetbiosScript& s = script();
    s.calls.push_back(*ncb);
    if (ncb->ncb_command == NCBENUM) {
        if (s.enum_code != NRC_GOODRET) return s.enum_code;
        LANA_ENUM* lanas = reinterpret_cast<LANA_ENUM*>(ncb->ncb_buffer);
        lanas->length = static_cast<UCHAR>(s.lanas.size());
        for (size_t i = 0; i < s.lanas.size(); ++i)
            lanas->lana[i] = s.lanas[i].number;
        return NRC_GOODRET;
    }
    for (const ScriptedLana& lana : s.lanas) {
        if (lana.number != ncb->ncb_lana_num) continue;
        if (ncb->ncb_command == NCBRESET) return lana.reset_code;
        if (lana.status_code == NRC_GOODRET) memcpy(ncb->ncb_buffer, lana.address, 6);
        return lana.status_code;
    }
    return NRC_BRIDGE;
}

// Answers NetBIOS from script() for the life of the object.
class ScriptedNetbios {
public:
    explicit ScriptedNetbios(NetbiosScript replacement) { script() = std::move(replacement); }

private:
    platform::ScopedOverride<decltype(platform::Table::netbios)> guard_{&platform::Table::netbios,
                                                                        scripted_netbios};
};

} // namespace tandrel::test

#endif
