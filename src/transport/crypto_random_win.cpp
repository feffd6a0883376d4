// The system generator of Windows: BCryptGenRandom with no algorithm handle.
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <climits>

#include "transport/crypto.h"
#include "ground/error.h"

namespace vantrel {

void random_bytes(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // The count is a ULONG: serve larger requests in parts.
        ULONG chunk = ULONG(std::min<std::size_t>(out.size() - done, ULONG_MAX));
        NTSTATUS status = BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!BCRYPT_SUCCESS(status)) fatal("BCryptGenRandom απέτυχε");
        done += chunk;
    }
}

}  // namespace vantrel
