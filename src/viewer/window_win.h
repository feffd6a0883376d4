// The viewer window on Windows: the `VantrelViewer` class, its procedure and
// the events through which the viewer's threads reach it.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "viewer/state.h"

namespace vantrel {

inline constexpr const wchar_t* VIEWER_CLASS_NAME = L"VantrelViewer";

// The viewer's own system-menu commands.
inline constexpr UINT VIEWER_MENU_CHAT = 0x1010;
inline constexpr UINT VIEWER_MENU_SEND_FILE = 0x1020;
inline constexpr UINT VIEWER_MENU_DOWNLOADS = 0x1030;

// The receive loop's and other threads' way to the window: PostMessageW of
// WM_APP+n (the data waits in the shared state) and InvalidateRect, both
// allowed from any thread. Before the window exists, and after it is gone,
// nothing reaches it.
class WindowEvents final : public ViewerEvents {
public:
    void set_window(HWND window) { window_.store(window); }
    HWND window() const { return window_.load(); }
    void post(ViewerPost what) override;
    void repaint() override;
    void chat_notice(std::uint8_t kind, const std::string& text) override;

private:
    std::atomic<HWND> window_{nullptr};
};

// What the window procedure reaches through GWLP_USERDATA. It must outlive
// the window; the fonts are deleted with it.
struct ViewerWindowContext {
    ViewerShared* shared = nullptr;
    HFONT font_semibold = nullptr;
    HFONT font_normal = nullptr;
    ~ViewerWindowContext();
};

LRESULT CALLBACK viewer_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Registers `VantrelViewer` once per process (later calls succeed at once).
Status register_viewer_class();

// Creates the visible viewer window at the default position, `width` by
// `height` pixels, with `title` (UTF-8), for `context`. Sets the scale and
// the fonts in the context and the shared state, remembers the clipboard's
// sequence number and starts the clipboard poll.
Result<HWND> create_viewer_window(ViewerWindowContext& context, const std::string& title, int width, int height);

// Invalidates the toolbar strip (the status line and the banner) without
// erasing.
void repaint_banner(HWND window, ViewerShared& shared);

// The clipboard's Unicode text as UTF-8, or none.
std::optional<std::string> read_clipboard_text(HWND owner);
// Replaces the clipboard's content with `text`. `owner` must be a window:
// Windows refuses the text of a clipboard opened without one.
Status write_clipboard_text(HWND owner, const std::string& text);

}  // namespace vantrel
