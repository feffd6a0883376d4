/*
 * Reports no decoder: a null factory and a failed probe.
 */
#include "viewer/video.h"

namespace vantrel {

std::shared_ptr<VideoDecoders> system_video_decoders() { return nullptr; }

bool warm_up_decoder() { return false; }

}  // namespace vantrel
