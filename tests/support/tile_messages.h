// The messages a host sends for one picture: a Tile for every tile that
// differs between two frames, then FrameEnd. For tests that play the host.
#pragma once

#include <vector>

#include "host/codec.h"
#include "transport/protocol.h"

namespace vantrel::testing {

// A previous frame of all 0xFFFFFFFF asks for every tile.
std::vector<Message> changed_tile_messages(const FrameView& previous, const FrameView& current);

}  // namespace vantrel::testing
