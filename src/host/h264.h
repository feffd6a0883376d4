// The host's H.264 encoder as the streaming loop sees it, and what of H.264
// the program reads itself: whether a packet holds an IDR picture.
#pragma once

#include <cstdint>
#include <span>

#include "host/stream.h"

namespace vantrel {

// True when an Annex-B packet holds an IDR slice (NAL type 5 after a
// 00 00 01 start code).
bool is_key_packet(std::span<const std::uint8_t> packet);

// Makes the system's H.264 encoder (Media Foundation) for a capturer size
// and bitrate; empty where the program has none (native builds).
EncoderFactory system_h264_encoder_factory();

}  // namespace vantrel
