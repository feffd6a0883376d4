// The viewer's H.264 decoders as the receive loop makes them, and the probe
// that decides whether the viewer offers H.264 at all.
#pragma once

#include <memory>

#include "viewer/state.h"

namespace vantrel {

// The system's decoders (Media Foundation); null where there are none
// (native builds).
std::shared_ptr<VideoDecoders> system_video_decoders();

// Whether KIVRA_CODEC lets the viewer offer H.264 (it does unless "tiles").
bool viewer_wants_h264();

// Makes a 640 by 480 decoder and drops it at once: whether one can be made.
bool warm_up_decoder();

}  // namespace vantrel
