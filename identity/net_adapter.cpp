// The network adapter address through NetBIOS: the enumeration of LAN adapter numbers, the slot
// array, the reset and status walk, and the choice of the first address that is not all zeros.
#include <stdint.h>
#include <string.h>

#include <new>

#include "core/text.h"
#include "platform/platform.h"
#include "tandrel/identity.h"

using tandrel::platform::os;

namespace {

constexpr size_t kSlot = 13;              // 12 hexadecimal digits and a terminator
constexpr const char* kPlaceholder = "Y"; // a slot whose status has not been read
constexpr const char* kZeros = "000000000000";
constexpr const char* kNoAdapter = "NNNNNNNNNNNN";
constexpr uint16_t kReplySize = 600; // an ADAPTER_STATUS and room for 30 NAME_BUFFERs

// A control block that is all zeros, padding included, but for the fields its caller sets.
NCB blank_ncb(UCHAR command) {
    NCB ncb;
    memset(&ncb, 0, sizeof ncb);
    ncb.ncb_command = command;
    return ncb;
}

// "%02x" six times, byte 0 first.
void format_address(const UCHAR* address, char* slot) {
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 6; ++i) {
        slot[2 * i] = kDigits[address[i] >> 4];
        slot[2 * i + 1] = kDigits[address[i] & 0x0F];
    }
    slot[12] = '\0';
}

char* copy_slots(const char* slots, size_t count) {
    if (slots == nullptr) return nullptr;
    char* copy = new (std::nothrow) char[count * kSlot];
    if (copy != nullptr && count > 0) memcpy(copy, slots, count * kSlot);
    return copy;
}

} // namespace

CzuNetAdapter::CzuNetAdapter() : m_pszAddresses(nullptr), m_ucNCBRetCode(0) {
    memset(&m_LanaEnum, 0, sizeof m_LanaEnum);
    Init();
}

CzuNetAdapter::CzuNetAdapter(const CzuNetAdapter& other)
    : m_pszAddresses(copy_slots(other.m_pszAddresses, other.m_LanaEnum.length)),
      m_LanaEnum(other.m_LanaEnum), m_ucNCBRetCode(other.m_ucNCBRetCode) {}

CzuNetAdapter::~CzuNetAdapter() {
    delete[] m_pszAddresses;
}

// The target gets a slot array of its own; should that allocation fail, it has no slots.
CzuNetAdapter& CzuNetAdapter::operator=(const CzuNetAdapter& other) {
    if (this == &other) return *this;
    char* slots = copy_slots(other.m_pszAddresses, other.m_LanaEnum.length);
    delete[] m_pszAddresses;
    m_pszAddresses = slots;
    m_LanaEnum = other.m_LanaEnum;
    m_ucNCBRetCode = other.m_ucNCBRetCode;
    return *this;
}

void CzuNetAdapter::Init() {
    if (!GetNumLana()) return;
    m_pszAddresses = new (std::nothrow) char[m_LanaEnum.length * kSlot];
    if (m_pszAddresses == nullptr) return;
    for (size_t i = 0; i < m_LanaEnum.length; ++i)
        tandrel::copy_text(m_pszAddresses + i * kSlot, kSlot, kPlaceholder);
    GetAdapterStatus();
}

int CzuNetAdapter::GetNumLana() {
    memset(&m_LanaEnum, 0, sizeof m_LanaEnum);
    NCB ncb = blank_ncb(NCBENUM);
    ncb.ncb_buffer = reinterpret_cast<UCHAR*>(&m_LanaEnum);
    ncb.ncb_length = sizeof m_LanaEnum;
    m_ucNCBRetCode = os().netbios(&ncb);
    return m_ucNCBRetCode == NRC_GOODRET;
}

// Ends at the first command that fails; the slots from there on keep the placeholder.
int CzuNetAdapter::GetAdapterStatus() {
    for (size_t i = 0; i < m_LanaEnum.length; ++i) {
        NCB reset = blank_ncb(NCBRESET);
        reset.ncb_lana_num = m_LanaEnum.lana[i];
        if (os().netbios(&reset) != NRC_GOODRET) return 0;

        UCHAR reply[kReplySize] = {};
        NCB status = blank_ncb(NCBASTAT);
        status.ncb_lana_num = m_LanaEnum.lana[i];
        memcpy(status.ncb_callname, "*               ", NCBNAMSZ);
        status.ncb_buffer = reply;
        status.ncb_length = kReplySize;
        if (os().netbios(&status) != NRC_GOODRET) return 0;

        ADAPTER_STATUS adapter;
        memcpy(&adapter, reply, sizeof adapter);
        format_address(adapter.adapter_address, m_pszAddresses + i * kSlot);
    }
    return 1;
}

int CzuNetAdapter::GetCardAddress(char* pszAddress) {
    if (pszAddress == nullptr) return 0;
    tandrel::copy_text(pszAddress, kSlot, kNoAdapter);
    if (m_pszAddresses == nullptr) return 0;
    for (size_t i = 0; i < m_LanaEnum.length; ++i) {
        const char* slot = m_pszAddresses + i * kSlot;
        if (!tandrel::equal_ignoring_case(kZeros, slot)) {
            tandrel::copy_text(pszAddress, kSlot, slot);
            return 1;
        }
    }
    return 0;
}

unsigned char CzuNetAdapter::GetNCBRetCode() const {
    return m_ucNCBRetCode;
}
