#include "viewer/video.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

// Wine decodes H.264 once GStreamer's "bad" plugins are installed.
TEST(ViewerVideoTest, TheProbeFindsTheSystemDecoder) {
    EXPECT_TRUE(warm_up_decoder());
    auto decoders = system_video_decoders();
    ASSERT_NE(decoders, nullptr);
    auto d = decoders->create(1366, 768);
    ASSERT_TRUE(d) << d.error().text;
    // A packet that is no H.264 at all gives no picture.
    std::vector<std::uint32_t> pixels(1366 * 768);
    auto r = (*d)->decode(std::vector<std::uint8_t>{0, 0, 1, 0x09, 0xF0}, pixels, 1366, 768);
    if (r) EXPECT_FALSE(*r);
}

}  // namespace
}  // namespace vantrel
