// The host's H.264 encoder as the streaming loop sees it.
#pragma once

#include "host/stream.h"

namespace vantrel {

// Makes the system's H.264 encoder (Media Foundation) for a capturer size
// and bitrate; empty where the program has none (native builds).
EncoderFactory system_h264_encoder_factory();

}  // namespace vantrel
