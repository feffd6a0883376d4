// The viewer's receive loop fed a session stream from the network.
//
// Input: codec byte (bit 0 clear: tiles, set: H.264 through a decoder that
// paints the first data byte), picture width u8, height u8, then the
// decrypted stream of session frames. The loop must end (at the latest at
// the end of the input) with a reason, never crash, and leave the picture
// with exactly width x height pixels within the size limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "viewer/receive.h"
#include "viewer/state.h"

namespace {

using namespace vantrel;

void check(bool ok) {
    if (!ok) std::abort();
}

class NoEvents final : public ViewerEvents {
public:
    void post(ViewerPost) override {}
    void repaint() override {}
    void chat_notice(std::uint8_t, const std::string&) override {}
};

class PaintDecoder final : public VideoDecoder {
public:
    Result<bool> decode(std::span<const std::uint8_t> data, std::vector<std::uint32_t>& pixels, std::uint32_t w,
                        std::uint32_t h) override {
        check(pixels.size() == static_cast<std::size_t>(w) * h);
        if (data.empty() || data[0] == 0xEE) return fail(ErrorKind::InvalidData, "bad");
        std::fill(pixels.begin(), pixels.end(), data[0]);
        return data[0] != 0;
    }
};

class PaintDecoders final : public VideoDecoders {
public:
    Result<std::unique_ptr<VideoDecoder>> create(std::uint32_t w, std::uint32_t h) override {
        if (w == 0 || h == 0) return fail(ErrorKind::InvalidData, "no size");
        return std::make_unique<PaintDecoder>();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::uint8_t codec = (data[0] & 1) ? SESSION_CODEC_H264 : SESSION_CODEC_TILES;
    ViewerShared shared;
    shared.events = std::make_shared<NoEvents>();
    shared.video = std::make_shared<PaintDecoders>();
    shared.frame.width = data[1];
    shared.frame.height = data[2];
    shared.frame.pixels.assign(std::size_t{data[1]} * data[2], 0);
    std::size_t at = 3;
    auto read = [&](std::span<std::uint8_t> out) -> Result<std::size_t> {
        // Small pieces, so frames straddle the buffer's refills.
        const std::size_t n = std::min<std::size_t>({out.size(), size - at, 7});
        std::memcpy(out.data(), data + at, n);
        at += n;
        return n;
    };
    auto send = [](const Message&) -> Status { return {}; };
    viewer_receive_loop_over(shared, read, send, "fuzz", (data[0] & 2) != 0, codec);
    check(shared.end_reason.has_value() && !shared.end_reason->empty());
    check(shared.frame.pixels.size() == static_cast<std::size_t>(shared.frame.width) * shared.frame.height);
    check(picture_size_allowed(shared.frame.width, shared.frame.height));
    return 0;
}
