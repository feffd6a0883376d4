// Synthetic screen frames for the screen-coding benchmarks: 0x00RRGGBB words,
// rows packed (stride = width), deterministic for a given size.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "host/capture.h"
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

// A capture device whose GDI grabs alternate between two frames (no DXGI),
// so every captured frame differs from the one before; `on_frame` runs as
// each frame is handed out.
class AlternatingDevice final : public CaptureDevice {
public:
    explicit AlternatingDevice(const std::pair<SyntheticFrame, SyntheticFrame>& frames,
                               std::function<void()> on_frame = {})
        : frames_(frames), on_frame_(std::move(on_frame)) {}
    Status start_duplication() override { return fail(ErrorKind::Unsupported, "none"); }
    Result<DxgiGrab> grab_duplication(std::uint32_t) override { return DxgiGrab::NoNewFrame; }
    void drop_duplication() override {}
    bool grab_gdi() override {
        odd_ = !odd_;
        return true;
    }
    void finish_frame(Frame& out) override {
        const SyntheticFrame& f = odd_ ? frames_.second : frames_.first;
        out.width = static_cast<std::int32_t>(f.width);
        out.height = static_cast<std::int32_t>(f.height);
        out.pixels.assign(f.pixels.begin(), f.pixels.end());
        if (on_frame_) on_frame_();
    }

private:
    const std::pair<SyntheticFrame, SyntheticFrame>& frames_;
    std::function<void()> on_frame_;
    bool odd_ = false;
};

}  // namespace vantrel::bench
