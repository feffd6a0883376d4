/*
 * Runs the receiving side of one session: it reads messages until Bye, a failed read or the stop
 * flag, and turns each into injected input, a display change, a stored value or a handler call.
 * host_receive_loop fills in missing system objects, then Receiver picks the handler by message
 * type. Input handlers ask may_inject first and record pressed keys and buttons in held_, so that
 * release_held_input can lift them when control lapses or the session ends. The streaming side
 * learns of requests through SessionValues and the process-wide pointer values, while held_ stays
 * on this thread.
 */
#include "host/receive.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "host/pointer_state.h"
#include "transport/session_io.h"
#include "ground/text.h"

namespace vantrel {

using namespace std::chrono_literals;

MouseInput map_pointer(const std::optional<CaptureGeometry>& geometry, std::uint16_t x, std::uint16_t y) {
    // Without a capture geometry the 0..65535 values pass unchanged; lacking MOUSE_VIRTUALDESK,
    // Windows applies them to the primary monitor.
    if (!geometry) return {x, y, 0, MOUSE_MOVE | MOUSE_ABSOLUTE};
    const MonitorRect& m = geometry->monitor;
    const VirtualDesktop& v = geometry->desktop;
    constexpr std::uint32_t kFlags = MOUSE_MOVE | MOUSE_VIRTUALDESK | MOUSE_ABSOLUTE;
    // When the monitor is the whole desktop the two ranges coincide, so the values skip the
    // rounding below.
    if (m.x == v.left && m.y == v.top && m.width == v.width && m.height == v.height) return {x, y, 0, kFlags};
    // The span ends at the last pixel, so 65535 maps to side - 1 and not one past the edge. The
    // helper below keeps a zero side from becoming a divisor.
    const auto span = [](std::int32_t side) { return side < 2 ? std::int64_t{0} : std::int64_t{side} - 1; };
    const auto at_least_one = [](std::int32_t side) { return side < 2 ? std::int64_t{1} : std::int64_t{side}; };
    // Monitor coordinates first become pixels counted from the desktop's own corner, which may be
    // negative. For a 1920 wide monitor at x = 1920 on a 3840 wide desktop starting at 0, 32767
    // gives 959 + 1920 = 2879.
    const std::int64_t px = std::int64_t{x} * span(m.width) / 65535 + m.x - v.left;
    const std::int64_t py = std::int64_t{y} * span(m.height) / 65535 + m.y - v.top;
    // The added 32768 is half a pixel, aiming at the pixel's middle so that converting back does
    // not slip to its neighbour: 2879 gives 49143, and 49143 * 3840 / 65536 is 2879 again.
    const std::int64_t nx = (px * 65536 + 32768) / at_least_one(v.width);
    const std::int64_t ny = (py * 65536 + 32768) / at_least_one(v.height);
    return {static_cast<std::int32_t>(std::clamp<std::int64_t>(nx, 0, 65535)),
            static_cast<std::int32_t>(std::clamp<std::int64_t>(ny, 0, 65535)), 0, kFlags};
}

std::optional<std::array<std::uint32_t, 2>> button_flags(std::uint8_t button) {
    switch (button) {
    // Each pair is ordered down, then up; the MouseButton handler picks by that index.
    case BUTTON_LEFT: return std::array{MOUSE_LEFT_DOWN, MOUSE_LEFT_UP};
    case BUTTON_RIGHT: return std::array{MOUSE_RIGHT_DOWN, MOUSE_RIGHT_UP};
    case BUTTON_MIDDLE: return std::array{MOUSE_MIDDLE_DOWN, MOUSE_MIDDLE_UP};
    default: return std::nullopt;
    }
}

KeyInput key_input(std::uint16_t virtual_key, std::uint16_t scan_code, bool extended, bool up) {
    KeyInput k;
    // A scan code takes precedence, and the virtual key serves only when there is none. Press and
    // release must be built from the same values so that they name the same key.
    if (scan_code != 0) {
        k.scan = scan_code;
        k.flags = KEY_EVENT_SCANCODE;
    } else {
        k.vk = virtual_key;
    }
    if (extended) k.flags |= KEY_EVENT_EXTENDED;
    if (up) k.flags |= KEY_EVENT_UP;
    return k;
}

std::vector<InputEvent> type_text_inputs(std::string_view text) {
    std::vector<InputEvent> out;
    // Both helpers add a press directly followed by its release, so typed text leaves nothing held
    // down.
    const auto scan_press = [&](std::uint16_t scan) {
        out.emplace_back(KeyInput{0, scan, KEY_EVENT_SCANCODE});
        out.emplace_back(KeyInput{0, scan, KEY_EVENT_SCANCODE | KEY_EVENT_UP});
    };
    const auto unit_press = [&](std::uint16_t unit) {
        out.emplace_back(KeyInput{0, unit, KEY_EVENT_UNICODE});
        out.emplace_back(KeyInput{0, unit, KEY_EVENT_UNICODE | KEY_EVENT_UP});
    };
    std::size_t pos = 0;
    while (pos < text.size()) {
        // next_code_point moves `pos` forward; the loop has no other step.
        const char32_t c = next_code_point(text, pos);
        if (c == U'\t') {
            // Tab and Enter go out as real keys, not as characters.
            scan_press(SCAN_TAB);
        } else if (c == U'\n' || c == U'\r') {
            scan_press(SCAN_ENTER);
        } else if (c < 0x20) {
            // Other control characters are dropped.
            continue;
        } else if (c > 0xFFFF) {
            // Code points above 0xFFFF need two UTF-16 units, each pressed on its own: U+1F600
            // leaves 0xF600, which splits into 0xD83D and 0xDE00.
            const char32_t v = c - 0x10000;
            unit_press(static_cast<std::uint16_t>(0xD800 + (v >> 10)));
            unit_press(static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            unit_press(static_cast<std::uint16_t>(c));
        }
    }
    return out;
}

void release_held_input(HeldInput& held, InputInjector& injector) {
    std::vector<InputEvent> events;
    for (const HeldKey& k : held.keys) events.emplace_back(key_input(k.virtual_key, k.scan_code, k.extended, true));
    if (held.left) events.emplace_back(MouseInput{0, 0, 0, MOUSE_LEFT_UP});
    if (held.right) events.emplace_back(MouseInput{0, 0, 0, MOUSE_RIGHT_UP});
    if (held.middle) events.emplace_back(MouseInput{0, 0, 0, MOUSE_MIDDLE_UP});
    // Clearing the record means a second call has nothing to release and sends nothing, so it may
    // be called for every refused message.
    held = HeldInput{};
    if (!events.empty()) injector.send(events);
}

std::optional<ModeSize> choose_display_mode(std::span<const DisplayMode> modes, std::uint32_t width,
                                            std::uint32_t height) {
    std::vector<ModeSize> sizes;
    for (const DisplayMode& m : modes) {
        // Drops shallow colour depths and widths under 800 before any comparison, so such a mode
        // is never chosen, not even as the fallback.
        if (m.bits_per_pixel < 24 || m.width < 800) continue;
        const ModeSize s{m.width, m.height};
        // Modes that differ in other respects but share a size count once.
        if (std::find(sizes.begin(), sizes.end(), s) == sizes.end()) sizes.push_back(s);
    }
    if (sizes.empty()) return std::nullopt;
    const auto area = [](const ModeSize& s) { return std::uint64_t{s.width} * s.height; };
    // Largest area first; the stable sort keeps equal areas in the display's order.
    std::stable_sort(sizes.begin(), sizes.end(), [&](const ModeSize& a, const ModeSize& b) { return area(a) > area(b); });
    std::optional<ModeSize> chosen;
    for (const ModeSize& s : sizes) {
        // Both sides must fit. Asking for 1300 x 800 among 1920 x 1080, 1280 x 720 and 1024 x 768
        // skips the first and takes 1280 x 720.
        if (s.width > width || s.height > height) continue;
        if (!chosen) {
            chosen = s;
        } else if (area(s) == area(*chosen)) {
            // Among fitting sizes of equal area the last one listed wins; the first smaller area
            // ends the search.
            chosen = s;
        } else {
            break;
        }
    }
    // When nothing fits, the smallest usable size is taken, so asking for 640 x 480 from the same
    // list gives 1024 x 768.
    return chosen ? *chosen : sizes.back();
}

namespace {

std::string size_text(std::uint32_t w, std::uint32_t h) { return std::to_string(w) + "×" + std::to_string(h); }

}  // namespace

std::string set_resolution(DisplaySettings& display, ViewerFeedback& feedback, std::uint32_t width,
                           std::uint32_t height) {
    // A zero in either side asks for the original mode. The size is read after restoring, so the
    // text names what is really set.
    if (width == 0 || height == 0) {
        display.restore();
        const ModeSize now = display.current();
        feedback.display_mode_changed.store(false);
        return "Αρχική ανάλυση (" + size_text(now.width, now.height) + ")";
    }
    const std::vector<DisplayMode> modes = display.modes();
    const std::optional<ModeSize> chosen = choose_display_mode(modes, width, height);
    if (!chosen) return "Δεν άλλαξε η ανάλυση: η οθόνη δεν δίνει λίστα αναλύσεων";
    // A nonzero result is a failure and leads to one more try with the other flag; the code in the
    // text is that of the second try.
    std::int32_t result = display.change(*chosen, false);
    if (result != 0) result = display.change(*chosen, true);
    if (result != 0) {
        return "Δεν άλλαξε η ανάλυση: η οθόνη δεν δέχτηκε την ανάλυση " + size_text(chosen->width, chosen->height) +
               " (κωδικός " + std::to_string(result) + ")";
    }
    // Set only after a successful change, and cleared by the restoring branch above.
    feedback.display_mode_changed.store(true);
    return "Ανάλυση " + size_text(chosen->width, chosen->height);
}

namespace {

// Dispatch of one session's messages; lives on the receive thread.
class Receiver {
public:
    // Binds references through the pointers in `in`, so injector and display must be filled in
    // beforehand and `in` must outlive this object.
    explicit Receiver(ReceiveLoopInputs& in)
        : in_(in), values_(*in.values), injector_(*in.injector), display_(*in.display) {}

    // False at Bye.
    bool dispatch(const Message& message) {
        // A handler written for the exact type wins over the template, which takes every kind that
        // has none.
        return std::visit([this](const auto& m) { return handle(m); }, message);
    }

    void finish() { release_held_input(held_, injector_); }

private:
    // Control needs an active screen and no ringing call; a missing call_ringing handler counts as
    // not ringing.
    bool control_allowed() {
        if (!values_.screen_active.load()) return false;
        return !(in_.handlers.call_ringing && in_.handlers.call_ringing());
    }

    // Input outside control: let go of what is held, drop the message.
    bool may_inject() {
        if (control_allowed()) return true;
        // The viewer's own release messages will be dropped from now on too, so without this a
        // held key would stay down.
        release_held_input(held_, injector_);
        return false;
    }

    void inject(const InputEvent& e) { injector_.send(std::span<const InputEvent>(&e, 1)); }

    bool handle(const PointerMove& m) {
        if (!may_inject()) return true;
        // Keeps the arrow visible for the next 4 s should the system hide its pointer.
        last_remote_input.store(remote_input_stamp());
        inject(map_pointer(current_capture_geometry(), m.x, m.y));
        return true;
    }
    bool handle(const MouseButton& m) {
        const auto flags = button_flags(m.button);
        if (!flags) return true;
        if (!may_inject()) return true;
        last_remote_input.store(remote_input_stamp());
        inject(MouseInput{0, 0, 0, m.down ? (*flags)[0] : (*flags)[1]});
        // Unknown buttons have already returned above, so the last case can only be the middle
        // one.
        bool& held = m.button == BUTTON_LEFT ? held_.left : m.button == BUTTON_RIGHT ? held_.right : held_.middle;
        held = m.down;
        return true;
    }
    bool handle(const Wheel& m) {
        if (!may_inject()) return true;
        // Widening to signed first keeps the direction: -120 becomes 0xFFFFFF88.
        inject(MouseInput{0, 0, static_cast<std::uint32_t>(static_cast<std::int32_t>(m.delta)), MOUSE_WHEEL});
        return true;
    }
    bool handle(const Key& m) {
        if (!may_inject()) return true;
        inject(key_input(m.virtual_key, m.scan_code, m.extended, m.released));
        // A release strikes the key off only if all three values match those of its press.
        const HeldKey k{m.virtual_key, m.scan_code, m.extended};
        if (m.released) {
            held_.keys.erase(k);
        } else {
            held_.keys.insert(k);
        }
        return true;
    }
    bool handle(const TypeText& m) {
        if (!may_inject()) return true;
        const std::vector<InputEvent> events = type_text_inputs(m.text);
        if (!events.empty()) injector_.send(events);
        return true;
    }
    bool handle(const RefreshRequest&) {
        values_.keyframe_request.store(true);
        return true;
    }
    bool handle(const ScreenRequest&) {
        values_.screen_requested.store(true);
        return true;
    }
    bool handle(const Chat& m) {
        if (in_.handlers.chat_sink) in_.handlers.chat_sink(1, m.text);
        return true;
    }
    bool handle(const Quality& m) {
        values_.feedback.quality.store(m.mode);
        return true;
    }
    bool handle(const SetResolution& m) {
        // Runs on the receive thread, so later messages wait until the display has answered.
        const std::string text = set_resolution(display_, values_.feedback, m.width, m.height);
        // A dead channel shows at the streaming loop's next write.
        (void)in_.writer->send(Notice{text});
        return true;
    }
    bool handle(const ClipboardSharing& m) {
        values_.feedback.clipboard_sharing.store(m.on);
        return true;
    }
    bool handle(const Clipboard& m) {
        // Text is passed on only while sharing is allowed at this moment; otherwise it is dropped
        // without a reply.
        if (in_.clipboard && clipboard_sharing_allowed(values_)) in_.clipboard->push(m.text);
        return true;
    }
    bool handle(const CallRequest& m) {
        if (in_.handlers.call_message) {
            in_.handlers.call_message(m, in_.peer_label);
        } else {
            (void)in_.writer->send(CallDeclined{});  // this host takes no calls
        }
        return true;
    }
    // These empty handlers keep the three kinds away from the template below, which would pass
    // them to file_message.
    bool handle(const CallAccepted&) { return true; }
    bool handle(const CallDeclined&) { return true; }
    bool handle(const SoundData&) { return true; }
    bool handle(const HangUp& m) { return to_calls(m); }
    bool handle(const CallAudio& m) { return to_calls(m); }
    bool handle(const ShareSound& m) { return to_calls(m); }
    bool handle(const SelectMonitor& m) {
        values_.requested_monitor.store(m.index);
        return true;
    }
    bool handle(const PointerHighlight& m) {
        pointer_highlight.store(m.on);
        values_.keyframe_request.store(true);
        return true;
    }
    bool handle(const FramesShown& m) {
        // The count is stored before the flag, so whoever sees acks_seen set finds a count already
        // there.
        values_.feedback.frames_shown.store(m.count);
        values_.feedback.acks_seen.store(true);
        return true;
    }
    bool handle(const KeepAlive&) { return true; }
    // The only handler that returns false, which ends the loop.
    bool handle(const Bye&) { return false; }
    // File messages and every host-to-viewer kind.
    template <class M>
    bool handle(const M& m) {
        if (in_.handlers.file_message) in_.handlers.file_message(Message{m});
        return true;
    }

    template <class M>
    bool to_calls(const M& m) {
        if (in_.handlers.call_message) in_.handlers.call_message(Message{m}, in_.peer_label);
        return true;
    }

    ReceiveLoopInputs& in_;
    SessionValues& values_;
    InputInjector& injector_;
    DisplaySettings& display_;
    HeldInput held_;
};

}  // namespace

void host_receive_loop(ReceiveLoopInputs inputs) {
    // Both defaults must be in place before Receiver is built, since its constructor dereferences
    // them.
    if (!inputs.injector) inputs.injector = system_input_injector();
    if (!inputs.display) inputs.display = system_display_settings();
    // Windows may scale screen coordinates for a thread that is not DPI aware, which would shift
    // the mapped pointer.
    make_thread_per_monitor_dpi_aware();
    auto desktop_checked_at = std::chrono::steady_clock::now();
    Receiver receiver(inputs);
    SessionValues& values = *inputs.values;
    // The flag is looked at between messages, so a stop takes effect once the current read
    // returns.
    while (!values.stop.load()) {
        Result<Message> message = read_message(inputs.reader);
        if (!message) break;  // the session reports what it has to
        const auto now = std::chrono::steady_clock::now();
        // Done at most every 100 ms, and only when a message has arrived; it comes before dispatch
        // so that input is injected after the check.
        if (now - desktop_checked_at >= 100ms) {
            follow_input_desktop();
            desktop_checked_at = now;
        }
        if (!receiver.dispatch(*message)) break;
    }
    // Every way out of the loop passes here, so no key or button stays pressed after the session.
    // Setting stop then tells the users of these values that receiving is over.
    receiver.finish();
    values.stop.store(true);
}

}  // namespace vantrel
