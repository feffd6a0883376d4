#include "host/h264.h"

namespace vantrel {

// No Media Foundation outside Windows: sessions stream tiles.
EncoderFactory system_h264_encoder_factory() { return {}; }

}  // namespace vantrel
