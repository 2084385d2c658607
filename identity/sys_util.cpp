// The identity of the current user on this computer, gathered once at construction.
#include <string.h>

#include "core/text.h"
#include "identity/holder_name.h"
#include "platform/platform.h"
#include "tandrel/identity.h"

CzuSysUtil::CzuSysUtil() {
    m_szUsrID[0] = m_szAdapterAddress[0] = m_szComputerName[0] = '\0';
    m_szWndUsrName[0] = m_szUsrName[0] = '\0';
    m_bAdapterAddressValid = m_bUserNameValid = m_bComputerNameValid = 0;
    m_ucNCBRetCode = 0;
    init();
}

void CzuSysUtil::init() {
    {
        CzuNetAdapter adapter;
        if (adapter.GetCardAddress(m_szAdapterAddress)) m_bAdapterAddressValid = 1;
        m_ucNCBRetCode = adapter.GetNCBRetCode();
    }

    tandrel::Names names;
    tandrel::read_names(&names);
    static_assert(sizeof names.user == sizeof m_szWndUsrName, "one width for the user name");
    static_assert(sizeof names.computer == sizeof m_szComputerName, "and for the computer's");
    memcpy(m_szWndUsrName, names.user, sizeof m_szWndUsrName);
    memcpy(m_szComputerName, names.computer, sizeof m_szComputerName);
    m_bUserNameValid = names.user_valid;
    m_bComputerNameValid = names.computer_valid;

    // The arrays are as wide as their parts together, so neither composition is ever cut.
    tandrel::compose_holder_name(names, m_szUsrName);
    tandrel::copy_text(m_szUsrID, sizeof m_szUsrID, m_szWndUsrName);
    tandrel::append_text(m_szUsrID, sizeof m_szUsrID, "$");
    tandrel::append_text(m_szUsrID, sizeof m_szUsrID, m_szAdapterAddress);
}

// A plain value: both assignments copy every field, and the source of a move keeps its own.
CzuSysUtil& CzuSysUtil::operator=(const CzuSysUtil& other) = default;
CzuSysUtil& CzuSysUtil::operator=(CzuSysUtil&& other) = default;

const char* CzuSysUtil::GetUsrID() const {
    return m_szUsrID;
}
const char* CzuSysUtil::GetUsrName() const {
    return m_szUsrName;
}
const char* CzuSysUtil::GetWndUsrName() const {
    return m_szWndUsrName;
}
const char* CzuSysUtil::GetComputerNameA() const {
    return m_szComputerName;
}
const char* CzuSysUtil::GetAdapterAddress() const {
    return m_szAdapterAddress;
}
int CzuSysUtil::IsAdapterAddressValid() const {
    return m_bAdapterAddressValid;
}
int CzuSysUtil::IsUserNameValid() const {
    return m_bUserNameValid;
}
int CzuSysUtil::IsComputerNameValid() const {
    return m_bComputerNameValid;
}
