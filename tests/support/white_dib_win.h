// A white 32-bit top-down DIB section selected into a memory DC, for tests
// that paint with GDI and read the pixels back.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vantrel::testing {

class WhiteDib {
public:
    WhiteDib(int w, int h) : w_(w), h_(h) {
        dc_ = CreateCompatibleDC(nullptr);
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = w;
        bi.bmiHeader.biHeight = -h;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        bmp_ = CreateDIBSection(dc_, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        bits_ = static_cast<std::uint32_t*>(bits);
        if (bits_) {
            old_ = SelectObject(dc_, bmp_);
            std::memset(bits_, 0xFF, static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
        }
    }
    ~WhiteDib() {
        if (old_) SelectObject(dc_, old_);
        if (bmp_) DeleteObject(bmp_);
        if (dc_) DeleteDC(dc_);
    }
    WhiteDib(const WhiteDib&) = delete;
    WhiteDib& operator=(const WhiteDib&) = delete;

    // False when the section could not be made; nothing else may be asked then.
    bool ok() const { return bits_ != nullptr; }
    HDC dc() const { return dc_; }
    int width() const { return w_; }
    int height() const { return h_; }
    // The pixel as 0x00RRGGBB, once GDI has finished drawing.
    std::uint32_t rgb(int x, int y) const {
        GdiFlush();
        return bits_[static_cast<std::size_t>(y) * static_cast<std::size_t>(w_) + static_cast<std::size_t>(x)] &
               0xFFFFFF;
    }

private:
    int w_, h_;
    HDC dc_ = nullptr;
    HBITMAP bmp_ = nullptr;
    HGDIOBJ old_ = nullptr;
    std::uint32_t* bits_ = nullptr;
};

}  // namespace vantrel::testing
