/*
 * Puts the system's H.264 decoder behind the viewer's decoder interfaces: the factory creates one
 * for a given size and moves it into a wrapper, which owns it and forwards decode calls, while the
 * probe creates one and drops it.
 */
#include "viewer/video.h"

#include "host/h264dec_win.h"

namespace vantrel {

namespace {

class MfVideoDecoder final : public VideoDecoder {
public:
    explicit MfVideoDecoder(std::unique_ptr<H264Decoder> d) : d_(std::move(d)) {}
    Result<bool> decode(std::span<const std::uint8_t> data, std::vector<std::uint32_t>& pixels, std::uint32_t width,
                        std::uint32_t height) override {
        return decode_video_frame(*d_, data, pixels, width, height);
    }

private:
    std::unique_ptr<H264Decoder> d_;
};

class MfVideoDecoders final : public VideoDecoders {
public:
    Result<std::unique_ptr<VideoDecoder>> create(std::uint32_t width, std::uint32_t height) override {
        auto d = create_h264_decoder(width, height);
        // The decoder's own error is passed on, and no wrapper is made.
        if (!d) return fail(d.error());
        return std::unique_ptr<VideoDecoder>(std::make_unique<MfVideoDecoder>(std::move(*d)));
    }
};

}  // namespace

std::shared_ptr<VideoDecoders> system_video_decoders() { return std::make_shared<MfVideoDecoders>(); }

bool warm_up_decoder() { return create_h264_decoder(640, 480).has_value(); }

}  // namespace vantrel
