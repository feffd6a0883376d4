// The viewer's H.264 decoder: Media Foundation's H.264 decoder transform,
// its NV12 pictures converted to 0x00RRGGBB.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "host/mf_win.h"

namespace vantrel {

struct H264Decoder {
    std::vector<std::uint8_t> packet;  // one decoded NV12 picture, reused
    ComPtr<IMFTransform> transform;
    std::size_t stride = 0;            // bytes per luma row of the output
    std::size_t picture_height = 0;    // rows of the output picture
    LONGLONG next_time = 0;            // of the next input sample, 100 ns units
    MFT_OUTPUT_STREAM_INFO output_info{};
};

inline constexpr const char* NO_NV12_TEXT = "ο decoder δεν δίνει NV12";

// The system's decoder (CLSID_CMSH264DecoderMFT) for pictures of w by h.
Result<std::unique_ptr<H264Decoder>> create_h264_decoder(std::uint32_t width, std::uint32_t height);

// The same set-up over a transform already made (tests give their own).
Result<std::unique_ptr<H264Decoder>> create_h264_decoder_over(ComPtr<IMFTransform> transform, std::uint32_t width,
                                                              std::uint32_t height);

// Chooses the first NV12 output type and reads its layout; again after a
// stream change.
Status select_nv12_output(H264Decoder& decoder);

// Feeds one packet; true when a new picture was written into `out` (at
// least w*h entries, row stride w).
Result<bool> decode_video_frame(H264Decoder& decoder, std::span<const std::uint8_t> packet,
                                std::vector<std::uint32_t>& out, std::uint32_t width, std::uint32_t height);

// Collects the pictures the transform has ready (at most 16 rounds); true
// when one was written into `out`.
Result<bool> decode_to_rgb(H264Decoder& decoder, std::vector<std::uint32_t>& out, std::uint32_t width,
                           std::uint32_t height);

}  // namespace vantrel
