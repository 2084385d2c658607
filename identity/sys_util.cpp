// The identity of the current user on this computer, gathered once at construction.
#include "core/text.h"
#include "platform/platform.h"
#include "tandrel/identity.h"

using tandrel::platform::os;

CzuSysUtil::CzuSysUtil() {
    m_szUsrID[0] = m_szAdapterAddress[0] = m_szComputerName[0] = '\0';
    m_szWndUsrName[0] = m_szUsrName[0] = '\0';
    m_bAdapterAddressValid = m_bUserNameValid = m_bComputerNameValid = 0;
    m_ucNCBRetCode = 0;
    init();
}

// Whatever a failed name call left in its buffer takes no part: the name stays empty.
void CzuSysUtil::init() {
    {
        CzuNetAdapter adapter;
        if (adapter.GetCardAddress(m_szAdapterAddress)) m_bAdapterAddressValid = 1;
        m_ucNCBRetCode = adapter.GetNCBRetCode();
    }

    DWORD size = sizeof m_szWndUsrName;
    if (os().user_name(m_szWndUsrName, &size)) m_bUserNameValid = 1;
    m_szWndUsrName[m_bUserNameValid ? sizeof m_szWndUsrName - 1 : 0] = '\0';

    size = sizeof m_szComputerName;
    if (os().computer_name(m_szComputerName, &size)) m_bComputerNameValid = 1;
    m_szComputerName[m_bComputerNameValid ? sizeof m_szComputerName - 1 : 0] = '\0';

    // The arrays are as wide as their parts together, so neither composition is ever cut.
    tandrel::copy_text(m_szUsrName, sizeof m_szUsrName, m_szWndUsrName);
    tandrel::append_text(m_szUsrName, sizeof m_szUsrName, "$");
    tandrel::append_text(m_szUsrName, sizeof m_szUsrName, m_szComputerName);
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
