// Colour conversion between the frame buffer's 0x00RRGGBB pixels and NV12
// (BT.601, limited range), for the H.264 encoder and decoder.
//
// NV12 of a w by h picture: W = w and H = h rounded up to even; W*H luma
// bytes (stride W), then H/2 rows of W/2 (U, V) pairs; W*H*3/2 bytes in all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ground/error.h"

namespace vantrel {

// `v` rounded up to an even number.
constexpr std::int64_t round_up_even(std::int64_t v) { return v + (v & 1); }

// NV12 bytes of a w by h picture (coded at even sizes).
std::size_t nv12_size(std::int32_t width, std::int32_t height);

// Fills `nv12` (resized to nv12_size) from `pixels` (width*height entries,
// rows top to bottom). Beyond an odd width or height the last column or row
// repeats. Luma per pixel, chroma from the rounded mean of each 2 by 2 block.
void convert_to_nv12(std::span<const std::uint32_t> pixels, std::int32_t width, std::int32_t height,
                     std::vector<std::uint8_t>& nv12);

// The same conversion one pixel at a time, as the formulas read; the fast
// one must give exactly these bytes.
void convert_to_nv12_reference(std::span<const std::uint32_t> pixels, std::int32_t width, std::int32_t height,
                               std::vector<std::uint8_t>& nv12);

// For tests: whether the 256-bit kernels may be used (where the processor
// has them); the 128-bit ones and the scalar tails give the same bytes.
void allow_wide_vectors(bool allowed);

// One limited-range YUV sample as 0x00RRGGBB.
std::uint32_t yuv_to_rgb(std::uint8_t y, std::uint8_t u, std::uint8_t v);

// How a decoded NV12 picture lies in its buffer: bytes per row (luma and
// chroma alike) and the rows of luma before the chroma starts.
struct Nv12Layout {
    std::size_t stride = 0;
    std::size_t picture_height = 0;
};

inline constexpr const char* UNEXPECTED_PICTURE_SIZE_TEXT = "μη αναμενόμενο μέγεθος εικόνας από τον decoder";

// The layout to read `length` bytes of decoder output by, for a picture
// shown at w by h into `out_pixels` entries. `reported` comes from the
// decoder's output type (either part 0 when unknown); when the buffer is too
// short for it the layout is derived from the length. Refused when the
// picture does not fit: rows shorter than the width rounded up to even (the
// V of an odd last column lies beyond such a row), fewer rows than h, too
// few bytes for the chroma, or an output smaller than w*h.
Result<Nv12Layout> nv12_layout_for(std::size_t length, Nv12Layout reported, std::uint32_t width,
                                   std::uint32_t height, std::size_t out_pixels);

// Writes the top-left w by h pixels of an NV12 picture into `out` (row
// stride w). Warning: `layout` must come from nv12_layout_for for this
// length and size; nothing is checked here.
void nv12_to_rgb(std::span<const std::uint8_t> nv12, Nv12Layout layout, std::uint32_t* out, std::uint32_t width,
                 std::uint32_t height);

// The same, one pixel at a time as the formulas read.
void nv12_to_rgb_reference(std::span<const std::uint8_t> nv12, Nv12Layout layout, std::uint32_t* out,
                           std::uint32_t width, std::uint32_t height);

}  // namespace vantrel
