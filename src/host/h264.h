// What of H.264 the program reads itself: whether a packet holds an IDR
// picture.
#pragma once

#include <cstdint>
#include <span>

namespace vantrel {

// True when an Annex-B packet holds an IDR slice (NAL type 5 after a
// 00 00 01 start code).
bool is_key_packet(std::span<const std::uint8_t> packet);

}  // namespace vantrel
