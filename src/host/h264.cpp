/*
 * Walks a packet byte by byte looking for a start code whose following NAL header has 5 in its low
 * five bits.
 */
#include "host/h264.h"

namespace vantrel {

bool is_key_packet(std::span<const std::uint8_t> p) {
    std::size_t i = 0;
    while (i + 3 < p.size()) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            if ((p[i + 3] & 0x1F) == 5) return true;
            i += 3;
        } else {
            ++i;
        }
    }
    return false;
}

}  // namespace vantrel
