// The viewer window's portable half: where the picture goes in the client
// area, how a pointer position maps onto the host's screen, the keyboard's
// held keys, the mouse, and the clipboard poll. Every decision is made here
// on the shared viewer state; window_win.cpp only turns window messages into
// these calls and paints.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "transport/protocol.h"
#include "viewer/state.h"

namespace vantrel {

// Window messages of the viewer (WM_APP is 0x8000 on Windows).
inline constexpr unsigned VIEWER_MSG_STATUS = 0x8000 + 0x01;     // title and status line changed
inline constexpr unsigned VIEWER_MSG_CLIPBOARD = 0x8000 + 0x10;  // host_clipboard holds text
inline constexpr unsigned VIEWER_MSG_BANNER = 0x8000 + 0x11;     // banner changed
inline constexpr unsigned VIEWER_MSG_START_CALL = 0x8000 + 0x12;

inline constexpr unsigned VIEWER_CLIPBOARD_TIMER = 7;
inline constexpr unsigned VIEWER_CLIPBOARD_PERIOD_MS = 400;
inline constexpr unsigned VIEWER_BANNER_TIMER = 8;
inline constexpr unsigned VIEWER_BANNER_MS = 6000;

// The toolbar strip's height in logical units.
inline constexpr float TOOLBAR_HEIGHT = 44.0f;

// The largest clipboard text sent to the host (exactly this much is sent).
inline constexpr std::size_t VIEWER_CLIPBOARD_LIMIT = 0x100000;

// No toolbar button under the pointer.
inline constexpr std::uint8_t NO_HOVER = 255;

struct ClientSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// A rectangle in client pixels.
struct PictureRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const PictureRect&) const = default;
};

// Everything picture_rect depends on, copied out of the shared state.
struct PictureLayout {
    std::uint32_t picture_width = 0;
    std::uint32_t picture_height = 0;
    ClientSize client;
    float scale = 1.0f;
    bool full_screen = false;
    std::uint8_t view_mode = 0;  // 0 fit, 1 actual size
    std::int32_t pointer_x = 0;
    std::int32_t pointer_y = 0;
};

// round(44 x scale) pixels.
std::int32_t toolbar_strip_height(float scale);

// Where the picture goes: fitted (enlarged or reduced, centred) or at actual
// size, panned by the pointer where it does not fit. Without a picture, the
// area below the toolbar (at least 1 x 1).
PictureRect picture_rect(const PictureLayout& layout);

// The same from the shared state: the picture size under frame_lock, then
// the window's values under ui_lock (one lock at a time).
PictureRect picture_rect(ViewerShared& shared, ClientSize client);

// A client position onto the host's screen: 0 at the picture's left or top
// edge, 65535 at its right or bottom edge; positions outside the picture are
// clamped onto its edge.
struct MappedPointer {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    bool operator==(const MappedPointer&) const = default;
};
MappedPointer map_pointer(const PictureRect& picture, std::int32_t px, std::int32_t py);

// --- Keyboard

// The Key message and held-key entry of one key event: the scan code from
// bits 16-23 of lParam, the extended flag from bit 24.
HeldKey held_key_from(std::uint16_t virtual_key, std::int64_t lparam);
Key key_message(const HeldKey& key, bool released);

// A key down is remembered, a key up forgets it.
void note_key(std::set<HeldKey>& held, const HeldKey& key, bool released);

// Empties `held` and returns a release for every key that was in it.
std::vector<Key> take_releases(std::set<HeldKey>& held);

// Records the key under keys_lock and sends its Key message. Send errors are
// dropped: the receive loop sees a lost connection on its own.
void send_key_event(ViewerShared& shared, std::uint16_t virtual_key, std::int64_t lparam, bool released);

// Focus lost: releases every held key on the host, so none stays down there.
void release_held_keys(ViewerShared& shared);

// --- Mouse

// What the window has to do after a pointer move.
struct PointerMoveResult {
    bool repaint_all = false;      // the toolbar appeared or went, or the pan moved
    bool repaint_toolbar = false;  // the hovered button changed
};

// WM_MOUSEMOVE at client (x, y): stores the position, reveals or hides the
// toolbar in full screen, tracks the hovered button over the toolbar, and
// otherwise sends PointerMove when the mapped position changed.
PointerMoveResult pointer_moved(ViewerShared& shared, ClientSize client, std::int32_t x, std::int32_t y);

// A press on the toolbar strip: the button and its rectangle's left and
// bottom (where the toolbar opens its menus).
struct ToolbarPress {
    std::uint8_t button = 0;
    std::int32_t left = 0;
    std::int32_t bottom = 0;
};

struct ButtonResult {
    bool sent = false;      // the press or release went to the host
    bool capture = false;   // SetCapture (a press that was sent)
    bool release = false;   // ReleaseCapture (every release)
    std::optional<ToolbarPress> toolbar_click;  // a left press on a toolbar button
};

// A mouse button (0 left, 1 right, 2 middle) pressed or released at client
// (x, y). A press over the visible toolbar goes to the toolbar and is not
// sent; every release is sent, wherever it happens.
ButtonResult mouse_button(ViewerShared& shared, ClientSize client, std::uint8_t button, bool down,
                          std::int32_t x, std::int32_t y);

// WM_MOUSEWHEEL: the signed high word of wParam.
void mouse_wheel(ViewerShared& shared, std::int16_t delta);

// Whether the hand cursor shows (a toolbar button is under the pointer).
bool hand_cursor(ViewerShared& shared);

// --- Clipboard

// Timer 7: with a new sequence number and sharing on, reads the clipboard
// through `read_text` and sends it when it is at most 1 MiB. Returns whether
// text was sent.
bool clipboard_poll(ViewerShared& shared, std::uint32_t sequence,
                    const std::function<std::optional<std::string>()>& read_text);

// WM_APP+0x10: takes the host's text out (leaving none); returns it when
// sharing is on, for the window to put on the clipboard.
std::optional<std::string> take_host_clipboard(ViewerShared& shared);

// After the viewer set the clipboard itself: remembers the new sequence
// number so that the poll does not send the text back.
void note_clipboard_sequence(ViewerShared& shared, std::uint32_t sequence);

// --- Painting

// The two centred lines of the no-picture screen.
struct NoPictureText {
    std::string title;
    std::string detail;
};
NoPictureText no_picture_text(bool screen_asked);

// What the strip's message area shows: the banner in 0x1556CF while less
// than 6 s have passed since it was set, else the status line in 0x5B6B80.
struct StripMessage {
    std::string text;
    std::uint32_t rgb = 0;
    bool operator==(const StripMessage&) const = default;
};
StripMessage strip_message(const ViewerUi& ui, std::chrono::steady_clock::time_point now);

}  // namespace vantrel
