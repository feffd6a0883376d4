/*
 * Lets the codec setting decide whether the viewer offers H.264.
 */
#include "viewer/video.h"

#include "host/stream.h"

namespace vantrel {

bool viewer_wants_h264() { return codec_wants_h264(); }

}  // namespace vantrel
