// Native stand-in for the system generator: the kernel's getrandom.
#include <sys/random.h>

#include <cerrno>

#include "transport/crypto.h"
#include "ground/error.h"

namespace vantrel {

void random_bytes(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            fatal("BCryptGenRandom απέτυχε");
        }
        done += std::size_t(n);  // large requests may be served in parts
    }
}

}  // namespace vantrel
