// Drawing the pointer into the capturer's DIB. Windows only.
#pragma once

#include <windows.h>

#include <cstdint>

#include "host/capture.h"

namespace vantrel {

// Draws the current pointer (or, after recent remote input while the system
// hides it, the standard arrow) into `dib`, selected into `dc`, for a
// monitor whose top-left corner is (origin_x, origin_y). Never fails.
void draw_pointer(HDC dc, const PixelView& dib, std::int32_t origin_x, std::int32_t origin_y);

}  // namespace vantrel
