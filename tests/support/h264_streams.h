// The H.264 test streams the Windows build makes with x264
// (tests/host/make_h264_streams.py): each source's pictures and its coded
// stream split into one packet per picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::testing {

struct H264Stream {
    std::uint32_t coded_width = 0, coded_height = 0;
    std::vector<std::vector<std::uint8_t>> pictures;  // NV12 of each source picture, at the coded size
    std::vector<std::vector<std::uint8_t>> packets;   // Annex-B, one access unit each
};

// Splits Annex-B bytes into access units: a new one starts at an SEI,
// parameter set or delimiter after a slice, or at a second slice (the
// streams have one slice per picture).
std::vector<std::vector<std::uint8_t>> split_access_units(const std::vector<std::uint8_t>& annex_b);

// Reads `dir`/`name`.y4m and `dir`/`name`.264; empty when either is missing.
H264Stream load_h264_stream(const std::string& dir, const std::string& name);

// The source picture `index` as 0x00RRGGBB, cropped to w by h.
std::vector<std::uint32_t> h264_source_rgb(const H264Stream& s, std::size_t index, std::uint32_t w, std::uint32_t h);

// Mean absolute difference of two pictures, per channel.
double mean_rgb_difference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b);

}  // namespace vantrel::testing
