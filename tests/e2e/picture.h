// The picture that e2e_picture.exe shows on the whole screen and that the
// end-to-end test expects to receive: coloured blocks and diagonal stripes
// whose edges do not fall on the 64-pixel tile grid, and a small square that
// appears when the test asks for a change.
#pragma once

#include <cstdint>

namespace vantrel::e2e {

// The square that the change paints: 10 x 10 pixels across the corner of
// four tiles, far from the centre of the screen where the pointer rests.
inline constexpr std::uint32_t SQUARE_X = 380, SQUARE_Y = 315, SQUARE_SIDE = 10;
inline constexpr std::uint32_t SQUARE_COLOUR = 0x123456;  // in no block nor stripe

inline bool in_square(std::uint32_t x, std::uint32_t y) {
    return x >= SQUARE_X && x < SQUARE_X + SQUARE_SIDE && y >= SQUARE_Y && y < SQUARE_Y + SQUARE_SIDE;
}

// 0x00RRGGBB, the form of a 32-bit DIB pixel and of the viewer's frame.
// Only full and half channel values, which a 24-bit screen keeps exactly.
inline std::uint32_t picture_pixel(std::uint32_t x, std::uint32_t y, bool changed) {
    if (changed && in_square(x, y)) return SQUARE_COLOUR;
    static constexpr std::uint32_t palette[8] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00,
                                                 0x00FFFF, 0xFF00FF, 0x808080, 0x000000};
    std::uint32_t c = palette[(x / 37 * 7 + y / 23 * 3) % 8];
    if ((x + 2 * y) % 50 < 6) c ^= 0xFFFFFF;
    return c;
}

}  // namespace vantrel::e2e
