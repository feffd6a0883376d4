// The host's H.264 encoder: Media Foundation's H.264 encoder transform fed
// NV12 frames, giving Annex-B packets.
#pragma once

#include <windows.h>


#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/capture.h"
#include "host/mf_win.h"
#include "host/stream.h"

namespace vantrel {

struct H264Encoder {
    ComPtr<ICodecAPI> codec_api;         // absent: no bitrate changes, no forced key frames
    std::vector<std::uint8_t> nv12;      // the current frame, reused
    std::vector<std::uint8_t> packet;    // one output packet being collected
    std::chrono::steady_clock::time_point started_at;
    ComPtr<IMFTransform> transform;
    std::int32_t width = 0;              // as given; coded at even sizes
    std::int32_t height = 0;
    MFT_OUTPUT_STREAM_INFO output_info{};

    H264Encoder() = default;
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;
    // The transform goes before its ICodecAPI, then the buffers.
    ~H264Encoder();
};

// The system's encoder (CLSID_CMSH264EncoderMFT) for a w by h screen.
Result<std::unique_ptr<H264Encoder>> create_h264_encoder(std::int32_t width, std::int32_t height,
                                                         std::uint32_t bitrate);

// The same set-up over a transform already made (tests give their own).
Result<std::unique_ptr<H264Encoder>> create_h264_encoder_over(ComPtr<IMFTransform> transform, std::int32_t width,
                                                              std::int32_t height, std::uint32_t bitrate);

// ICodecAPI settings; without ICodecAPI, or when refused, nothing changes.
void set_encoder_bitrate(H264Encoder& encoder, std::uint32_t bits_per_second);
void force_key_frame(H264Encoder& encoder);

// Converts and feeds one frame; returns the packets the transform gave out.
Result<std::vector<std::vector<std::uint8_t>>> encode_h264_frame(H264Encoder& encoder, const Frame& frame,
                                                                 std::uint32_t interval_ms);

// Collects output packets until the transform needs more input.
Status drain_encoder_output(H264Encoder& encoder, std::vector<std::vector<std::uint8_t>>& packets);

// The encoder as the streaming loop drives it: forced key frames, packets
// marked by is_key_packet, bitrate changes that never fail.
std::unique_ptr<FrameEncoder> frame_encoder_over(std::unique_ptr<H264Encoder> encoder);

}  // namespace vantrel
