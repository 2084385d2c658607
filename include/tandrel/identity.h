// Who is working on which computer: the network adapter address that NetBIOS reports, the user
// and computer names, and the two identity strings composed from them. Each object is a snapshot
// of the moment it was constructed; a host that wants current values constructs a new one.
#ifndef TANDREL_IDENTITY_H
#define TANDREL_IDENTITY_H

#include "tandrel/export.h"
#include "tandrel/win_types.h"

// The hardware address of the first network adapter whose address is not all zeros. The whole
// NetBIOS query runs in the constructor: one enumeration, then a reset and a status query per
// LAN adapter number, each address kept as text in a 13-character slot.
class TANDREL_API CzuNetAdapter {
public:
    CzuNetAdapter();
    CzuNetAdapter(const CzuNetAdapter& other); // copies the slots; arrays are never shared
    ~CzuNetAdapter();
    CzuNetAdapter& operator=(const CzuNetAdapter& other);

    // Writes into pszAddress (13 bytes) the first slot that is not "000000000000", ignoring
    // case, and gives 1; else writes "NNNNNNNNNNNN" and gives 0. A null pszAddress gives 0.
    int GetCardAddress(char* pszAddress);
    // The enumeration's return code; 0 when it succeeded.
    unsigned char GetNCBRetCode() const;

protected:
    // The constructor's steps. Called again they would meet an address array of the size that
    // the first enumeration gave, so they stay inside the library.
    TANDREL_LOCAL void Init();
    TANDREL_LOCAL int GetNumLana();
    TANDREL_LOCAL int GetAdapterStatus();

private:
    char* m_pszAddresses; // m_LanaEnum.length slots of 13 chars, or null
    tandrel::win::LANA_ENUM m_LanaEnum;
    unsigned char m_ucNCBRetCode;
};

// The identity of the current user on this computer:
//   holder name  GetUsrName()  user name, "$", computer name   (what a lock file records)
//   user ID      GetUsrID()    user name, "$", adapter text
// A name whose call failed is empty, and its validity flag says so.
class TANDREL_API CzuSysUtil {
public:
    CzuSysUtil();
    CzuSysUtil(const CzuSysUtil& other) = default;
    CzuSysUtil& operator=(const CzuSysUtil& other);
    CzuSysUtil& operator=(CzuSysUtil&& other); // the source keeps its values

    const char* GetUsrID() const;
    const char* GetUsrName() const;
    const char* GetWndUsrName() const;
    const char* GetComputerNameA() const;
    const char* GetAdapterAddress() const;
    int IsAdapterAddressValid() const;
    int IsUserNameValid() const;
    int IsComputerNameValid() const;

protected:
    void init();

private:
    char m_szUsrID[270];         // 256 + "$" + 12 + terminator
    char m_szUsrName[273];       // 256 + "$" + 15 + terminator
    char m_szWndUsrName[257];    // UNLEN + terminator
    char m_szComputerName[16];   // MAX_COMPUTERNAME_LENGTH + terminator
    char m_szAdapterAddress[13]; // 12 + terminator
    int m_bAdapterAddressValid;
    int m_bUserNameValid;
    int m_bComputerNameValid;
    unsigned char m_ucNCBRetCode;
};

#endif
