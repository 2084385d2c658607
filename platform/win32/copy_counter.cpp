// The machine-wide copy counter on Windows: the class's own m_dwNextCookie, alone in a data
// section named "Shared" that is marked shared, so every process that loads the DLL sees one
// counter. It starts again at 1 when the last of them unloads it.
#include "platform/backend.h"
#include "platform/win32/windows_support.h"

#include "tandrel/tandrel.h"

#if defined(_MSC_VER)
#pragma data_seg("Shared")
DWORD CzuTandrel::m_dwNextCookie = 1;
#pragma data_seg()
#pragma comment(linker, "/SECTION:Shared,RWS")
#else
DWORD CzuTandrel::m_dwNextCookie __attribute__((section("Shared"), shared)) = 1;
#endif

namespace tandrel::platform::backend {
namespace {

volatile LONG* as_long(volatile DWORD* storage) {
    return reinterpret_cast<volatile LONG*>(storage);
}

} // namespace

uint32_t counter_load(volatile DWORD* storage) {
    return static_cast<uint32_t>(InterlockedCompareExchange(as_long(storage), 0, 0));
}

uint32_t counter_fetch_add(volatile DWORD* storage) {
    return static_cast<uint32_t>(InterlockedExchangeAdd(as_long(storage), 1));
}

int counter_compare_exchange(volatile DWORD* storage, uint32_t expected, uint32_t desired) {
    return static_cast<uint32_t>(InterlockedCompareExchange(
               as_long(storage), static_cast<LONG>(desired), static_cast<LONG>(expected))) ==
           expected;
}

} // namespace tandrel::platform::backend
