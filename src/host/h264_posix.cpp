#include "host/h264_factory.h"

namespace vantrel {

// No Media Foundation outside Windows: sessions stream tiles.
EncoderFactory system_h264_encoder_factory() { return {}; }

}  // namespace vantrel
