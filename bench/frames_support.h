// Synthetic screen frames for the screen-coding benchmarks: 0x00RRGGBB words,
// rows packed (stride = width), deterministic for a given size.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "host/codec.h"

namespace vantrel::bench {

struct SyntheticFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint32_t> pixels;

    FrameView view() const { return {pixels.data(), width, height, width}; }
    MutableFrameView mut() { return {pixels.data(), width, height, width}; }
};

// Flat background, a few overlapping windows with borders, title bars and
// lines of 8x16 text glyphs, and a taskbar with icons and a clock.
SyntheticFrame make_desktop_frame(std::uint32_t width, std::uint32_t height);

// The desktop frame with a 480x320 noisy photograph inside the front window.
SyntheticFrame make_desktop_with_photo(std::uint32_t width, std::uint32_t height);

// Every pixel random.
SyntheticFrame make_noise_frame(std::uint32_t width, std::uint32_t height);

// One colour.
SyntheticFrame make_solid_frame(std::uint32_t width, std::uint32_t height);

// The desktop frame and the same frame one moment later: the text caret of
// the front window blinked on and the taskbar clock moved on a minute.
std::pair<SyntheticFrame, SyntheticFrame> make_caret_clock_pair(std::uint32_t width, std::uint32_t height);

}  // namespace vantrel::bench
