/*
 * Works out where the picture sits and turns window input into messages for the host. The window's
 * values live in the shared state under ui_lock, the picture size under frame_lock and the held
 * keys under keys_lock; functions copy what they need, release the lock and only then compute or
 * send. Pointer positions go through picture_rect and then map_pointer, so a click lands on the
 * spot that is shown there.
 */
#include "viewer/window.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <utility>

#include "drawing/gfx.h"

namespace vantrel {

std::int32_t toolbar_strip_height(float scale) { return round_to_pixel(TOOLBAR_HEIGHT * scale); }

PictureRect picture_rect(const PictureLayout& l) {
    const std::int32_t w = l.client.width;
    const std::int32_t h = l.client.height;
    // A window shorter than the strip gives it all its height: a height of 30 at scale 1 makes t =
    // 30 and leaves a placeholder area 1 pixel high.
    const std::int32_t t = l.full_screen ? 0 : std::min(h, toolbar_strip_height(l.scale));
    const std::int32_t a = std::max(h - t, 1);
    if (l.picture_width == 0 || l.picture_height == 0 || w <= 0 || h - t <= 0)
        return {0, t, std::max(w, 1), a};

    const double pic_w = l.picture_width;
    const double pic_h = l.picture_height;
    if (l.view_mode == 0) {
        // fmin: a NaN side loses.
        const double s = std::fmin(w / pic_w, a / pic_h);
        // Truncating keeps the picture inside the area; the floor of 1 keeps a very thin picture
        // from vanishing.
        const auto pw = static_cast<std::int32_t>(std::max(1.0, std::trunc(pic_w * s)));
        const auto ph = static_cast<std::int32_t>(std::max(1.0, std::trunc(pic_h * s)));
        return {(w - pw) / 2, t + (a - ph) / 2, pw, ph};
    }
    // Actual size: beyond the client area the picture follows the pointer.
    // The shared picture is at most 16384 a side; wider values saturate.
    const auto pw = static_cast<std::int32_t>(std::min<std::uint32_t>(l.picture_width, INT32_MAX));
    const auto ph = static_cast<std::int32_t>(std::min<std::uint32_t>(l.picture_height, INT32_MAX));
    std::int32_t x = 0;
    std::int32_t y = 0;
    if (w < pw) {
        // The pointer's share of the width picks the same share of the hidden part: width 1000,
        // picture 1920 and pointer 500 give x = -460. The ends show the picture's outer edges. A
        // zero width returned earlier, so the division is sound.
        const double f = std::clamp(static_cast<double>(l.pointer_x) / w, 0.0, 1.0);
        x = -static_cast<std::int32_t>(std::llround(static_cast<double>(pw - w) * f));
    } else {
        x = (w - pw) / 2;
    }
    if (a < ph) {
        // Measured from below the strip, so a pointer over the toolbar clamps to 0 and shows the
        // picture's top.
        const double f = std::clamp(static_cast<double>(l.pointer_y - t) / a, 0.0, 1.0);
        y = t - static_cast<std::int32_t>(std::llround(static_cast<double>(ph - a) * f));
    } else {
        y = t + (a - ph) / 2;
    }
    return {x, y, pw, ph};
}

PictureRect picture_rect(ViewerShared& shared, ClientSize client) {
    PictureLayout l;
    l.client = client;
    {
        // Takes both locks itself, so callers release ui_lock first, as pointer_moved and
        // mouse_button do.
        std::lock_guard lock(shared.frame_lock);
        l.picture_width = shared.frame.width;
        l.picture_height = shared.frame.height;
    }
    {
        std::lock_guard lock(shared.ui_lock);
        l.scale = shared.ui.scale;
        l.full_screen = shared.ui.full_screen;
        l.view_mode = shared.ui.view_mode;
        l.pointer_x = shared.ui.pointer_x;
        l.pointer_y = shared.ui.pointer_y;
    }
    return picture_rect(l);
}

namespace {

std::uint16_t map_axis(std::int32_t p, std::int32_t origin, std::int32_t size) {
    // The last pixel, not the size, maps to 65535: in a width of 960, pixel 959 does. A size of 1
    // gives last = 0, and the divisor of at least 1 below then yields 0.
    const std::int64_t last = std::max<std::int64_t>(static_cast<std::int64_t>(size) - 1, 0);
    const std::int64_t at = std::clamp<std::int64_t>(static_cast<std::int64_t>(p) - origin, 0, last);
    // 64-bit arithmetic is needed: the product passes the 32-bit signed range once the offset
    // exceeds 32768.
    return static_cast<std::uint16_t>(at * 65535 / std::max<std::int64_t>(last, 1));
}

}  // namespace

MappedPointer map_pointer(const PictureRect& r, std::int32_t px, std::int32_t py) {
    return {map_axis(px, r.x, r.width), map_axis(py, r.y, r.height)};
}

// ---- Keyboard

HeldKey held_key_from(std::uint16_t virtual_key, std::int64_t lparam) {
    // For example, lparam 0x011D0001 gives scan code 0x1D with the extended flag set. That flag
    // tells the right Ctrl from the left.
    const auto bits = static_cast<std::uint64_t>(lparam);
    return {virtual_key, static_cast<std::uint16_t>((bits >> 16) & 0xFF), ((bits >> 24) & 1) != 0};
}

Key key_message(const HeldKey& key, bool released) {
    Key k;
    k.virtual_key = key.virtual_key;
    k.scan_code = key.scan_code;
    k.extended = key.extended;
    k.released = released;
    return k;
}

void note_key(std::set<HeldKey>& held, const HeldKey& key, bool released) {
    // Auto-repeat inserts a key that is already there, which changes nothing, and releasing an
    // unknown key is harmless.
    if (released)
        held.erase(key);
    else
        held.insert(key);
}

std::vector<Key> take_releases(std::set<HeldKey>& held) {
    std::vector<Key> out;
    out.reserve(held.size());
    // Releases come out in the set's order, not in the order the keys were pressed.
    for (const auto& k : held) out.push_back(key_message(k, true));
    held.clear();
    return out;
}

void send_key_event(ViewerShared& shared, std::uint16_t virtual_key, std::int64_t lparam, bool released) {
    const HeldKey key = held_key_from(virtual_key, lparam);
    {
        // The lock covers only the bookkeeping; sending happens after it. Repeated key-downs are
        // still sent each time.
        std::lock_guard lock(shared.keys_lock);
        note_key(shared.held_keys, key, released);
    }
    (void)viewer_send(shared, key_message(key, released));
}

void release_held_keys(ViewerShared& shared) {
    std::vector<Key> releases;
    {
        std::lock_guard lock(shared.keys_lock);
        // The set is emptied before anything is sent, so a second call in a row sends nothing.
        releases = take_releases(shared.held_keys);
    }
    for (const auto& k : releases) (void)viewer_send(shared, k);
}

// ---- Mouse

namespace {

bool toolbar_visible(const ViewerUi& ui) { return !ui.full_screen || ui.toolbar_revealed; }

std::uint8_t button_at(const ViewerUi& ui, std::int32_t x, std::int32_t y) {
    // Right and bottom edges are excluded: a button from 10 to 50 is hit at 10 but not at 50, so
    // neighbours sharing an edge do not overlap.
    for (const auto& b : ui.toolbar_hits)
        if (x >= b.left && x < b.right && y >= b.top && y < b.bottom) return b.button;
    return NO_HOVER;
}

void send_pointer(ViewerShared& shared, MappedPointer p) {
    PointerMove m;
    m.x = p.x;
    m.y = p.y;
    (void)viewer_send(shared, m);
}

}  // namespace

PointerMoveResult pointer_moved(ViewerShared& shared, ClientSize client, std::int32_t x, std::int32_t y) {
    PointerMoveResult r;
    bool actual_size = false;
    {
        std::lock_guard lock(shared.ui_lock);
        auto& ui = shared.ui;
        // Stored before picture_rect runs further down, so the pan already follows this position.
        ui.pointer_x = x;
        ui.pointer_y = y;
        const std::int32_t strip = toolbar_strip_height(ui.scale);
        if (ui.full_screen) {
            // Revealing needs the top two pixel rows, hiding a distance of 40 below the strip (y
            // over 84 at scale 1). The gap stops the toolbar from flickering as the pointer moves
            // near its edge.
            if (y < 2 && !ui.toolbar_revealed) {
                ui.toolbar_revealed = true;
                r.repaint_all = true;
            } else if (y > strip + 40 && ui.toolbar_revealed) {
                ui.toolbar_revealed = false;
                ui.hover = NO_HOVER;
                r.repaint_all = true;
            }
        }
        if (toolbar_visible(ui) && y < strip) {
            const std::uint8_t hover = button_at(ui, x, y);
            if (hover != ui.hover) {
                ui.hover = hover;
                r.repaint_toolbar = true;
            }
            return r;  // moves over the toolbar stay local
        }
        actual_size = ui.view_mode == 1;
    }
    // At actual size a move can shift the picture, so the window is repainted even when nothing is
    // sent.
    if (actual_size) r.repaint_all = true;
    const MappedPointer p = map_pointer(picture_rect(shared, client), x, y);
    // Both halves share one 32-bit value, x above y, so a single exchange compares and stores
    // them: x = 1, y = 2 gives 65538.
    const std::uint32_t packed = static_cast<std::uint32_t>(p.x) * 65536u + p.y;
    if (shared.last_pointer.exchange(packed) != packed) send_pointer(shared, p);
    return r;
}

ButtonResult mouse_button(ViewerShared& shared, ClientSize client, std::uint8_t button, bool down,
                          std::int32_t x, std::int32_t y) {
    ButtonResult r;
    // Only presses are tested against the toolbar. A drag that begins on the picture and ends over
    // the strip still releases the button on the host.
    if (down) {
        std::lock_guard lock(shared.ui_lock);
        const auto& ui = shared.ui;
        if (toolbar_visible(ui) && y < toolbar_strip_height(ui.scale)) {
            // Other buttons pressed on the strip, or a left press between buttons, are swallowed:
            // the result stays empty and nothing is sent.
            if (button == BUTTON_LEFT) {
                for (const auto& b : ui.toolbar_hits)
                    if (x >= b.left && x < b.right && y >= b.top && y < b.bottom) {
                        r.toolbar_click = ToolbarPress{b.button, b.left, b.bottom};
                        break;
                    }
            }
            return r;
        }
    }
    // The position goes first and without the check for a change, so the host's pointer is at the
    // right spot when the button arrives.
    send_pointer(shared, map_pointer(picture_rect(shared, client), x, y));
    MouseButton m;
    m.button = button;
    m.down = down;
    (void)viewer_send(shared, m);
    r.sent = true;
    r.capture = down;
    r.release = !down;
    return r;
}

void mouse_wheel(ViewerShared& shared, std::int16_t delta) {
    Wheel w;
    w.delta = delta;
    (void)viewer_send(shared, w);
}

bool hand_cursor(ViewerShared& shared) {
    std::lock_guard lock(shared.ui_lock);
    return shared.ui.hover != NO_HOVER;
}

// ---- Clipboard

bool clipboard_poll(ViewerShared& shared, std::uint32_t sequence,
                    const std::function<std::optional<std::string>()>& read_text) {
    bool sharing = false;
    {
        std::lock_guard lock(shared.ui_lock);
        // The number is stored even while sharing is off or when the read below fails, so the same
        // clipboard content is not tried again at the next poll.
        const std::uint32_t old = std::exchange(shared.ui.clipboard_seq, sequence);
        if (old == sequence) return false;
        sharing = shared.ui.clipboard_sharing;
    }
    if (!sharing) return false;
    // Called with no lock held, since reading the system clipboard can take time.
    auto text = read_text();
    if (!text || text->size() > VIEWER_CLIPBOARD_LIMIT) return false;
    Clipboard m;
    m.text = std::move(*text);
    (void)viewer_send(shared, m);
    return true;
}

std::optional<std::string> take_host_clipboard(ViewerShared& shared) {
    std::lock_guard lock(shared.ui_lock);
    // The text is taken out before sharing is checked, so text that arrived while sharing was off
    // is dropped, not kept for later.
    auto text = std::exchange(shared.ui.host_clipboard, std::nullopt);
    if (!shared.ui.clipboard_sharing) return std::nullopt;
    return text;
}

void note_clipboard_sequence(ViewerShared& shared, std::uint32_t sequence) {
    std::lock_guard lock(shared.ui_lock);
    shared.ui.clipboard_seq = sequence;
}

NoPictureText no_picture_text(bool screen_asked) {
    if (screen_asked)
        return {"Ζητήθηκε η οθόνη…", "Αν ο άλλος υπολογιστής ρωτά, περιμένουμε να πατήσει «Αποδοχή»."};
    return {"Συνδεθήκατε χωρίς οθόνη",
            "Chat, αρχεία και κλήση λειτουργούν κανονικά. Για να δείτε την οθόνη, πατήστε «Οθόνη» επάνω αριστερά."};
}

StripMessage strip_message(const ViewerUi& ui, std::chrono::steady_clock::time_point now) {
    // At 5999 ms the banner still shows, at 6000 the status line does. An expired banner stays
    // stored and is just passed over.
    if (ui.banner && now - ui.banner->shown_at < std::chrono::milliseconds(VIEWER_BANNER_MS))
        return {ui.banner->text, 0x1556CF};
    return {ui.status_line, 0x5B6B80};
}

}  // namespace vantrel
