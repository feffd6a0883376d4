// No GDI+ off Windows: painters see no table and draw nothing with it.
#include "drawing/gfx.h"

namespace vantrel {

const GdiplusApi* load_gdiplus() { return nullptr; }

std::optional<GdiplusApi> load_gdiplus_from(std::string_view) { return std::nullopt; }

std::optional<GdiplusImage> load_image_from_memory(const GdiplusApi&, std::span<const std::uint8_t>) {
    return std::nullopt;
}

}  // namespace vantrel
