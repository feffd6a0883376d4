/*
 * Turns the difference between two frames into the tile updates a host would send, each with its
 * pixels taken from the current frame and encoded.
 */
#include "support/tile_messages.h"

namespace vantrel::testing {

std::vector<Message> changed_tile_messages(const FrameView& previous, const FrameView& current) {
    std::vector<Message> out;
    std::vector<std::uint32_t> scratch;
    for (const TileRect& r : find_changed_tiles(previous, current)) {
        extract_tile(current, r, scratch);
        out.push_back(Tile{static_cast<std::uint16_t>(r.x), static_cast<std::uint16_t>(r.y),
                           static_cast<std::uint16_t>(r.w), static_cast<std::uint16_t>(r.h),
                           encode_tile_body(scratch)});
    }
    // Added even when no tile differs, so identical frames still give one message.
    out.push_back(FrameEnd{});
    return out;
}

}  // namespace vantrel::testing
