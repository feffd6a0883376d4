// DPAPI through crypt32.
#include <windows.h>
#include <dpapi.h>

#include "transport/protect.h"

namespace vantrel {

std::optional<std::vector<std::uint8_t>> dpapi_protect(std::span<const std::uint8_t> data, bool protect) {
    if (data.size() > MAXDWORD) return std::nullopt;
    // An empty span may carry a null pointer, which the system refuses.
    BYTE none = 0;
    DATA_BLOB in{static_cast<DWORD>(data.size()), data.empty() ? &none : const_cast<BYTE*>(data.data())};
    DATA_BLOB out{0, nullptr};
    BOOL ok = FALSE;
    if (protect) {
        DWORD flags = CRYPTPROTECT_UI_FORBIDDEN;
        if (MACHINE_SCOPE_PROTECTION.load()) flags |= CRYPTPROTECT_LOCAL_MACHINE;
        ok = CryptProtectData(&in, L"Vantrel", nullptr, nullptr, nullptr, flags, &out);
    } else {
        ok = CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
    }
    if (!ok) return std::nullopt;
    std::vector<std::uint8_t> result(out.pbData, out.pbData + out.cbData);
    // The system's copy of a secret must not linger in freed memory.
    if (!protect) SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return result;
}

}  // namespace vantrel
