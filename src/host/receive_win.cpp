/*
 * Carries injected input and display mode changes to Windows for the receive loop, which reaches
 * both through the interfaces of host/receive.h. Input events are copied field by field into
 * native records and sent in one call; display modes are listed, changed and restored on the
 * primary display. No state is kept between calls, so each query asks the system afresh.
 */
#include <windows.h>

#include <vector>

#include "host/receive.h"

namespace vantrel {

namespace {

class SendInputInjector final : public InputInjector {
public:
    void send(std::span<const InputEvent> events) override {
        // Value-initialised, so fields not set below stay zero; for a zero time stamp the system
        // supplies its own.
        std::vector<INPUT> inputs(events.size());
        for (std::size_t i = 0; i < events.size(); ++i) {
            INPUT& in = inputs[i];
            if (const auto* m = std::get_if<MouseInput>(&events[i])) {
                in.type = INPUT_MOUSE;
                in.mi.dx = m->dx;
                in.mi.dy = m->dy;
                in.mi.mouseData = m->mouse_data;
                in.mi.dwFlags = m->flags;
            } else {
                const auto& k = std::get<KeyInput>(events[i]);
                in.type = INPUT_KEYBOARD;
                in.ki.wVk = k.vk;
                in.ki.wScan = k.scan;
                in.ki.dwFlags = k.flags;
            }
        }
        // A refused injection (e.g. a higher-integrity window in front) is not reported.
        SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    }
};

class WindowsDisplaySettings final : public DisplaySettings {
public:
    std::vector<DisplayMode> modes() override {
        std::vector<DisplayMode> out;
        for (DWORD n = 0;; ++n) {
            DEVMODEW mode{};
            mode.dmSize = sizeof mode;
            // The index runs from 0 until the call fails, which marks the end of the list and
            // keeps the system's order.
            if (!EnumDisplaySettingsW(nullptr, n, &mode)) break;
            out.push_back({mode.dmPelsWidth, mode.dmPelsHeight, mode.dmBitsPerPel});
        }
        return out;
    }
    std::int32_t change(ModeSize size, bool keep_frequency) override {
        DEVMODEW mode{};
        mode.dmSize = sizeof mode;
        // The current mode supplies the refresh rate, which counts only if dmFields names it
        // below.
        EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode);
        mode.dmPelsWidth = size.width;
        mode.dmPelsHeight = size.height;
        mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | (keep_frequency ? DM_DISPLAYFREQUENCY : 0);
        return ChangeDisplaySettingsExW(nullptr, &mode, nullptr, CDS_FULLSCREEN, nullptr);
    }
    void restore() override { restore_display_mode(); }
    ModeSize current() override {
        DEVMODEW mode{};
        mode.dmSize = sizeof mode;
        // A failed query gives 0 x 0.
        if (!EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode)) return {};
        return {mode.dmPelsWidth, mode.dmPelsHeight};
    }
};

}  // namespace

std::shared_ptr<InputInjector> system_input_injector() { return std::make_shared<SendInputInjector>(); }

std::shared_ptr<DisplaySettings> system_display_settings() { return std::make_shared<WindowsDisplaySettings>(); }

void restore_display_mode() { ChangeDisplaySettingsExW(nullptr, nullptr, nullptr, 0, nullptr); }

}  // namespace vantrel
