/*
 * Runs is_key_packet over hand-written packets and checks that a packet counts as a key packet
 * exactly when one of its NAL units is an IDR slice, wherever it stands.
 */
#include "host/h264.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantrel {
namespace {

TEST(H264Test, KeyPacketsAreThoseWithAnIdrSlice) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> packet;
        bool key;
    };
    // The type is the low five bits of the byte after the start code: 0x65 and 0x25 both give 5
    // (IDR), while 0x41 and 0xE1 give 1.
    const Case cases[] = {
        {"IDR after a 4-byte start code", {0, 0, 0, 1, 0x65, 0x88, 0x84}, true},
        {"non-IDR slice", {0, 0, 1, 0x41, 0x9A}, false},
        {"IDR after parameter sets", {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x25, 0xB8}, true},
        {"type 5 in the high bits only", {0, 0, 1, 0xE1, 0x00}, false},
        {"type 5 with nal_ref_idc 0", {0, 0, 1, 0x05, 0x00}, true},
        {"start code at the very end", {0x11, 0, 0, 1}, false},
        {"start code with its type as the last byte", {0x11, 0, 0, 1, 0x65}, true},
        {"empty", {}, false},
        {"no start code", {0x65, 0x65, 0x65, 0x65}, false},
        {"0 0 0 1 inside a slice before an IDR", {0, 0, 1, 0x41, 0, 0, 0, 1, 0x65}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(is_key_packet(c.packet), c.key) << c.what;
}

}  // namespace
}  // namespace vantrel
