// The program's pictograms: 24 vector icons designed on a 24 by 24 grid and
// drawn through the Canvas primitives, so they stay sharp at any size and
// DPI and take the button's colour.
#pragma once

#include <cstdint>

#include "drawing/gfx.h"

namespace vantrel {

enum class IconKind : std::uint8_t {
    Monitor = 0,
    SwapArrows = 1,
    Refresh = 2,
    Copy = 3,
    Check = 4,
    Download = 5,
    Info = 6,
    Account = 7,
    Grid = 8,
    Settings = 9,
    FullScreen = 10,
    Board = 11,
    Sound = 12,
    Keyboard = 13,
    Bubble = 14,
    Folder = 15,
    Camera = 16,
    Power = 17,
    ChevronDown = 18,
    Lock = 19,
    Phone = 20,
    Microphone = 21,
    MicrophoneOff = 22,
    PointerRing = 23,
};

inline constexpr int ICON_KIND_COUNT = 24;

// The red of the viewer toolbar's Power icon.
inline constexpr std::uint32_t ICON_POWER_RED = 0xFFC62828;

// Draws one icon in the square from (x, y) with side `size` (logical units)
// in `argb`; `accent` is used only by Copy's filled square, always opaque.
// A value outside the 24 kinds draws nothing.
void draw_icon(const Canvas& c, IconKind kind, float x, float y, float size, std::uint32_t argb, std::uint32_t accent);

}  // namespace vantrel
